// Waiting in the tests of daemon/caller for what the event loop brings
// (walks ending, departures told by the bus).
//
//   ASSERT_TRUE(waitFor([&] { return answered; }));
//
// Header-only; uses Qt Core.
#ifndef VELMO_TESTS_EVENTLOOPWAIT_H
#define VELMO_TESTS_EVENTLOOPWAIT_H

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

#endif
