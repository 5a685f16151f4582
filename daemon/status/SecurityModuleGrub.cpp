// GRUB editing: the security line and the kernel command line of the GRUB
// defaults file, and the kernel lines of the generated boot configuration.
#include "SecurityModuleCommon.h"
#include "velmo_unit_log.h"
#include "SafeFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusCommon", "status/SecurityModuleCommon" };

namespace {

const char *const kEtcGrubFile = "/etc/default/grub";
const char *const kBootDir = "/boot";
const char *const kGrubCfgName = "grub.cfg";
const char *const kSecurityKey = "GRUB_CMDLINE_LINUX_SECURITY=";
const char *const kCmdlineKey = "GRUB_CMDLINE_LINUX=";
const char *const kLsmKey = "lsm=";
const char *const kTpmChipKey = "velmo_chip=";
const char *const kTpmPcrKey = "velmo_pcr=";
const char *const kOwnLsm = "nolt";

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

std::string::size_type firstNonBlank(const std::string &line)
{
    return line.find_first_not_of(" \t");
}

// A line that assigns `key`: the key is its first non-blank text, so
// commented-out assignments are left alone.
bool isKeyLine(const std::string &line, const std::string &key)
{
    const std::string::size_type start = firstNonBlank(line);
    return start != std::string::npos && line.compare(start, key.size(), key) == 0;
}

// A kernel line of a boot configuration file; comment lines never are.
bool isKernelLine(const std::string &line)
{
    const std::string::size_type start = firstNonBlank(line);
    if (start == std::string::npos || line[start] == '#') {
        return false;
    }
    return contains(line, "root=") && (contains(line, "resume=") || contains(line, "rd.lvm.lv="));
}

// The text between the first and the last double quote of the line.
bool quotedValue(const std::string &line, std::string &value)
{
    const std::string::size_type first = line.find('"');
    const std::string::size_type last = line.rfind('"');
    if (first == std::string::npos || last == first) {
        return false;
    }
    value = line.substr(first + 1, last - first - 1);
    return true;
}

// The value of an unquoted assignment as the shell reads it: one word, up to
// the first blank outside quotes and escapes (so never into a comment; a "#"
// inside the word is part of it). It is given back as it is written between
// double quotes, so that the line written back quoted means what it meant:
// quotes are removed, and characters that were literal by an escape or in
// single quotes but that double quotes would read otherwise get a backslash.
// A quote left open runs to the end of the line.
std::string unquotedValue(const std::string &text)
{
    std::string value;
    auto literal = [&value](char c) {
        if (c == '$' || c == '`' || c == '"' || c == '\\') {
            value += '\\';
        }
        value += c;
    };
    size_t i = 0;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
        const char c = text[i++];
        if (c == '\\') {
            if (i < text.size()) {
                literal(text[i++]);
            }
        } else if (c == '\'') {
            for (; i < text.size() && text[i] != '\''; ++i) {
                literal(text[i]);
            }
            ++i;
        } else if (c == '"') {
            // As written: it stays between double quotes.
            for (; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    value += text[i++];
                }
                value += text[i];
            }
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

// The value of the security line `line`. Quoted: its quoted value or, when
// the closing quote is missing, everything after the one quote to the end of
// the line, so that rewriting the line (closed) loses none of its words.
// Unquoted (GRUB_CMDLINE_LINUX_SECURITY=lsm=selinux): the shell's one word,
// in its double-quoted form.
bool securityValue(const std::string &line, std::string &value)
{
    const std::string rest = line.substr(firstNonBlank(line) + strlen(kSecurityKey));
    if (!rest.empty() && rest[0] != '"' && rest[0] != ' ' && rest[0] != '\t') {
        value = unquotedValue(rest);
        return true;
    }
    if (quotedValue(line, value)) {
        return true;
    }
    const std::string::size_type quote = line.find('"');
    if (quote == std::string::npos) {
        return false;
    }
    value = line.substr(quote + 1);
    return true;
}

// Up to and including the first "=", empty for a word without one.
std::string wordKey(const std::string &word)
{
    const std::string::size_type eq = word.find('=');
    return eq == std::string::npos ? std::string() : word.substr(0, eq + 1);
}

std::vector<std::string> splitCopy(const std::string &text, const char *delimiter)
{
    std::string copy = text;
    return splitString(copy, delimiter);
}

// Appends `word` to `value`, with a space before it unless `value` is empty.
void appendWord(std::string &value, const std::string &word)
{
    if (!value.empty()) {
        value += ' ';
    }
    value += word;
}

// The words rebuilt with single spaces, every "lsm=" word replaced by
// `listWord`; without such a word, `listWord` is added at the end.
std::string withListWord(const std::string &words, const std::string &listWord)
{
    std::string rebuilt;
    rebuilt.reserve(words.size() + 8);
    bool placed = false;
    for (const std::string &word : splitCopy(words, " ")) {
        if (startsWith(word, kLsmKey)) {
            appendWord(rebuilt, listWord);
            placed = true;
        } else {
            appendWord(rebuilt, word);
        }
    }
    if (!placed) {
        appendWord(rebuilt, listWord);
    }
    return rebuilt;
}

// Reads the file's lines without their line breaks. `sizeHint` receives the
// file size (0 when it cannot be read; logged under the name of the operation
// `func`). False with errno set when it cannot be opened or read.
bool readLines(const char *func, const std::string &path, std::vector<std::string> &lines,
               size_t &sizeHint)
{
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    sizeHint = 0;
    struct stat st;
    if (fstat(fileno(file), &st) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to get size of file [%s]: %s", path.c_str(),
                                     strerror(errno));
    } else {
        sizeHint = static_cast<size_t>(st.st_size);
    }
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t len = 0;
    errno = 0;
    while ((len = getline(&buffer, &capacity, file)) >= 0) {
        std::string line(buffer, static_cast<size_t>(len));
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    const bool failed = ferror(file) != 0;
    const int readErrno = errno;
    free(buffer);
    fclose(file);
    if (failed) {
        errno = readErrno != 0 ? readErrno : EIO;
        return false;
    }
    return true;
}

// The rewritten text: every line followed by a line break, except the last.
std::string joinLines(const std::vector<std::string> &lines, size_t reserve)
{
    std::string text;
    text.reserve(reserve);
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string readError(const std::string &path, int error)
{
    return "Failed to read grub file [" + path + "]: " + strerror(error);
}

std::string writeError(const std::string &path, int error)
{
    return "Failed to write grub file [" + path + "]: " + strerror(error);
}

// Collects every "grub.cfg" below `dir` that is a regular file or a link to
// one, without descending into linked directories. Entries of a directory are
// visited in name order.
bool collectGrubCfgs(const std::string &dir, std::vector<std::string> &found, std::string &failure)
{
    DIR *handle = opendir(dir.c_str());
    if (handle == nullptr) {
        failure = dir + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    const int readErrno = errno;
    closedir(handle);
    if (readErrno != 0) {
        failure = dir + ": " + strerror(readErrno);
        return false;
    }
    std::sort(names.begin(), names.end());

    const std::string base = dir == "/" ? dir : dir + "/";
    for (const std::string &name : names) {
        const std::string path = base + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                continue; // removed while walking
            }
            failure = path + ": " + strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!collectGrubCfgs(path, found, failure)) {
                return false;
            }
            continue;
        }
        if (name != kGrubCfgName) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            found.push_back(path);
        } else if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
                found.push_back(path);
            }
        }
    }
    return true;
}

// Single-quotes a text for the shell, so that it stays one literal word.
std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace

void splitString(std::string &text, const std::string &delimiter, std::vector<std::string> &out)
{
    if (text.empty()) {
        return;
    }
    if (delimiter.empty()) {
        out.push_back(text);
        text.clear();
        return;
    }
    for (;;) {
        const std::string::size_type pos = text.find(delimiter);
        if (pos == std::string::npos) {
            out.push_back(text);
            text.clear();
            return;
        }
        out.push_back(text.substr(0, pos));
        text.erase(0, pos + delimiter.size());
        if (text.empty()) {
            out.emplace_back();
            return;
        }
    }
}

std::vector<std::string> splitString(std::string &text, const std::string &delimiter)
{
    std::vector<std::string> out;
    splitString(text, delimiter, out);
    return out;
}

bool getGrubTpmParams(std::string &params, std::string &error)
{
    FILE *file = fopen(kEtcGrubFile, "re");
    if (file == nullptr) {
        const int err = errno;
        error = readError(kEtcGrubFile, err);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s]: %s", kEtcGrubFile, strerror(err));
        return false;
    }
    std::string value;
    bool hasValue = false;
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t len = 0;
    while ((len = getline(&buffer, &capacity, file)) >= 0) {
        std::string line(buffer, static_cast<size_t>(len));
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        if (isKeyLine(line, kSecurityKey)) {
            hasValue = securityValue(line, value);
            break;
        }
    }
    free(buffer);
    fclose(file);
    if (!hasValue || value.empty()) {
        return true;
    }
    for (const std::string &word : splitString(value, " ")) {
        if (startsWith(word, kTpmChipKey) || startsWith(word, kTpmPcrKey)) {
            params += ' ';
            params += word;
        }
    }
    return true;
}

bool checkGrubTpm(std::string &params, std::string &error)
{
    FILE *file = fopen(kEtcGrubFile, "re");
    if (file == nullptr) {
        const int err = errno;
        error = "Failed to read grub configuration file";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", kEtcGrubFile, strerror(err));
        return false;
    }
    std::string line;
    bool found = false;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
        line = buffer;
        if (isKeyLine(line, kSecurityKey)) {
            found = true;
            break;
        }
    }
    fclose(file);
    if (!found) {
        return true;
    }
    for (const char *key : {kTpmChipKey, kTpmPcrKey}) {
        const std::string::size_type start = line.find(key);
        if (start == std::string::npos) {
            continue;
        }
        std::string::size_type end = line.find(' ', start);
        if (end == std::string::npos) {
            // Leaves out the closing quote and the line break; a line too
            // short for that gives no word.
            end = line.size() >= 2 ? line.size() - 2 : 0;
            if (end <= start) {
                continue;
            }
        }
        params += ' ';
        params += line.substr(start, end - start);
    }
    return true;
}

bool updateEtcGrubFile(std::string &params, const std::map<std::string, std::string> &replace,
                       std::string &error)
{
    if (!getGrubTpmParams(params, error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get grub tpm params error: %s", error.c_str());
        return false;
    }

    std::vector<std::string> lines;
    size_t size = 0;
    if (!readLines(__func__, kEtcGrubFile, lines, size)) {
        const int err = errno;
        error = readError(kEtcGrubFile, err);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read open file [%s]: %s", kEtcGrubFile, strerror(err));
        return false;
    }

    const std::string securityLine = std::string(kSecurityKey) + "\"" + params + "\"";
    bool securityFound = false;
    for (std::string &line : lines) {
        if (isKeyLine(line, kSecurityKey)) {
            line = securityLine;
            securityFound = true;
            continue;
        }
        std::string value;
        if (!isKeyLine(line, kCmdlineKey) || !quotedValue(line, value)) {
            continue;
        }
        std::string newValue;
        newValue.reserve(value.size() + 128);
        for (const std::string &word : splitString(value, " ")) {
            const std::string key = wordKey(word);
            const auto it = key.empty() ? replace.end() : replace.find(key);
            appendWord(newValue, it != replace.end() ? it->second : word);
        }
        line = std::string(kCmdlineKey) + "\"" + newValue + "\"";
    }
    if (!securityFound) {
        lines.push_back(securityLine);
    }

    int err = 0;
    if (!SafeFileWriter::writeFile(kEtcGrubFile, joinLines(lines, size + 512), &err)) {
        error = writeError(kEtcGrubFile, err);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to write open file [%s]: %s", kEtcGrubFile, strerror(err));
        return false;
    }
    return true;
}

bool getBootGrubLsmParams(std::set<std::string> &names, std::string &error)
{
    std::string path;
    findBootGrubCfg(path);

    std::vector<std::string> lines;
    size_t size = 0;
    if (!readLines(__func__, path, lines, size)) {
        const int err = errno;
        error = readError(path, err);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s]: %s", path.c_str(), strerror(err));
        return false;
    }
    const auto kernel = std::find_if(lines.begin(), lines.end(), isKernelLine);
    if (kernel == lines.end()) {
        error = "file [" + path + "] not find grub boot param line";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "file [%s] not find grub boot param line", path.c_str());
        return false;
    }
    for (const std::string &word : splitCopy(*kernel, " ")) {
        if (startsWith(word, kLsmKey)) {
            for (const std::string &name : splitCopy(word.substr(strlen(kLsmKey)), ",")) {
                names.insert(name);
            }
            break;
        }
    }
    return true;
}

bool getNextBootKernelWord(const std::string &key, std::string &word)
{
    auto lastWord = [&](const std::string &words) {
        bool found = false;
        for (const std::string &w : splitCopy(words, " ")) {
            if (startsWith(w, key)) {
                word = w;
                found = true;
            }
        }
        return found;
    };
    std::string path;
    findBootGrubCfg(path);
    std::vector<std::string> lines;
    size_t size = 0;
    if (readLines(__func__, path, lines, size)) {
        const auto kernel = std::find_if(lines.begin(), lines.end(), isKernelLine);
        if (kernel != lines.end() && lastWord(*kernel)) {
            return true;
        }
    }
    lines.clear();
    if (!readLines(__func__, kEtcGrubFile, lines, size)) {
        return false;
    }
    std::string value;
    for (const std::string &line : lines) {
        if (isKeyLine(line, kCmdlineKey) && quotedValue(line, value)) {
            return lastWord(value);
        }
    }
    return false;
}

bool updateBootGrubFile(const std::map<std::string, std::string> &replace, std::string &error)
{
    std::vector<std::string> files;
    std::string failure;
    struct stat bootStat;
    if (stat(kBootDir, &bootStat) == 0 || errno != ENOENT) {
        if (!collectGrubCfgs(kBootDir, files, failure)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to list every grub.cfg under [%s]: %s", kBootDir,
                                      failure.c_str());
            return false;
        }
    }

    for (const std::string &path : files) {
        std::vector<std::string> lines;
        size_t size = 0;
        if (!readLines(__func__, path, lines, size)) {
            const int err = errno;
            error = readError(path, err);
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read open file [%s]: %s", path.c_str(), strerror(err));
            return false;
        }
        for (std::string &line : lines) {
            if (!isKernelLine(line)) {
                continue;
            }
            std::map<std::string, std::string> pending = replace;
            std::string newLine;
            newLine.reserve(line.size() + 128);
            for (const std::string &word : splitCopy(line, " ")) {
                const std::string key = wordKey(word);
                const auto it = key.empty() ? pending.end() : pending.find(key);
                if (it != pending.end()) {
                    newLine += it->second;
                    pending.erase(it);
                } else {
                    newLine += word;
                }
                newLine += ' ';
            }
            for (const auto &entry : pending) {
                newLine += entry.second;
                newLine += ' ';
            }
            newLine.pop_back();
            line = std::move(newLine);
        }
        int err = 0;
        if (!SafeFileWriter::writeFile(path, joinLines(lines, size + 1024), &err)) {
            error = writeError(path, err);
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to write open file [%s]: %s", path.c_str(), strerror(err));
            return false;
        }
    }
    return true;
}

bool updateEtcGrubFileForSceneSwitch(std::string &lsmWord)
{
    std::vector<std::string> lines;
    size_t size = 0;
    if (!readLines(__func__, kEtcGrubFile, lines, size)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read open file [%s]: %s", kEtcGrubFile, strerror(errno));
        return false;
    }

    // The new list comes from the first "lsm=" word of the security lines:
    // "nolt" first, then the other names in their order, without repeats of
    // "nolt". Every "lsm=" word of a security line becomes that list.
    std::string newList;
    for (const std::string &line : lines) {
        std::string value;
        if (!isKeyLine(line, kSecurityKey) || !securityValue(line, value)) {
            continue;
        }
        for (const std::string &word : splitCopy(value, " ")) {
            if (!startsWith(word, kLsmKey)) {
                continue;
            }
            newList = std::string(kLsmKey) + kOwnLsm;
            for (const std::string &name : splitCopy(word.substr(strlen(kLsmKey)), ",")) {
                if (name != kOwnLsm) {
                    newList += "," + name;
                }
            }
            break;
        }
        if (!newList.empty()) {
            break;
        }
    }
    if (newList.empty()) {
        newList = std::string(kLsmKey) + kOwnLsm;
    }

    bool securityFound = false;
    for (std::string &line : lines) {
        if (!isKeyLine(line, kSecurityKey)) {
            continue;
        }
        securityFound = true;
        std::string value;
        securityValue(line, value);
        line = std::string(kSecurityKey) + "\"" + withListWord(value, newList) + "\"";
    }
    if (!securityFound) {
        lines.push_back(std::string(kSecurityKey) + "\"" + newList + "\"");
    }

    int err = 0;
    if (!SafeFileWriter::writeFile(kEtcGrubFile, joinLines(lines, size + 8), &err)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to write open file [%s]: %s", kEtcGrubFile, strerror(err));
        return false;
    }
    lsmWord += newList;
    return true;
}

bool updateBootGrubFileForSceneSwitch(const std::string &lsmWord)
{
    std::string path;
    findBootGrubCfg(path);

    std::vector<std::string> lines;
    size_t size = 0;
    if (!readLines(__func__, path, lines, size)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read open file [%s]: %s", path.c_str(), strerror(errno));
        return false;
    }
    for (std::string &line : lines) {
        if (!isKernelLine(line)) {
            continue;
        }
        line = withListWord(line, lsmWord);
    }

    int err = 0;
    if (!SafeFileWriter::writeFile(path, joinLines(lines, size + 8), &err)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to write open file [%s]: %s", path.c_str(), strerror(err));
        return false;
    }
    return true;
}

bool updateGrubByMkconfig(std::string &params, std::string &error)
{
    params = "\"" + params + "\"";
    if (!replaceFileLine(kEtcGrubFile, {std::string("^") + kSecurityKey},
                         std::string(kSecurityKey) + params + "\n", true)) {
        error = "modify grub configuration file error";
        return false;
    }

    std::string command = "find /boot -name grub.cfg 2>/dev/null";
    std::string output;
    if (!executeCmd(command, output)) {
        error = "find grub configuration file error";
        return false;
    }
    std::vector<std::string> files;
    for (const std::string &piece : splitString(output, "\n")) {
        if (!piece.empty()) {
            files.push_back(piece);
        }
    }
    if (files.empty()) {
        files.emplace_back("/boot/grub2/grub.cfg");
    }
    for (const std::string &file : files) {
        // The path comes from the file system: quoted, it stays one argument.
        std::string mkconfig = "pkexec grub2-mkconfig -o " + shellQuote(file) + " 1>/dev/null 2>/dev/null";
        if (!executeCmd(mkconfig)) {
            error = "run grub2-mkconfig command error";
            return false;
        }
    }
    return true;
}
