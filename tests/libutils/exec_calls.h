// The exec functions of the library as tables, shared by the unit and the
// world tests: the functions of one text or one list argument with the names
// of their refusal line, what kind of argument they take and whether they
// change policy; and the check that every exec function fails alike.
#ifndef LIBUTILS_EXEC_CALLS_H
#define LIBUTILS_EXEC_CALLS_H

#include <cstddef>
#include <string>
#include <vector>

#include "libutils_test_support.h"

enum class ArgKind { File, Dir, Pkg };

struct TextCall {
    const char *name;
    int (*fn)(const char *);
    const char *names; // of the refusal line
    ArgKind kind;
    bool changing;
};

struct ListCall {
    const char *name;
    int (*fn)(const char *const *, size_t);
    const char *names;
    ArgKind kind;
};

extern const std::vector<TextCall> kExecTextCalls;
extern const std::vector<ListCall> kExecListCalls; // all of them change policy

// Calls every exec function with well-formed arguments and expects `code`
// from each, exactly one log line beginning with `linePrefix`, and the output
// rule of each getter (cleared to NULL, or left as it was).
void expectEveryExecCallFails(LogCapture &log, int code, const std::string &linePrefix);

#endif
