#include "AnswerTurns.h"

#include <QMetaObject>

AnswerTurns &AnswerTurns::instance()
{
    static AnswerTurns *turns = new AnswerTurns;
    return *turns;
}

void AnswerTurns::add(uid_t uid, Slice slice)
{
    m_lines[uid].push_back(std::move(slice));
    schedule();
}

void AnswerTurns::schedule()
{
    if (m_scheduled || m_lines.empty())
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, [this] { turn(); }, Qt::QueuedConnection);
}

void AnswerTurns::turn()
{
    m_scheduled = false;
    if (m_lines.empty())
        return;
    // The uid after the one served last, round the table.
    auto line = m_lines.upper_bound(m_last);
    if (line == m_lines.end())
        line = m_lines.begin();
    m_last = line->first;
    // The slice may add answers; the line's front is taken out meanwhile.
    Slice slice = std::move(line->second.front());
    line->second.pop_front();
    const bool finished = slice();
    auto same = m_lines.find(m_last);
    if (!finished) {
        m_lines[m_last].push_front(std::move(slice));
    } else if (same != m_lines.end() && same->second.empty()) {
        m_lines.erase(same);
    }
    schedule();
}
