#ifndef VELMO_ANSWERTURNS_H
#define VELMO_ANSWERTURNS_H

#include <QObject>

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>

// The answers being made, by the uid of their callers: each turn of the
// event loop runs one slice of the first answer of the next uid, so another
// call waits for at most one slice however many answers are pending, and a
// uid's answers are made in the order they were added. Main thread only.
class AnswerTurns : public QObject
{
public:
    // One slice of an answer; true when the answer needs no more turns.
    using Slice = std::function<bool()>;

    // The daemon's turns, made on the main thread by the first answer and
    // never destroyed.
    static AnswerTurns &instance();

    void add(uid_t uid, Slice slice);

private:
    void schedule();
    void turn();

    std::map<uid_t, std::deque<Slice>> m_lines;
    uid_t m_last = 0;
    bool m_scheduled = false;
};

#endif
