#ifndef VELMO_CALLERCONTEXT_H
#define VELMO_CALLERCONTEXT_H

#include <QString>

class HostContext;

// The record of one D-Bus method call: who called and what the permission
// check decided. Lives on the stack of the service method; while it is on
// the host's caller stack, nested in-process calls see it as their caller.
struct CallerContext
{
    CallerContext() = default;
    ~CallerContext();
    CallerContext(const CallerContext &) = delete;
    CallerContext &operator=(const CallerContext &) = delete;

    HostContext *host = nullptr;
    bool checkUser = false;
    bool checkAuth = false;
    int permissionId = -1;
    int permissionArg = -1;
    int moduleId = -1;
    QString module;
    QString connection;
    QString sender;
    int result = 0;
    unsigned int uid = 0;
    int pid = 0;
    int callerType = -1;
    QString program;
    // Whether the connection of the call is still held by the program named
    // above, the one that opened it, and every other connection its process
    // opened is its own too: -1 not asked yet, 0 no, 1 yes. Nested calls
    // take it over from the outer record.
    int identityBound = -1;
};

#endif
