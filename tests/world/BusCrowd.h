// A crowd of other connections on the world's system bus, held by
// velmo-world-crowd (VELMO_WORLD_CROWD names the program) for as long as
// the object lives:
//
//   const bus_crowd::Crowd crowd(4000);
//   ASSERT_TRUE(crowd.ready());
//
// Crowds beyond the bus's default limits (256 connections of one user,
// 2,048 in all) raise them first, for the rest of the world's life.
// Header-only, without GoogleTest (the benchmarks use it too); runs inside
// the test world (root).
#ifndef VELMO_TESTS_BUSCROWD_H
#define VELMO_TESTS_BUSCROWD_H

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#ifndef VELMO_WORLD_CROWD
#error "VELMO_WORLD_CROWD must name velmo-world-crowd"
#endif

namespace bus_crowd {

class Crowd
{
public:
    explicit Crowd(int count)
    {
        int out[2], in[2];
        if (pipe(out) != 0)
            return;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        const std::string n = std::to_string(count);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                if (fd > 2)
                    close(fd);
            }
            if (count > 200)
                execl(VELMO_WORLD_CROWD, "velmo-world-crowd", "--raise-limits", n.c_str(), (char *)nullptr);
            else
                execl(VELMO_WORLD_CROWD, "velmo-world-crowd", n.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        char line[16] = {};
        size_t got = 0;
        while (m_pid > 0 && got < sizeof line - 1 && read(out[0], line + got, 1) == 1 && line[got] != '\n')
            ++got;
        close(out[0]);
        m_ready = strncmp(line, "ready", 5) == 0;
    }
    ~Crowd()
    {
        if (m_input >= 0)
            close(m_input);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    // Whether every connection is open.
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    bool m_ready = false;
};

} // namespace bus_crowd

#endif
