// The recording peer owning "com.tarun.velmo" in place of the daemon, as the
// library's peer tests read it.
#ifndef LIBUTILS_DAEMON_PEER_H
#define LIBUTILS_DAEMON_PEER_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPeer.h"
#include "libutils_test_support.h"

// The calls of the daemon's interfaces (GDBus proxies also read properties).
inline std::vector<velmo_test::PeerCall> daemonCalls(const velmo_test::TestPeer &peer)
{
    std::vector<velmo_test::PeerCall> out;
    for (const velmo_test::PeerCall &c : peer.calls()) {
        if (c.interface.rfind("com.tarun.velmo.", 0) == 0)
            out.push_back(c);
    }
    return out;
}

// One library call and what the daemon must receive for it.
struct SentCall {
    const char *what;
    std::function<int()> call;
    const char *path;      // "/exec"; the interface is "com.tarun.velmo.exec"
    const char *method;
    const char *signature;
    const char *args;      // GVariant text of the arguments
};

// A suite whose tests share one recording peer owning "com.tarun.velmo",
// which answers every call with (-1103,) unless a test says otherwise.
class DaemonPeerSuite : public ::testing::Test
{
protected:
    static constexpr const char *kDefaultScript = "reply * * * (-1103,)\n";

    static void SetUpTestSuite()
    {
        peer = new velmo_test::TestPeer("com.tarun.velmo", kDefaultScript);
        ASSERT_TRUE(peer->start());
    }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override
    {
        peer->setScript(kDefaultScript);
        peer->clearCalls();
    }

    // Every call of the daemon answered with this reply from now on.
    static void answer(const std::string &reply)
    {
        peer->setScript("reply * * * " + reply + "\n");
        peer->clearCalls();
    }

    // The one call the peer saw since the last clear.
    static velmo_test::PeerCall onlyCall()
    {
        const std::vector<velmo_test::PeerCall> calls = daemonCalls(*peer);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? velmo_test::PeerCall{} : calls.back();
    }

    // The same as "path interface method signature args", or "N calls".
    static std::string onlyCallText()
    {
        const std::vector<velmo_test::PeerCall> calls = daemonCalls(*peer);
        if (calls.size() != 1)
            return std::to_string(calls.size()) + " calls";
        const velmo_test::PeerCall &c = calls[0];
        return c.path + " " + c.interface + " " + c.method + " " + c.signature + " " + c.args;
    }

    // Each call sends exactly its method and arguments to its family's
    // object and returns the daemon's code unchanged, without a log line.
    void expectEverySent(const std::vector<SentCall> &table)
    {
        for (const SentCall &s : table) {
            peer->clearCalls();
            EXPECT_EQ(s.call(), -1103) << s.what;
            EXPECT_EQ(onlyCallText(), std::string(s.path) + " com.tarun.velmo." + (s.path + 1) + " " +
                                          s.method + " " + s.signature + " " + s.args)
                << s.what;
        }
        EXPECT_TRUE(log.lines().empty());
    }

    static inline velmo_test::TestPeer *peer = nullptr;
    LogCapture log;
};

#endif
