/*
 * Lists exec functions of the library as data, so that one loop can call them all and compare each
 * with its expected result. Two tables hold the functions that take one text or one list; the
 * getters have differing signatures and are wrapped in lambdas inside the shared failure check.
 * That check passes each result through one helper, which also empties the log, so every call is
 * judged by its own line.
 */
#include "exec_calls.h"

#include <functional>

#include <gtest/gtest.h>

#include <velmo/velmo_exec.h>

// The function is given once and used twice: as text for failure messages and as the pointer to
// call. The values follow the field order of TextCall, so a change to the struct has to be made
// here too.
#define TEXT_CALL(fn, names, kind, changing) TextCall{ #fn, fn, names, ArgKind::kind, changing }
#define LIST_CALL(fn, names, kind) ListCall{ #fn, fn, names, ArgKind::kind }

// Constants at namespace scope are private to their source file by default; the extern declaration
// in the included header is what makes this table visible to other tests.
const std::vector<TextCall> kExecTextCalls = {
    TEXT_CALL(velmo_exec_add_policy_by_file, "file", File, true),
    TEXT_CALL(velmo_exec_add_policy_by_dir, "dir", Dir, true),
    TEXT_CALL(velmo_exec_add_policy_by_pkg, "pkg", Pkg, true),
    TEXT_CALL(velmo_exec_del_policy_by_file, "file", File, true),
    TEXT_CALL(velmo_exec_del_policy_by_dir, "dir", Dir, true),
    TEXT_CALL(velmo_exec_del_policy_by_pkg, "pkg", Pkg, true),
    TEXT_CALL(velmo_exec_update_policy_by_file, "file", File, true),
    TEXT_CALL(velmo_exec_check_file_in_policy, "file", File, false),
    TEXT_CALL(velmo_exec_set_file_xattr, "file", File, true),
    TEXT_CALL(velmo_exec_remove_file_xattr, "file", File, true),
    TEXT_CALL(velmo_exec_set_dir_xattr, "dir", Dir, true),
    TEXT_CALL(velmo_exec_remove_dir_xattr, "dir", Dir, true),
};

const std::vector<ListCall> kExecListCalls = {
    LIST_CALL(velmo_exec_add_policy_by_multi_file, "files or count", File),
    LIST_CALL(velmo_exec_add_policy_by_multi_dir, "dirs or count", Dir),
    LIST_CALL(velmo_exec_add_policy_by_multi_pkg, "pkgs or count", Pkg),
    LIST_CALL(velmo_exec_del_policy_by_multi_file, "files or count", File),
    LIST_CALL(velmo_exec_del_policy_by_multi_dir, "dirs or count", Dir),
    LIST_CALL(velmo_exec_del_policy_by_multi_pkg, "pkgs or count", Pkg),
    LIST_CALL(velmo_exec_update_policy_by_multi_file, "files or count", File),
};

void expectEveryExecCallFails(LogCapture &log, int code, const std::string &linePrefix)
{
    // The number of lines is asserted before lines[0] is read, as an empty log has no first
    // element. Clearing at the end lets the next call expect exactly one line again.
    auto expectFailed = [&](int rc, const std::string &what) {
        EXPECT_EQ(rc, code) << what;
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the line may vary.
        EXPECT_EQ(lines[0].rfind(linePrefix, 0), 0u) << lines[0];
        log.clear();
    };

    const char *files[] = { "/usr/bin/true" };
    for (const auto &c : kExecTextCalls)
        expectFailed(c.fn("/usr/bin/true"), c.name);
    for (const auto &c : kExecListCalls)
        expectFailed(c.fn(files, 1), c.name);

    struct Getter {
        const char *name;
        std::function<int(velmo_exec_whitelist **)> call;
        bool clearsOutput;
    };
    const Getter getters[] = {
        { "by_file", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file("/usr/bin/true", o); }, false },
        { "by_key", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_key("", o); }, true },
        { "by_dir", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_dir("/usr/bin", o); }, true },
        { "by_pkg", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_pkg("bash", o); }, true },
        { "all", [](velmo_exec_whitelist **o) { return velmo_exec_get_all_whitelist(o); }, true },
        { "by_status", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_status(3, o); }, false },
        { "by_file_type", [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file_type(0, o); }, true },
    };
    // A made-up address that is compared but not dereferenced. It tells a getter that wrote NULL
    // from one that did not touch its output, which a NULL start value could not.
    velmo_exec_whitelist *const untouched = reinterpret_cast<velmo_exec_whitelist *>(0x1234);
    for (const auto &g : getters) {
        velmo_exec_whitelist *out = untouched;
        expectFailed(g.call(&out), g.name);
        EXPECT_EQ(out, g.clearsOutput ? nullptr : untouched) << g.name;
    }

    char *label = reinterpret_cast<char *>(0x1234);
    expectFailed(velmo_exec_get_file_xattr("/usr/bin/true", &label), "get_file_xattr");
    EXPECT_EQ(label, nullptr);
}
