/*
 * Counts log lines against a fixed limit, errors apart from other levels, and reports once at the
 * end how many each group had to leave out.
 */
#include "WalkLogBudget.h"

bool WalkLogBudget::admits(int level)
{
    Count &count = countOf(level);
    if (count.written < kLinesPerWalk) {
        ++count.written;
        return true;
    }
    ++count.leftOut;
    return false;
}

void WalkLogBudget::close()
{
    // The destructor calls this too, so after an explicit close it must write nothing more.
    if (m_closed)
        return;
    m_closed = true;
    if (m_others.leftOut > 0)
        VELMO_LOG_FOR(m_unit, VELMO_LOG_INFO, m_func, __LINE__,
                      "%d more lines about single %s were left out", m_others.leftOut, m_what);
    if (m_errors.leftOut > 0)
        VELMO_LOG_FOR(m_unit, VELMO_LOG_ERROR, m_func, __LINE__,
                      "%d more error lines about single %s were left out", m_errors.leftOut,
                      m_what);
}
