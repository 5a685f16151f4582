// The clients a test keeps calling the daemon while a load runs, each over
// and over on a connection of its own, timed call by call (CallTimer): a
// status read, root's add of a small program to the exec whitelist (a call
// that passes the permission step) and the client library's question of
// pam_velmo at every login (whether the three-administrator mode is on).
//
//   other_clients::OtherClients others("/tmp/x/small-prog");
//   ...the load...
//   others.expectAnsweredWithin(1000, "what the load was");
//
// Header-only, GoogleTest; links the client library (velmo_utils).
#ifndef VELMO_TESTS_OTHERCLIENTS_H
#define VELMO_TESTS_OTHERCLIENTS_H

#include "LargeWalk.h"

#include <velmo/velmo_status.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace other_clients {

class OtherClients
{
public:
    // `smallProg`: the program root adds (an existing file).
    explicit OtherClients(const std::string &smallProg)
        : m_status("/status", "com.tarun.velmo.status", "getVelmoStatus"),
          m_root("/exec", "com.tarun.velmo.exec", "addPolicyByFile", "com.tarun.velmo", "('" + smallProg + "',)"),
          m_pam([] { return velmo_get_sub_module_status(4) >= 0; })
    {
    }

    bool connected() const { return m_status.connected() && m_root.connected(); }

    // Stops them and checks that each was answered every time within
    // `limitMs`.
    void expectAnsweredWithin(double limitMs, const std::string &what)
    {
        const std::pair<const char *, large_walk::CallTimer *> clients[] = {
            {"status read", &m_status}, {"root's exec change", &m_root}, {"pam_velmo's question", &m_pam}};
        for (const auto &[name, timer] : clients) {
            timer->stop();
            std::printf("%s: %s: %d answered, %d failed, longest %.1f ms\n", what.c_str(), name, timer->answered(),
                        timer->failed(), timer->longestMs());
            EXPECT_LT(timer->longestMs(), limitMs) << what << ": " << name;
            EXPECT_GT(timer->answered(), 3) << what << ": " << name;
            EXPECT_EQ(timer->failed(), 0) << what << ": " << name;
        }
    }

private:
    large_walk::CallTimer m_status, m_root, m_pam;
};

} // namespace other_clients

#endif
