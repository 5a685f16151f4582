/*
 * Opens a process's directory once and reads its links relative to that descriptor, giving the
 * failed open's errno again on later reads. The namespace reader puts a locked cache on top, which
 * only successful reads fill.
 */
#include "ProcessDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

ProcessDir::ProcessDir(int pid)
    : ProcessDir("/proc/" + std::to_string(pid))
{
}

ProcessDir::ProcessDir(const std::string &path)
    : m_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_fd < 0)
        m_error = errno;
}

ProcessDir::~ProcessDir()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ProcessDir::readLink(const char *entry, char *buf, size_t size) const
{
    if (m_fd < 0 || size < 2) {
        errno = m_fd < 0 ? m_error : EINVAL;
        return false;
    }
    // readlinkat cuts a long target without an error, so a result that fills the buffer counts as
    // too long: with size 8, at most 7 bytes pass and one is left for the NUL.
    const ssize_t n = readlinkat(m_fd, entry, buf, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) {
        if (n >= 0)
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    buf[n] = '\0';
    return true;
}

HostNamespaces::HostNamespaces(const std::string &processDir)
    : m_processDir(processDir)
{
}

bool HostNamespaces::link(const char *kind, std::string &link)
{
    // Held through the read as well, so two threads asking for the same kind do not both read it.
    std::lock_guard<std::mutex> hold(m_lock);
    const auto known = m_links.find(kind);
    if (known != m_links.end()) {
        link = known->second;
        return true;
    }
    char target[4096];
    const ProcessDir dir(m_processDir);
    if (!dir.readLink((std::string("ns/") + kind).c_str(), target, sizeof(target)))
        return false;
    link = target;
    m_links.emplace(kind, link);
    return true;
}
