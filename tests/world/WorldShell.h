// Shell lines in tests: their exit status or their output, and the prefix
// that runs a command as another user; whether the test runs inside the
// test world.
//
//   ASSERT_EQ(run("cp a b"), 0);
//   const ShellResult r = sh(asUser(65534) + "cat " + quote(path));
//   EXPECT_EQ(r.status, 1) << r.out;
//
// Header-only, plain C++.
#ifndef VELMO_TESTS_WORLDSHELL_H
#define VELMO_TESTS_WORLDSHELL_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmo_test {

// Whether this runs inside the test world (velmo-world sets VELMO_WORLD=1).
inline bool inWorld()
{
    const char *w = std::getenv("VELMO_WORLD");
    return w && std::string(w) == "1";
}

// The exit status of a shell line; -1 when it did not exit.
inline int run(const std::string &line)
{
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ShellResult {
    int status = -1; // -1 when it did not exit
    std::string out;
};

// A shell line's exit status and its output, standard error included
// unless `withStderr` is false.
inline ShellResult sh(const std::string &line, bool withStderr = true)
{
    ShellResult r;
    FILE *p = popen((line + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// `text` as one word of a shell line.
inline std::string quote(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The start of a shell line that runs its command as `uid`, with `uid` as
// its group too, in the supplementary groups `groups` (a setpriv list such
// as "1995,1996"; none when empty).
inline std::string asUser(unsigned uid, const std::string &groups = {})
{
    const std::string id = std::to_string(uid);
    return "setpriv --reuid=" + id + " --regid=" + id +
           (groups.empty() ? std::string(" --clear-groups ") : " --groups=" + groups + " ");
}

} // namespace velmo_test

#endif
