// A process's "/proc/<pid>" directory, opened once and read through with
// openat/readlinkat: every entry read through it belongs to the process that
// ran under the pid when it was opened (a later process given the same pid
// answers nothing), and no entry is looked up from the root again.
//
// HostNamespaces keeps process 1's namespace links, which do not change while
// the daemon runs: each is read once, and a read that fails is tried again on
// the next ask.
#ifndef VELMO_PROCESS_DIR_H
#define VELMO_PROCESS_DIR_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class ProcessDir
{
public:
    explicit ProcessDir(int pid);
    explicit ProcessDir(const std::string &path);
    ~ProcessDir();
    ProcessDir(const ProcessDir &) = delete;
    ProcessDir &operator=(const ProcessDir &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Why the directory could not be opened (an errno value), 0 when open.
    int error() const { return m_error; }

    // The target of the link `entry` (such as "exe" or "ns/mnt") in buf,
    // NUL-terminated; false when it cannot be read, is empty or does not fit
    // (a cut target would name something else); errno tells why
    // (ENAMETOOLONG when it does not fit).
    bool readLink(const char *entry, char *buf, size_t size) const;

private:
    int m_fd;
    int m_error = 0;
};

class HostNamespaces
{
public:
    explicit HostNamespaces(const std::string &processDir = "/proc/1");

    // The link of namespace kind ("user", "mnt", "pid") in link; false when
    // it has never been read and cannot be read now (errno tells why).
    bool link(const char *kind, std::string &link);

private:
    const std::string m_processDir;
    std::mutex m_lock;
    std::map<std::string, std::string> m_links;
};

#endif
