// The recording peer owning "com.tarun.velmo" in place of the daemon, as the
// library's peer tests read it.
#ifndef LIBUTILS_DAEMON_PEER_H
#define LIBUTILS_DAEMON_PEER_H

#include <string>
#include <vector>

#include "TestPeer.h"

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

#endif
