// The queue of reading walks in-process (its world test is
// tests/daemon/walk_queue_world_test.cpp).
#include "CallerWalkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

namespace {

// A walk's answer may go on after its `done` step has returned, holding the
// departure flag; what it holds is given back once it drops the flag, and
// nothing the queue keeps holds on to it.
TEST(CallerWalkQueue, WhatAnAnswerHoldsIsGivenBackWhenItEnds)
{
    struct Answer {
        CallerWalkQueue::Left left;
    };
    auto answer = std::make_shared<Answer>();
    const std::weak_ptr<Answer> watched = answer;
    std::atomic<bool> walked{false};
    bool answered = false;
    CallerWalkQueue::instance()->enqueue(
        QDBusConnection(QString()), QString(), FileAccessIdentity(),
        [&walked](const std::atomic<bool> &) { walked = true; },
        [answer, &answered](CallerWalkQueue::Outcome outcome, CallerWalkQueue::Left left) {
            answer->left = std::move(left);
            answered = outcome == CallerWalkQueue::Outcome::Walked && answer->left && !*answer->left;
        });
    answer.reset();
    QElapsedTimer timer;
    timer.start();
    while (!answered && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(walked);
    EXPECT_TRUE(watched.expired());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
