// Small file utilities shared by the configuration tests.
#ifndef VELMO_TESTS_STATUS_CONFIG_UTIL_H
#define VELMO_TESTS_STATUS_CONFIG_UTIL_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "WorldFiles.h"

namespace testutil {

using velmo_test::LogTail;
using velmo_test::readFile;

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Writes the bytes directly (not through the writer under test).
inline void writeRaw(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline void mkdirs(const std::string &path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string item;
    while (std::getline(parts, item, '/')) {
        partial += item + "/";
        mkdir(partial.c_str(), 0755);
    }
}

inline void removeTree(const std::string &path)
{
    if (!path.empty() && path.compare(0, 5, "/tmp/") == 0) {
        std::string cmd = "rm -rf '" + path + "'";
        const int rc = system(cmd.c_str());
        (void)rc;
    }
}

// A fresh directory under /tmp, removed with its content at the end.
class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/velmo-config-test.XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() { removeTree(path_); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What this process logged since the object was made (VELMO_LOG_FILE is set
// by the test mains).
inline LogTail ownLog()
{
    const char *file = getenv("VELMO_LOG_FILE");
    return LogTail(file != nullptr ? file : "");
}

} // namespace testutil

#endif
