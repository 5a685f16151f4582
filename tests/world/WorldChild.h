// A helper program run as a child of the test, talked to through its
// standard input and output, and killed when the object goes:
//
//   world_child::Child child("/usr/bin/setpriv", {"--reuid=65534", ..., PROGRAM, "4"});
//   for (std::string line; child.readLine(line) && line != "ready";) ...
//   child.write("read\n");
//
// Header-only, plain C++ (the benchmarks use it too).
#ifndef VELMO_TESTS_WORLDCHILD_H
#define VELMO_TESTS_WORLDCHILD_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace world_child {

class Child
{
public:
    // Runs the program at `path` with `args`.
    Child(const std::string &path, const std::vector<std::string> &args)
    {
        int out[2], in[2];
        if (pipe(out) != 0)
            return;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                if (fd > 2)
                    close(fd);
            }
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
        if (m_pid < 0) {
            close(m_input);
            close(m_output);
            m_input = m_output = -1;
        }
    }
    ~Child()
    {
        if (m_input >= 0)
            close(m_input);
        if (m_output >= 0)
            close(m_output);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line it wrote, without its line break; false at the end of
    // its output.
    bool readLine(std::string &line)
    {
        line.clear();
        for (;;) {
            if (m_next == m_buffer.size()) {
                char chunk[4096];
                const ssize_t got = m_output >= 0 ? read(m_output, chunk, sizeof chunk) : -1;
                if (got <= 0)
                    return !line.empty();
                m_buffer.assign(chunk, size_t(got));
                m_next = 0;
            }
            const char c = m_buffer[m_next++];
            if (c == '\n')
                return true;
            line += c;
        }
    }

    // Writes `text` to its standard input.
    bool write(const std::string &text)
    {
        return m_input >= 0 && ::write(m_input, text.data(), text.size()) == ssize_t(text.size());
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    size_t m_next = 0;
};

} // namespace world_child

#endif
