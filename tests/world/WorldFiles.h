// Files and logs in tests: the whole content of a file, a file written
// directly (never through the code under test), scratch directories, and
// what a log (by default the daemon's in the test world) gained since a mark.
//
//   const LogTail log;  ...call the daemon...;
//   EXPECT_TRUE(log.has("E 10 [file] addPolicyByFile: ...")) << log.since();
//
// Header-only, plain C++.
#ifndef VELMO_TESTS_WORLDFILES_H
#define VELMO_TESTS_WORLDFILES_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace velmo_test {

// The daemon's log in the test world (its VELMO_LOG_FILE).
inline constexpr char kDaemonLog[] = "/var/log/velmo/daemon.log";

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pid of the daemon as velmo-world-daemon started it; empty when none.
inline std::string daemonPid()
{
    std::string pid = readFile("/run/velmo-world/daemon.pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    return pid;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when unread.
inline long statusKb(const std::string &pid, const std::string &field)
{
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Writes `content` as the whole file at `path`, byte for byte, making the
// directories above it that are missing, and gives the file `mode`. False
// when the content could not be written.
inline bool writeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    chmod(path.c_str(), mode);
    return !out.fail();
}

// Copies the file `from` to `to`, byte for byte, and gives the copy `mode`.
// False when it could not be written.
inline bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    chmod(to.c_str(), mode);
    return in.good() && !out.fail();
}

// Whether anything (a link included) is at `path`.
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Makes the directory `path` and those above it that are missing (0755).
inline void makeDirs(const std::string &path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string item;
    while (std::getline(parts, item, '/')) {
        partial += item + "/";
        mkdir(partial.c_str(), 0755);
    }
}

// A fresh directory under /tmp that everyone may search (so that a child
// with dropped rights reaches it), removed with its content at the end.
class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/velmo-test.XXXXXX";
        m_path = mkdtemp(name) != nullptr ? name : "";
        chmod(m_path.c_str(), 0755);
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    // The path of `name` in it.
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // The same, after writing `content` there as writeFile does.
    std::string file(const std::string &name, const std::string &content, mode_t mode = 0644) const
    {
        writeFile(file(name), content, mode);
        return file(name);
    }

private:
    std::string m_path;
};

// How often `needle` occurs in `text` (overlapping occurrences included).
inline size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// What a log file gained since the object was made. A log that has shrunk
// since (truncated or replaced) counts as new as a whole.
class LogTail
{
public:
    explicit LogTail(std::string path = kDaemonLog) : m_path(std::move(path)), m_start(readFile(m_path).size()) {}

    std::string since() const
    {
        const std::string all = readFile(m_path);
        return all.size() >= m_start ? all.substr(m_start) : all;
    }
    // Whether a whole line was written.
    bool has(const std::string &line) const { return count(line) > 0; }
    // Whether the text was written, anywhere in a line or across lines.
    bool contains(const std::string &text) const { return since().find(text) != std::string::npos; }
    // How many whole lines equal `line`.
    int count(const std::string &line) const { return int(countOf("\n" + since(), "\n" + line + "\n")); }

private:
    std::string m_path;
    size_t m_start;
};

} // namespace velmo_test

#endif
