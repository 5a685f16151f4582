#ifndef VELMO_WALKLOGBUDGET_H
#define VELMO_WALKLOGBUDGET_H

#include "velmo_unit_log.h"

// What one walk over a caller's files may write to the log about single
// files: at most kLinesPerWalk lines of each level, then, when the walk is
// done (close, or the budget's end), one line per level that says how many
// more were left out. A tree of a million files thus costs the log a
// thousand lines, and the journal's rate limit keeps room for the daemon's
// real errors. The closing lines go out under the unit and function the
// budget was made for. One walk, one thread.
class WalkLogBudget
{
public:
    static constexpr int kLinesPerWalk = 1000;

    // `what` names the lines' subject in the closing lines: a walk's files,
    // or the elements of a list call checked one by one.
    WalkLogBudget(const velmo_log_unit *unit, const char *func, const char *what = "files of this walk")
        : m_unit(unit), m_func(func), m_what(what)
    {
    }
    ~WalkLogBudget() { close(); }
    WalkLogBudget(const WalkLogBudget &) = delete;
    WalkLogBudget &operator=(const WalkLogBudget &) = delete;

    // Whether one more line of `level` about a single file may be written;
    // a line refused is counted.
    bool admits(int level);
    // Counts `lines` more lines of `level` left out: lines of a walk that
    // could only come after this budget's own for `level` were spent.
    void leftOut(int level, int lines) { countOf(level).leftOut += lines; }
    // Writes the closing lines (only the first time).
    void close();

private:
    struct Count {
        int written = 0;
        int leftOut = 0;
    };
    Count &countOf(int level) { return level >= VELMO_LOG_ERROR ? m_errors : m_others; }

    const velmo_log_unit *m_unit;
    const char *m_func;
    const char *m_what;
    Count m_others;
    Count m_errors;
    bool m_closed = false;
};

// VELMO_LOG for a line about one file of a walk: written while `budget` (a
// WalkLogBudget pointer; none means no limit) admits it.
#define VELMO_WALK_LOG(budget, level, func, ...)                                                   \
    do {                                                                                           \
        WalkLogBudget *const velmo_walk_budget_ = (budget);                                       \
        if (!velmo_walk_budget_ || velmo_walk_budget_->admits(level))                              \
            VELMO_LOG(level, func, __VA_ARGS__);                                                   \
    } while (0)

#endif
