/*
 * Edits and queries system configuration: flag files, line-based settings, SELinux and security
 * level names, and shell commands. The functions share no mutable state; a file is opened, used
 * and closed within one call. Rewriting follows one path: the old content is read into a string,
 * changed in memory and handed to SafeFileWriter after the old file has been closed. File
 * functions report success as a bool and pass text back through reference parameters.
 */
#include "SecurityModuleCommon.h"
#include "velmo_unit_log.h"
#include "SafeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusCommon", "status/SecurityModuleCommon" };

// Ends in "&&", so the command text must follow directly. The extern declaration in the header
// gives this const external linkage; without it the name would be local to this source file.
const char *const kCommandPathPrefix =
    "export PATH=$PATH:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/sbin:/root/bin && ";

namespace {

const char *const kSecurityConfFile = "/etc/security.conf";
const char *const kEfiFirmwareDir = "/sys/firmware/efi";
const char *const kEfiGrubCfg = "/boot/efi/EFI/tarun/grub.cfg";
const char *const kLegacyGrubCfg = "/boot/grub2/grub.cfg";

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool pathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// All patterns must match, so an empty list matches any line. For "^SELINUX=" the first 8
// characters are compared with "SELINUX=": "SELINUX=enforcing" matches, while
// "SELINUXTYPE=targeted" differs at the eighth character.
bool lineMatches(const std::string &line, const std::vector<std::string> &patterns)
{
    for (const std::string &pattern : patterns) {
        if (!pattern.empty() && pattern[0] == '^') {
            if (line.compare(0, pattern.size() - 1, pattern, 1, std::string::npos) != 0) {
                return false;
            }
        } else if (line.find(pattern) == std::string::npos) {
            return false;
        }
    }
    return true;
}

// The whole content of the file; false with errno set when it cannot be
// opened or read.
bool readWholeFile(const std::string &path, std::string &content)
{
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        // Appends without clearing, so the caller passes an empty string. After a read error it
        // may hold part of the file.
        content.append(buffer, n);
    }
    const bool failed = ferror(file) != 0;
    // Saved before fclose, which may overwrite errno; callers print errno after this function
    // returns.
    const int readErrno = errno;
    fclose(file);
    if (failed) {
        errno = readErrno != 0 ? readErrno : EIO;
        return false;
    }
    return true;
}

} // namespace

bool create_file(const std::string &path)
{
    if (pathExists(path)) {
        return true;
    }
    // Mode "w" would empty an existing file, which is why the existence test comes first.
    FILE *file = fopen(path.c_str(), "we");
    if (file == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    fclose(file);
    return true;
}

bool remove_file(const std::string &path)
{
    // A missing path counts as success and is not logged. A symbolic link is itself removed, not
    // its target.
    if (!pathExists(path) || remove(path.c_str()) == 0) {
        return true;
    }
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to remove file [%s], err: %s", path.c_str(), strerror(errno));
    return false;
}

bool user_exists(const std::string &user)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[16384];
    // getpwnam_r also returns 0 for an unknown name and then leaves the result pointer null, so
    // both tests are needed. A failed lookup gives false, just like an unknown user.
    return getpwnam_r(user.c_str(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr;
}

bool getFileFirstLine(const std::string &path, std::string &line)
{
    // A missing file is an expected case and returns false without a log entry; an empty file is
    // logged as a read failure. In both cases `line` keeps its old value.
    if (!pathExists(path)) {
        return false;
    }
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    char buffer[1024];
    const bool read = fgets(buffer, sizeof(buffer), file) != nullptr;
    fclose(file);
    if (!read) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read file [%s]", path.c_str());
        return false;
    }
    line = buffer;
    return true;
}

bool getFileLine(const std::string &path, const std::vector<std::string> &patterns,
                 std::string &line)
{
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    char buffer[4096];
    bool found = false;
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
        const std::string piece(buffer);
        if (lineMatches(piece, patterns)) {
            // The line break stays in the result, so callers that compare whole values must strip
            // it. Without a match `line` is left unchanged.
            line = piece;
            found = true;
            break;
        }
    }
    fclose(file);
    return found;
}

bool replaceFileLine(const std::string &path, const std::vector<std::string> &patterns,
                     const std::string &newLine, bool append)
{
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    std::string content;
    bool replaced = false;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
        const std::string piece(buffer);
        if (!replaced && lineMatches(piece, patterns)) {
            // The matched piece is dropped together with its line break, so `newLine` has to bring
            // its own. Later matches are copied unchanged.
            content += newLine;
            replaced = true;
        } else {
            content += piece;
        }
    }
    // fgets returns null at end of file and on a read error alike. Without this check, a partly
    // read file would be written back cut short.
    const bool readError = ferror(file) != 0;
    const int readErrno = errno;
    fclose(file);
    if (readError) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(readErrno));
        return false;
    }
    if (!replaced) {
        if (!append) {
            // Nothing matched and nothing may be added: false is returned without a log entry, and
            // the file is not written.
            return false;
        }
        content += newLine;
    }
    int error = 0;
    if (!SafeFileWriter::writeFile(path, content, &error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(error));
        return false;
    }
    return true;
}

bool findStrFromFile(const std::string &path, const std::string &text)
{
    std::string content;
    if (!readWholeFile(path, content)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    // An empty text is found in any readable file. False can also mean that the file could not be
    // read; only that case is logged.
    return content.find(text) != std::string::npos;
}

bool replaceStrFromFile(const std::string &path, const std::string &oldText,
                        const std::string &newText)
{
    std::string content;
    if (!readWholeFile(path, content)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(errno));
        return false;
    }
    // An empty old text occurs nowhere: searching for it would never end.
    bool replaced = false;
    std::string::size_type pos = oldText.empty() ? std::string::npos : content.find(oldText);
    while (pos != std::string::npos) {
        content.replace(pos, oldText.size(), newText);
        replaced = true;
        // Continues behind the inserted text. Replacing "a" by "aa" in "aa" gives "aaa", resumes
        // at 2, gives "aaaa" and stops at 4; resuming at 0 would never end.
        pos = content.find(oldText, pos + newText.size());
    }
    if (!replaced) {
        return true;
    }
    int error = 0;
    if (!SafeFileWriter::writeFile(path, content, &error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", path.c_str(), strerror(error));
        return false;
    }
    return true;
}

std::string securityLevelName(int level)
{
    switch (level) {
    case 0:
        return "none";
    case 1:
        return "default";
    case 2:
        return "strict";
    default:
        return "custom";
    }
}

bool setSecurityLevelToConfFile(int level)
{
    int error = 0;
    // The new content replaces the whole file, so no other setting in it survives. Level 2 gives
    // "mode=strict".
    if (!SafeFileWriter::writeFile(kSecurityConfFile, "mode=" + securityLevelName(level), &error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file [%s], err: %s", kSecurityConfFile, strerror(error));
        return false;
    }
    return true;
}

// Searches for a substring, so a complete line such as "SELINUXTYPE=zomcs" can be passed and gives
// 2.
int selinuxPolicyType(const std::string &name)
{
    if (name.find("targeted") != std::string::npos) {
        return 1;
    }
    if (name.find("zomcs") != std::string::npos) {
        return 2;
    }
    if (name.find("zomls") != std::string::npos) {
        return 3;
    }
    return 1;
}

// Unlike selinuxPolicyType, an unknown number is not mapped to "targeted" but gives an empty
// string.
std::string selinuxPolicyName(int type)
{
    switch (type) {
    case 1:
        return "targeted";
    case 2:
        return "zomcs";
    case 3:
        return "zomls";
    default:
        return std::string();
    }
}

// Compares the whole name, so a trailing line break or space makes it fail.
bool checkSelinuxPolicyName(const std::string &name)
{
    if (name == "targeted" || name == "zomcs" || name == "zomls") {
        return true;
    }
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "selinux policy name [%s] error", name.c_str());
    return false;
}

int findBootGrubCfg(std::string &path)
{
    // Only the firmware directory decides; whether the chosen file exists is left to the caller.
    path = pathExists(kEfiFirmwareDir) ? kEfiGrubCfg : kLegacyGrubCfg;
    return 0;
}

bool executeCmd(std::string &cmd)
{
    // Changes the caller's string, so running the same string again would add the prefix twice.
    cmd = kCommandPathPrefix + cmd;
    const int status = system(cmd.c_str());
    if (status == -1 || WIFSIGNALED(status)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to execute the command: [%s]", cmd.c_str());
        return false;
    }
    // A nonzero exit status returns false without a log entry, as it can be an ordinary answer,
    // such as grep finding nothing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool executeCmd(std::string &cmd, std::string &output)
{
    cmd = kCommandPathPrefix + cmd;
    FILE *pipe = popen(cmd.c_str(), "re");
    if (pipe == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "popen failed for command: [%s]", cmd.c_str());
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads until the command closes its output, before pclose waits for it. `output` keeps what
    // was read even when the result is false.
    while ((n = fread(buffer, 1, sizeof(buffer) - 1, pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (status == -1) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "pclose failed: %s, command: [%s]", strerror(errno), cmd.c_str());
        return false;
    }
    // A command ended by a signal did not succeed, whatever its status bits say.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
