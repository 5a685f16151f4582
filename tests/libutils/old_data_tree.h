// A "/data" home tree for the tests of the library's older interface, inside
// the test world only: a tmpfs on /data holding home/ and root/, and, when
// asked for, /home and /root bind-mounted from /data/home and /data/root (as
// on systems whose home directories live under /data). Everything is
// unmounted again when the object goes.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class OldDataTree {
public:
    explicit OldDataTree(bool homesBoundFromData)
    {
        ::mkdir("/data", 0755);
        if (!mountOne("velmo-data", "/data", "tmpfs", 0, "mode=0755"))
            return;
        ::mkdir("/data/home", 0755);
        ::mkdir("/data/root", 0700);
        if (homesBoundFromData) {
            ::mkdir("/home", 0755);
            ::mkdir("/root", 0700);
            if (!mountOne("/data/home", "/home", nullptr, MS_BIND, nullptr) ||
                !mountOne("/data/root", "/root", nullptr, MS_BIND, nullptr))
                return;
        }
        ok_ = true;
    }
    ~OldDataTree()
    {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    OldDataTree(const OldDataTree &) = delete;
    OldDataTree &operator=(const OldDataTree &) = delete;

    // False when a mount failed; error() says which and why.
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

private:
    bool mountOne(const char *source, const char *target, const char *type, unsigned long flags,
                  const char *data)
    {
        if (::mount(source, target, type, flags, data) != 0) {
            error_ = std::string("mount ") + target + ": " + std::strerror(errno);
            return false;
        }
        mounted_.emplace_back(target);
        return true;
    }

    bool ok_ = false;
    std::string error_;
    std::vector<std::string> mounted_;
};
