// Helpers shared by the client library's tests: the library's log lines of
// one test, and an allocator that the test can make fail (the library's
// objects are linked with -Wl,--wrap=calloc where the test needs it).
#ifndef LIBUTILS_TEST_SUPPORT_H
#define LIBUTILS_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

// Points VELMO_LOG_FILE at a fresh file for the life of the object.
class LogCapture
{
public:
    LogCapture()
    {
        char name[] = "/tmp/velmo-libutils-log-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path_ = name;
        setenv("VELMO_LOG_FILE", path_.c_str(), 1);
    }
    ~LogCapture()
    {
        unsetenv("VELMO_LOG_FILE");
        unlink(path_.c_str());
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clear() const { std::ofstream(path_, std::ios::trunc); }

private:
    std::string path_;
};

// The line the library writes for a refused argument of `func` in `tag`.
inline std::string refusalLine(const std::string &tag, const std::string &func,
                               const std::string &names)
{
    return "E 20 [" + tag + "] " + func + ": Invalid parameter: " + names;
}

#endif
