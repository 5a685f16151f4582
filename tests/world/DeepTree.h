// Deep directory chains for walk tests (velmo-world-deeptree), made by an
// ordinary user in a directory of its own, with no path text that grows
// with the depth:
//
//   ASSERT_TRUE(deep_tree::make("/tmp/x/chain", 20000, 65534));
//   deep_tree::level("/tmp/x/chain", 10)  // the directory 10 levels down
//   deep_tree::remove("/tmp/x/chain");
//
// Header-only; runs inside the test world (root). VELMO_DEEPTREE names the
// program.
#ifndef VELMO_TESTS_DEEPTREE_H
#define VELMO_TESTS_DEEPTREE_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "WorldShell.h"

#ifndef VELMO_DEEPTREE
#error "VELMO_DEEPTREE must name velmo-world-deeptree"
#endif

namespace deep_tree {

// Makes `dir` (a new directory, given to `uid`) and a chain of `depth`
// directories "d" below it, as `uid`; with `links`, each of the `levels`
// deepest directories also holds that many links "l0", "l1", ... to
// `target`.
inline bool make(const std::string &dir, long depth, unsigned uid, long links = 0, const std::string &target = {},
                 long levels = 0)
{
    if (mkdir(dir.c_str(), 0755) != 0 || chown(dir.c_str(), uid, uid) != 0)
        return false;
    std::string cmd = velmo_test::asUser(uid) + VELMO_DEEPTREE " '" + dir + "' " + std::to_string(depth);
    if (links > 0)
        cmd += " " + std::to_string(links) + " '" + target + "' " + std::to_string(levels);
    return system(cmd.c_str()) == 0;
}

// The path text of the chain's directory `n` levels below `dir`.
inline std::string level(const std::string &dir, long n)
{
    std::string path = dir;
    for (long i = 0; i < n; ++i)
        path += "/d";
    return path;
}

inline bool remove(const std::string &dir)
{
    return system(("rm -rf '" + dir + "'").c_str()) == 0;
}

} // namespace deep_tree

#endif
