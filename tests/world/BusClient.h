// Calls of the daemon through the bus client velmo_perm_client
// (tests/permission/perm_client.c) as any user, in the test world:
//
//   const std::string reply = clientCall(As{65534}, "/box", "com.tarun.velmo.box", "getAttr", "ss", "('a', 'b')");
//   EXPECT_EQ(codeOf(reply), -500) << reply;
//
// Header-only, plain C++. PERM_CLIENT names the client.
#ifndef VELMO_TESTS_BUSCLIENT_H
#define VELMO_TESTS_BUSCLIENT_H

#include <climits>
#include <cstdio>
#include <string>

#include "WorldShell.h"

#ifndef PERM_CLIENT
#error "PERM_CLIENT must name the bus client (velmo_perm_client)"
#endif

namespace velmo_test {

// How the client is started: as which user (root, as the test runs, unless
// `uid` says otherwise), from which program (a copy of the client elsewhere
// is judged by its own path; a wrapper may come first), with which more
// environment (env(1), e.g. "LD_AUDIT="), in which supplementary groups (a
// setpriv list such as "1995"; none when empty), and whether in a mount
// namespace of its own.
struct As {
    unsigned uid = 0;
    std::string program = PERM_CLIENT;
    std::string env;
    std::string groups;
    bool otherMountNs = false;
};

// The start of a shell line that runs `as.program` as `as` says (its
// arguments follow).
inline std::string clientPrefix(const As &as)
{
    std::string cmd;
    if (as.otherMountNs)
        cmd += "unshare -m ";
    if (as.uid != 0)
        cmd += asUser(as.uid, as.groups);
    if (!as.env.empty())
        cmd += "env " + as.env + " ";
    return cmd + as.program;
}

// The shell line of one call of `method` (arguments `args` in GVariant text
// of the in-signature `sig`; none when empty) on the daemon's object `path`,
// interface `iface`.
inline std::string clientCommand(const As &as, const std::string &path, const std::string &iface,
                                 const std::string &method, const std::string &sig, const std::string &args)
{
    std::string cmd = clientPrefix(as) + " " + quote(path) + " " + quote(iface) + " " + quote(method) + " " + quote(sig);
    if (!args.empty())
        cmd += " " + quote(args);
    return cmd;
}

// One call; the reply in GVariant text (e.g. "(-500,)") or the client's
// "ERROR ..." line, with what it wrote to standard error unless `withStderr`
// is false; line breaks at the end taken off.
inline std::string clientCall(const As &as, const std::string &path, const std::string &iface,
                              const std::string &method, const std::string &sig = "", const std::string &args = "",
                              bool withStderr = true)
{
    ShellResult r = sh(clientCommand(as, path, iface, method, sig, args), withStderr);
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

// The first int of a reply such as "(-500,)" or "(0, 'sm')"; INT_MIN when
// there is none.
inline int codeOf(const std::string &reply)
{
    int code = INT_MIN;
    if (std::sscanf(reply.c_str(), "(%d", &code) != 1)
        return INT_MIN;
    return code;
}

} // namespace velmo_test

#endif
