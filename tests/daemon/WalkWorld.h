// What the world tests of the walk queue look at in the daemon running in
// the test world: its walk time limit, all its threads, and its walk
// threads inside a walk (CallerWalkQueue names them "velmo-walk" while they
// walk and "velmo-walk-idle" while they wait for the next walk).
//
//   const int before = walk_world::threads();
//   ...
//   EXPECT_LE(walk_world::walkingThreads(), 1);
//
// Header-only; runs inside the test world (root).
#ifndef VELMO_TESTS_WALKWORLD_H
#define VELMO_TESTS_WALKWORLD_H

#include <dirent.h>

#include <cstdlib>
#include <string>

#include "WorldFiles.h"

namespace walk_world {

// The walk time limit the test sets for the daemon (VELMO_WALK_TIME_LIMIT,
// seconds), or the shipped one.
inline int limitSeconds()
{
    const char *limit = std::getenv("VELMO_WALK_TIME_LIMIT");
    return limit ? std::atoi(limit) : 30;
}

// The daemon's threads whose name is `name` (all of them when empty); -1
// when the daemon's threads cannot be read.
inline int threadsNamed(const std::string &name)
{
    const std::string task =
        "/proc/" + std::to_string(std::atol(velmo_test::readFile("/run/velmo-world/daemon.pid").c_str())) + "/task";
    DIR *dir = opendir(task.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.' &&
            (name.empty() || velmo_test::readFile(task + "/" + e->d_name + "/comm") == name + "\n"))
            ++count;
    }
    closedir(dir);
    return count;
}

inline int threads()
{
    return threadsNamed({});
}

inline int walkingThreads()
{
    return threadsNamed("velmo-walk");
}

} // namespace walk_world

#endif
