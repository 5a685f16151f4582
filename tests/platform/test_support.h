// Small helpers shared by the platform tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "WorldFiles.h"

// A directory under /tmp that disappears with the object.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/velmo-platform-XXXXXX";
        const char *p = mkdtemp(tmpl);
        path_ = p ? p : "";
        // Searchable by everyone, so that a child with dropped rights reaches it.
        chmod(path_.c_str(), 0755);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name, const std::string &content, mode_t mode = 0644) const
    {
        std::string full = path_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        chmod(full.c_str(), mode);
        return full;
    }

private:
    std::string path_;
};

using velmo_test::readFile;
