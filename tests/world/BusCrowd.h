// A crowd of other connections on the world's system bus, held by
// velmo-world-crowd (VELMO_WORLD_CROWD names the program) for as long as
// the object lives:
//
//   const bus_crowd::Crowd crowd(4000);
//   ASSERT_TRUE(crowd.ready());
//
// Crowds beyond the bus's default limits (256 connections of one user,
// 2,048 in all) raise them first, for the rest of the world's life.
// Header-only, without GoogleTest (the benchmarks use it too); runs inside
// the test world (root).
#ifndef VELMO_TESTS_BUSCROWD_H
#define VELMO_TESTS_BUSCROWD_H

#include "WorldChild.h"

#include <string>

#ifndef VELMO_WORLD_CROWD
#error "VELMO_WORLD_CROWD must name velmo-world-crowd"
#endif

namespace bus_crowd {

class Crowd
{
public:
    explicit Crowd(int count)
        : m_child(VELMO_WORLD_CROWD, count > 200 ? std::vector<std::string>{"--raise-limits", std::to_string(count)}
                                                 : std::vector<std::string>{std::to_string(count)})
    {
        std::string line;
        m_ready = m_child.readLine(line) && line == "ready";
    }

    // Whether every connection is open.
    bool ready() const { return m_ready; }

private:
    world_child::Child m_child;
    bool m_ready = false;
};

} // namespace bus_crowd

#endif
