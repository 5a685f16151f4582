// Callers that read none of their replies until the test lets them, held by
// velmo-world-latereaders (VELMO_WORLD_LATEREADERS names the program) as a
// user of the test's choice, for as long as the object lives:
//
//   late_readers::Readers views(65534, 2, 3, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", dir);
//   ASSERT_TRUE(views.ready());
//   ...the daemon answers them, the replies wait in the bus...
//   const auto replies = views.readAll();   // every reply, read late
//
// Header-only, plain C++; runs inside the test world (root).
#ifndef VELMO_TESTS_LATEREADERS_H
#define VELMO_TESTS_LATEREADERS_H

#include "WorldChild.h"

#include <algorithm>
#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELMO_WORLD_LATEREADERS
#error "VELMO_WORLD_LATEREADERS must name velmo-world-latereaders"
#endif

namespace late_readers {

// One reply as read: the serial of the call it answers, its first value
// and the number of elements of its second (-1 when it has none; for a
// first value that is a string, 0 and its length), or the error's name.
struct Reply {
    unsigned serial = 0;
    int code = INT_MIN;
    long entries = -1;
    std::string error;
};

class Readers
{
public:
    // `connections` connections of `uid`, each sending `calls` calls of
    // `method` with the string `arg` (none when empty), one connection every
    // `pauseMs` milliseconds; with `pathBytes`, to `path` lengthened to that
    // many bytes.
    // `list` >= 0: the argument is a list of `list` copies of `arg`.
    // `first` (path, interface, method and string, none when empty): each
    // connection's first call, one of the `calls`.
    Readers(unsigned uid, int connections, int calls, const std::string &path, const std::string &iface,
            const std::string &method, const std::string &arg = {}, int pauseMs = 0, long list = -1,
            const std::vector<std::string> &first = {}, long pathBytes = 0)
        : m_child("/usr/bin/setpriv", command(uid, connections, calls, path, iface, method, arg, pauseMs, list, first, pathBytes))
    {
        for (std::string line; m_child.readLine(line);) {
            if (line == "ready") {
                m_ready = true;
                break;
            }
            if (line.rfind("conn ", 0) == 0)
                m_names.push_back(line.substr(5));
        }
    }

    // Whether every call has been sent.
    bool ready() const { return m_ready; }
    // The connections' unique names, in order.
    const std::vector<std::string> &names() const { return m_names; }

    // Has every connection read its replies now; each connection's replies
    // in the order they came (fewer than sent when some never came within
    // two minutes).
    std::map<std::string, std::vector<Reply>> readAll()
    {
        std::map<std::string, std::vector<Reply>> replies;
        if (!m_ready || !m_child.write("read\n"))
            return replies;
        for (std::string line; m_child.readLine(line) && line != "done";) {
            std::istringstream fields(line);
            std::string kind, name;
            fields >> kind >> name;
            Reply reply;
            fields >> reply.serial;
            if (kind == "reply")
                fields >> reply.code >> reply.entries;
            else
                fields >> reply.error;
            replies[name].push_back(reply);
        }
        return replies;
    }

    // readAll(), connection by connection (by unique name): the replies,
    // and what is wrong with them: fewer or more than `calls`, or out of the
    // calls' order (empty when nothing is).
    struct Read {
        std::vector<Reply> replies;
        std::string wrong;
    };
    std::map<std::string, Read> readAllOf(int calls)
    {
        auto replies = readAll();
        std::map<std::string, Read> read;
        for (const std::string &name : m_names) {
            Read &got = read[name];
            got.replies = std::move(replies[name]);
            if (got.replies.size() != size_t(calls))
                got.wrong = std::to_string(got.replies.size()) + " replies to " + std::to_string(calls) + " calls";
            else if (!std::is_sorted(got.replies.begin(), got.replies.end(),
                                     [](const Reply &a, const Reply &b) { return a.serial < b.serial; }))
                got.wrong = "replies out of the calls' order";
        }
        return read;
    }

private:
    static std::vector<std::string> command(unsigned uid, int connections, int calls, const std::string &path,
                                            const std::string &iface, const std::string &method,
                                            const std::string &arg, int pauseMs, long list,
                                            const std::vector<std::string> &first, long pathBytes)
    {
        std::vector<std::string> args{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                      "--clear-groups",  VELMO_WORLD_LATEREADERS,
                                      "--pause",         std::to_string(pauseMs),
                                      "--list",          std::to_string(list),
                                      "--path-bytes",    std::to_string(pathBytes)};
        if (first.size() == 4) {
            args.push_back("--first");
            args.insert(args.end(), first.begin(), first.end());
        }
        args.insert(args.end(), {std::to_string(connections), std::to_string(calls), path, iface, method});
        if (!arg.empty())
            args.push_back(arg);
        return args;
    }

    world_child::Child m_child;
    bool m_ready = false;
    std::vector<std::string> m_names;
};

} // namespace late_readers

#endif
