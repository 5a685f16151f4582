// A directory that holds its first reader until the test lets it go
// (velmo-world-stalldir, a FUSE mount), and commands run in the background,
// for tests that look at the daemon while one of its calls is held:
//
//   StallDir stall("/tmp/x/tree/stall");
//   if (!stall.available()) GTEST_SKIP() << stall.why();
//   Background walk("dbus-send ... getWhitelistByDir string:/tmp/x/tree");
//   ASSERT_TRUE(stall.waitHeld(20));     // the walk is inside the mount now
//   ...                                  // the daemon as it is meanwhile
//   stall.release();
//   ASSERT_TRUE(walk.wait(30));
//   walk.output();
//
// Header-only; runs inside the test world (root). VELMO_STALLDIR names the
// program.
#ifndef VELMO_TESTS_STALLDIR_H
#define VELMO_TESTS_STALLDIR_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "WorldFiles.h"
#include <string>
#include <thread>

#ifndef VELMO_STALLDIR
#error "VELMO_STALLDIR must name velmo-world-stalldir"
#endif

namespace stall_detail {

using velmo_test::readFile;

inline std::string tempFile()
{
    char name[] = "/tmp/velmo-stall-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

// Starts argv[0] with standard output and error in `out`; its pid.
inline pid_t spawn(const char *const argv[], const std::string &out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    return pid;
}

// Polls `ready` every 10 ms for at most `seconds`.
template <typename Ready>
bool within(double seconds, Ready ready)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace stall_detail

class StallDir
{
public:
    explicit StallDir(const std::string &mountpoint) : m_mount(mountpoint), m_out(stall_detail::tempFile())
    {
        mkdir(m_mount.c_str(), 0755);
        const char *const argv[] = {VELMO_STALLDIR, m_mount.c_str(), nullptr};
        m_pid = stall_detail::spawn(argv, m_out);
        stall_detail::within(10, [&] {
            const std::string text = stall_detail::readFile(m_out);
            return text.find("ready\n") != std::string::npos || text.find("unavailable") != std::string::npos ||
                   waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        });
        m_available = stall_detail::readFile(m_out).find("ready\n") != std::string::npos;
    }
    ~StallDir()
    {
        release();
        umount2(m_mount.c_str(), MNT_DETACH);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        unlink(m_out.c_str());
    }
    StallDir(const StallDir &) = delete;
    StallDir &operator=(const StallDir &) = delete;

    bool available() const { return m_available; }
    std::string why() const { return "no FUSE mount here: " + stall_detail::readFile(m_out); }

    // Whether a reader is held in the directory within `seconds`.
    bool waitHeld(double seconds) const
    {
        return stall_detail::within(seconds, [&] {
            return stall_detail::readFile(m_out).find("held ") != std::string::npos;
        });
    }
    // Lets the held reader, and every later one, go on.
    void release()
    {
        if (m_pid > 0 && !m_released)
            kill(m_pid, SIGUSR1);
        m_released = true;
    }

private:
    std::string m_mount;
    std::string m_out;
    pid_t m_pid = -1;
    bool m_available = false;
    bool m_released = false;
};

// A shell command run in the background, its output collected.
class Background
{
public:
    explicit Background(const std::string &command) : m_out(stall_detail::tempFile())
    {
        const char *const argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        m_pid = stall_detail::spawn(argv, m_out);
    }
    ~Background()
    {
        kill();
        unlink(m_out.c_str());
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    pid_t pid() const { return m_pid; }
    bool done()
    {
        if (!m_done && m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_done = true;
        return m_done || m_pid <= 0;
    }
    bool wait(double seconds)
    {
        return stall_detail::within(seconds, [&] { return done(); });
    }
    std::string output() const { return stall_detail::readFile(m_out); }
    // Ends the command at once (give it as "exec ..." so the shell is the
    // command itself).
    void kill()
    {
        if (!done()) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_done = true;
        }
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
    bool m_done = false;
};

#endif
