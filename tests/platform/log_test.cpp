// The logging stand-in: a message carrying a caller's text is one line of
// bounded length, and a thread working with another identity never opens the
// log file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmo_log.h"
#include "WorldFiles.h"

namespace {

std::string logOf(void (*write)())
{
    char path[] = "/tmp/velmo-log-test-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    setenv("VELMO_LOG_FILE", path, 1);
    write();
    unsetenv("VELMO_LOG_FILE");
    const std::string text = velmo_test::readFile(path);
    unlink(path);
    return text;
}

} // namespace

TEST(Log, ControlCharactersOfCallerTextAreEscaped)
{
    const std::string out = logOf([] {
        const char *path = "/tmp/a\nE 10 [AppContext] checkInterfacePermission: FORGED LINE\t\x1b[31m\r\x7f";
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "exec", "addPolicyByFile", "f", 1,
                     "文件路径[%s]不存在!", path);
        velmo_log(VELMO_LOG_SRC_UTILS, 0, "old", "name [%s]\n", "x\ny");
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "AppContext", "f", "f", 1,
                     "Failed to get group for %s: %s\n", "wheel", "No such file");
    });
    EXPECT_EQ(out,
              "E 10 [exec] addPolicyByFile: 文件路径[/tmp/a\\nE 10 [AppContext] checkInterfacePermission: FORGED "
              "LINE\\t\\x1b[31m\\r\\x7f]不存在!\n"
              "I 20 [] old: name [x\\ny]\n"
              "E 10 [AppContext] f: Failed to get group for wheel: No such file\n");
}

namespace {

void line(const char *text)
{
    velmo_log_v2(VELMO_LOG_INFO, VELMO_LOG_SRC_DAEMON, "AppContext", "walk", "f", 1, "%s", text);
}

// `text` logged from a thread of its own whose filesystem identity is uid
// and gid 65534, as a walk for that caller runs.
void lineAsNobody(const char *text)
{
    std::thread([text] {
        syscall(SYS_setfsgid, 65534);
        syscall(SYS_setfsuid, 65534);
        line(text);
    }).join();
}

} // namespace

// The log in a folder everyone may write, as one under /tmp: a thread with a
// caller's identity writes to the file already open, also once it has been
// renamed; where none is open (removed, or never opened) its line waits for
// the next line of a thread with the process's rights, which opens the file
// as the process's own. No file is ever created with the caller's identity.
TEST(Log, AThreadWithAnotherIdentityNeverOpensTheLogFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another filesystem identity";
    char dir[] = "/tmp/velmo-log-rights-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chmod(dir, 01777), 0);
    const std::string log = std::string(dir) + "/daemon.log";
    const std::string moved = log + ".1";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);

    line("first");
    ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0);
    lineAsNobody("after the move");
    EXPECT_FALSE(velmo_test::exists(log));
    EXPECT_EQ(velmo_test::readFile(moved), "I 10 [AppContext] walk: first\nI 10 [AppContext] walk: after the move\n");

    ASSERT_EQ(unlink(moved.c_str()), 0);
    lineAsNobody("after the removal");
    EXPECT_FALSE(velmo_test::exists(log));
    line("the main thread's");
    EXPECT_EQ(velmo_test::readFile(log),
              "I 10 [AppContext] walk: after the removal\nI 10 [AppContext] walk: the main thread's\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    const std::string fresh = std::string(dir) + "/fresh.log";
    setenv("VELMO_LOG_FILE", fresh.c_str(), 1);
    lineAsNobody("before any open");
    EXPECT_FALSE(velmo_test::exists(fresh));
    line("opened");
    EXPECT_EQ(velmo_test::readFile(fresh), "I 10 [AppContext] walk: before any open\nI 10 [AppContext] walk: opened\n");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    unsetenv("VELMO_LOG_FILE");
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

namespace {

// The longest line the logger writes, its line break included.
constexpr size_t kLineMax = 8192;
const std::string kEllipsis = "\xe2\x80\xa6";

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string one; std::getline(in, one);)
        lines.push_back(one);
    return lines;
}

// Whether s is well-formed UTF-8 as far as the structure of its sequences
// goes: every lead byte followed by exactly its continuation bytes.
bool validUtf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t need = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        if (need == 0 || i + need > s.size())
            return false;
        for (size_t k = 1; k < need; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        i += need;
    }
    return true;
}

// Splits a cut line into what was kept of it and its mark's byte count;
// false when the line does not end with a mark.
bool splitCut(const std::string &line, std::string *kept, unsigned long *count)
{
    const std::string open = kEllipsis + " [cut: ";
    const std::string close = " bytes in all]";
    const size_t at = line.rfind(open);
    if (at == std::string::npos || line.size() < close.size() ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
        return false;
    const std::string number = line.substr(at + open.size(), line.size() - close.size() - at - open.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *kept = line.substr(0, at);
    *count = std::stoul(number);
    return true;
}

// Drops VELMO_LOG_FILE and removes `path` (a file or a tree) when the test
// ends, also when it ends early.
struct Removed {
    std::string path;
    ~Removed()
    {
        unsetenv("VELMO_LOG_FILE");
        if (system(("rm -rf '" + path + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
};

} // namespace

// A caller's 30 MiB path makes a line of a few KiB: the message is cut at a
// character boundary (multi-byte characters of every width sit at the cut,
// which moves by a byte from line to line) and ends with the length the
// whole line would have had.
TEST(Log, AHugeMessageIsCutToABoundedLineThatGivesItsLength)
{
    char path[] = "/tmp/velmo-log-cut-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const Removed removed{path};
    setenv("VELMO_LOG_FILE", path, 1);

    constexpr size_t kHuge = 30u << 20;
    // 2-, 3- and 4-byte characters over the stretch where any cut falls.
    std::string chars;
    while (chars.size() < 2 * kLineMax)
        chars += "\xc3\xa9\xe6\x96\x87\xf0\x9f\x98\x80";
    constexpr int kLines = 12;
    for (int i = 0; i < kLines; i++) {
        std::string arg(static_cast<size_t>(i), 'a');
        arg += chars;
        arg.resize(kHuge, 'z');
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "file", "addPolicyByFile", "f", 1,
                     "文件路径[%s]不存在!", arg.c_str());
        const std::string head = "E 10 [file] addPolicyByFile: 文件路径[" + arg.substr(0, 2 * kLineMax);
        const std::vector<std::string> lines = linesOf(velmo_test::readFile(path));
        ASSERT_EQ(lines.size(), static_cast<size_t>(i + 1));
        const std::string &line = lines.back();
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_LE(line.size() + 1, kLineMax);
        std::string kept;
        unsigned long count = 0;
        ASSERT_TRUE(splitCut(line, &kept, &count)) << line.substr(line.size() > 80 ? line.size() - 80 : 0);
        EXPECT_EQ(count, std::string("E 10 [file] addPolicyByFile: 文件路径[").size() + kHuge +
                             std::string("]不存在!\n").size());
        EXPECT_TRUE(validUtf8(kept)) << "cut inside a character";
        // What is kept is the line's own start, and nearly all of the room.
        EXPECT_EQ(head.compare(0, kept.size(), kept), 0);
        EXPECT_GT(kept.size(), kLineMax - 128);
    }
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_LT(st.st_size, 1 << 20);
}

// What fits stays whole (a PATH_MAX path with its message); what does not
// is cut between whole escapes, and over-long module and function names
// are cut so that they leave the message its room.
TEST(Log, LinesThatFitStayWholeAndNamesAndEscapesAreBounded)
{
    std::string longPath = "/";
    while (longPath.size() + std::string("目录/").size() <= 4095)
        longPath += "目录/";
    longPath.resize(4095, 'x');
    ASSERT_EQ(longPath.size(), 4095u);
    ASSERT_TRUE(validUtf8(longPath));

    static std::string path;
    path = longPath;
    const std::string whole = logOf([] {
        velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "file", "addPolicyByFile", "f", 1,
                     "文件路径[%s]不存在!", path.c_str());
    });
    EXPECT_EQ(whole, "E 10 [file] addPolicyByFile: 文件路径[" + longPath + "]不存在!\n");

    // 5000 control bytes fit the buffer but not the line once escaped.
    const std::string controls = logOf([] {
        const std::string text(5000, '\x01');
        velmo_log_v2(VELMO_LOG_INFO, VELMO_LOG_SRC_DAEMON, "m", "f", "f", 1, "%s", text.c_str());
    });
    std::vector<std::string> lines = linesOf(controls);
    ASSERT_EQ(lines.size(), 1u);
    std::string kept;
    unsigned long count = 0;
    ASSERT_TRUE(splitCut(lines[0], &kept, &count));
    const std::string head = "I 10 [m] f: ";
    EXPECT_EQ(count, head.size() + 5000 * 4 + 1) << "the line's length once escaped";
    ASSERT_EQ(kept.compare(0, head.size(), head), 0);
    const std::string body = kept.substr(head.size());
    EXPECT_EQ(body.size() % 4, 0u) << "cut inside an escape";
    EXPECT_EQ(body, [&] {
        std::string expect;
        while (expect.size() < body.size())
            expect += "\\x01";
        return expect;
    }());
    EXPECT_GT(lines[0].size(), kLineMax - 128);
    EXPECT_LE(lines[0].size() + 1, kLineMax);

    // Names of 10 KiB: each is cut (at a character) and marked, and a
    // PATH_MAX message still has its room whole.
    const std::string names = logOf([] {
        std::string module, func;
        while (module.size() < 10240)
            module += "模";
        while (func.size() < 10240)
            func += "f\xc3\xa9";
        velmo_log_v2(VELMO_LOG_INFO, VELMO_LOG_SRC_DAEMON, module.c_str(), func.c_str(), "f", 1, "[%s]",
                     path.c_str());
    });
    lines = linesOf(names);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size() + 1, kLineMax);
    EXPECT_TRUE(validUtf8(lines[0]));
    const size_t moduleEnd = lines[0].find("] ");
    ASSERT_NE(moduleEnd, std::string::npos);
    EXPECT_LE(moduleEnd - std::string("I 10 [").size(), 128u);
    EXPECT_EQ(lines[0].compare(moduleEnd - kEllipsis.size(), kEllipsis.size(), kEllipsis), 0);
    const std::string tail = kEllipsis + ": [" + longPath + "]";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << "the message is not whole";
    EXPECT_LE(lines[0].size() - tail.size() - moduleEnd, 2 + 1024u);
}

namespace {

// The file line of a message formatted "%s%s" from a and b.
std::string loggedLine(const std::string &a, const std::string &b)
{
    char path[] = "/tmp/velmo-log-escape-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    const Removed removed{path};
    setenv("VELMO_LOG_FILE", path, 1);
    velmo_log_v2(VELMO_LOG_INFO, VELMO_LOG_SRC_DAEMON, "m", "f", "f", 1, "%s%s", a.c_str(), b.c_str());
    return velmo_test::readFile(path);
}

std::string times(size_t n, const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += s;
    return out;
}

} // namespace

// Characters that drive a terminal or reorder what a reader sees are escaped
// wherever a caller's text puts them, their neighbours pass unchanged, and a
// line cut for its length gives the length it would have had once escaped
// (counted also where the text is far past the line's buffer and an escaped
// character spans two pieces of the formatting).
TEST(Log, C1ControlsAndBidirectionalCharactersAreEscapedAndCounted)
{
    const std::string head = "I 10 [m] f: ";
    struct Whole {
        const char *name;
        std::string text, logged;
    };
    const Whole whole[] = {
        {"C1 edges and NEL", "a\xc2\x80" "b\xc2\x85" "c\xc2\x9f" "d", "a\\u0080b\\u0085c\\u009fd"},
        {"CSI", "\xc2\x9b" "31mred", "\\u009b31mred"},
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"a reversed name", "/tmp/\xe2\x80\xaegpj.exe", "/tmp/\\u202egpj.exe"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9",
         "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"C0 beside C1", "\x1b\xc2\x9b\x7f", "\\x1b\\u009b\\x7f"},
        {"neighbours unchanged",
         "\xc2\xa0\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b~文😀é",
         "\xc2\xa0\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b~文😀é"},
        {"bytes outside a sequence pass", "\x85\xc2" "A\xe2\x80" "B", "\x85\xc2" "A\xe2\x80" "B"},
    };
    for (const Whole &c : whole) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loggedLine(c.text, ""), head + c.logged + "\n");
    }

    struct Cut {
        const char *name;
        std::string a, b;
        size_t escapedSize; // of the message, once escaped, without its line breaks at the end
        std::string unit;   // what the kept message repeats, when it repeats one escape
    };
    const Cut cut[] = {
        {"C1 within the buffer", times(4000, "\xc2\x85"), "", 4000 * 6, "\\u0085"},
        {"overrides past the buffer", times(3000, "\xe2\x80\xae"), "", 3000 * 6, "\\u202e"},
        {"an override spanning two pieces", std::string(9000, 'a') + "\xe2\x80", "\xae" + std::string(100, '\x01') + "\n\n",
         9000 + 6 + 100 * 4, ""},
        {"20 MiB of isolates and controls", times(5u << 20, "\xe2\x81\xa6\x1b"), "", (5u << 20) * 10, ""},
    };
    for (const Cut &c : cut) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = linesOf(loggedLine(c.a, c.b));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].size() + 1, kLineMax);
        std::string kept;
        unsigned long count = 0;
        ASSERT_TRUE(splitCut(lines[0], &kept, &count)) << lines[0].substr(lines[0].size() - 80);
        EXPECT_EQ(count, head.size() + c.escapedSize + 1);
        ASSERT_EQ(kept.compare(0, head.size(), head), 0);
        const std::string body = kept.substr(head.size());
        EXPECT_GT(kept.size(), kLineMax - 128);
        if (!c.unit.empty())
            EXPECT_EQ(body, times(body.size() / c.unit.size(), c.unit)) << "cut inside an escape";
    }
}

namespace {

// Owners (uid and gid) of every entry in dir other than the root's.
std::vector<std::string> notRootOwned(const std::string &dir)
{
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return {"(cannot read " + dir + ")"};
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != 0)
            found.push_back(name + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
    }
    closedir(d);
    return found;
}

} // namespace

// Rotation racing with walks: while threads with a caller's identity log
// in a loop, the log is renamed away thousands of times, each time after a
// line of the main thread. Whenever a thread with the caller's identity
// finds the file gone it must write to the renamed one or let its line
// wait, never open (and so create) the file under the configured path: no
// file the caller owns may appear, and the next line of the main thread
// goes to a root-owned file at the configured path.
TEST(Log, RenamesDuringLinesOfAnotherIdentityNeverGiveItTheLogFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another filesystem identity";
    char dir[] = "/tmp/velmo-log-race-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const Removed removed{dir};
    ASSERT_EQ(chmod(dir, 01777), 0);
    const std::string log = std::string(dir) + "/daemon.log";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);
    line("start");

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> walks;
    for (int i = 0; i < 3; i++)
        walks.emplace_back([&] {
            syscall(SYS_setfsgid, 65534);
            syscall(SYS_setfsuid, 65534);
            ready++;
            while (!stop)
                line("walk");
        });
    while (ready < 3)
        std::this_thread::yield();
    // At least 2.5 s and 1,000 renames (a busy machine takes longer), at
    // most 20 s.
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(2500);
    const auto cap = start + std::chrono::seconds(20);
    int renames = 0;
    while (((std::chrono::steady_clock::now() < until || renames <= 1000) && std::chrono::steady_clock::now() < cap) &&
           renames < 50000) {
        line("rotate");
        if (rename(log.c_str(), (log + "." + std::to_string(renames)).c_str()) == 0)
            renames++;
    }
    stop = true;
    for (std::thread &t : walks)
        t.join();
    EXPECT_GT(renames, 1000);

    const std::vector<std::string> foreign = notRootOwned(dir);
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " files not root's, first: " << foreign.front();

    line("after the race");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    const std::string text = velmo_test::readFile(log);
    const std::string last = "I 10 [AppContext] walk: after the race\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}
