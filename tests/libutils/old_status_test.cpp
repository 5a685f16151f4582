// The older interface's pieces that need no daemon: the last-error record,
// the retired entry points and their log lines, the refusals of the retired
// configuration calls. Linked with the library's objects and a wrapped log
// call, so each line's source file is seen too.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <velmo/deprecated/velmo_bwlist.h>
#include <velmo/deprecated/velmo_error.h>
#include <velmo/deprecated/velmo_func_status.h>

#include "libutils_test_support.h"
#include "log_sites.h"

namespace {

// Joins the three fields so that one comparison covers the record. It stops at the first NUL of a
// text, so bytes left behind it stay unseen; the tests that care about them use memcmp.
std::string record(const velmo_error_record *r)
{
    return std::to_string(r->code) + "|" + r->subject + "|" + r->message;
}

} // namespace

// Declared first: nothing in this process has recorded an error yet.
TEST(OldLastError, IsZeroBeforeTheFirstErrorAndAlwaysTheSameRecord)
{
    // Depends on running before any other test that records an error, because the record is shared
    // by the whole process and nothing resets it.
    const velmo_error_record *r = velmo_get_error();
    ASSERT_NE(r, nullptr);
    const velmo_error_record zero = {};
    EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0);
    // Recording an error must fill the same memory, not hand out a new record: callers may keep
    // the pointer.
    velmo_set_error(1, "s", "m");
    EXPECT_EQ(velmo_get_error(), r);
}

// Programs built against the old header read the fields directly, so offsets are part of the
// interface: 4 bytes of code, 256 of subject and 1024 of message make 1284.
TEST(OldLastError, LayoutIsTheOldOne)
{
    EXPECT_EQ(sizeof(velmo_error_record), 1284u);
    EXPECT_EQ(offsetof(velmo_error_record, code), 0u);
    EXPECT_EQ(offsetof(velmo_error_record, subject), 4u);
    EXPECT_EQ(offsetof(velmo_error_record, message), 260u);
}

// The pointer is taken once, and each check reads the new error through it.
TEST(OldLastError, EachErrorReplacesTheWholeRecord)
{
    const velmo_error_record *r = velmo_get_error();

    velmo_set_error(-1011, "/no/such/file", "faile to get absolute path");
    EXPECT_EQ(record(r), "-1011|/no/such/file|faile to get absolute path");

    // Formatted, one trailing newline dropped.
    velmo_set_error(7, "x", "%s [%d]\n", "failed", 42);
    EXPECT_EQ(record(r), "7|x|failed [42]");
    // Two newlines at the end: one goes and one stays.
    velmo_set_error(7, "x", "two\n\n");
    EXPECT_EQ(record(r), "7|x|two\n");
    velmo_set_error(8, "x", "\n");
    EXPECT_EQ(record(r), "8|x|");

    // An empty text; then NULL subject and format leave only the code.
    velmo_set_error(9, "", "%s", "");
    EXPECT_EQ(record(r), "9||");
    // Fills both texts first, so that the memcmp calls below show the old bytes are wiped to the
    // end of the fields and not just hidden behind a NUL.
    velmo_set_error(-5, "old subject", "old message");
    velmo_set_error(-6, nullptr, nullptr);
    EXPECT_EQ(record(r), "-6||");
    const velmo_error_record zero = {};
    EXPECT_EQ(std::memcmp(r->subject, zero.subject, sizeof zero.subject), 0);
    EXPECT_EQ(std::memcmp(r->message, zero.message, sizeof zero.message), 0);
}

// The fields of 256 and 1024 bytes keep one byte for the terminator, which leaves 255 and 1023
// characters.
TEST(OldLastError, TextsAreCutToTheirFields)
{
    const velmo_error_record *r = velmo_get_error();
    const std::string longSubject(300, 's');
    const std::string longMessage(2000, 'm');
    velmo_set_error(1, longSubject.c_str(), "%s\n", longMessage.c_str());
    EXPECT_EQ(std::string(r->subject), longSubject.substr(0, 255));
    // Cut to 1023 characters first: the newline beyond the cut is not there.
    EXPECT_EQ(std::string(r->message), longMessage.substr(0, 1023));

    // 1022 characters and a newline: the newline goes.
    const std::string fits(1022, 'f');
    // The formatted text is exactly 1023 characters, so the newline survives the cut and is then
    // dropped, leaving 1022.
    velmo_set_error(2, nullptr, "%s\n", fits.c_str());
    EXPECT_EQ(std::string(r->message), fits);
}

// The arguments point into the record that is being overwritten. Clearing or filling it before the
// new text is formatted would lose "message 1" and "subject".
TEST(OldLastError, TheRecordsOwnTextsCanBeRecordedAgain)
{
    velmo_error_record *r = velmo_get_error();
    velmo_set_error(3, "subject", "message %d", 1);
    velmo_set_error(4, r->subject, "%s and %s", r->message, r->subject);
    EXPECT_EQ(record(r), "4|subject|message 1 and subject");
}

TEST(OldRetired, BlackWhiteListCallsLogTheirArgumentsAndRefuse)
{
    // Must exist before the table, because the calls run while the table is being initialised.
    LogCapture log;
    struct Case {
        const char *function;
        int result;
        const char *message;
    };
    // A braced list is evaluated from left to right, so line i of the log belongs to case i. NULL
    // texts must come out as "(null)".
    const std::vector<Case> cases = {
        { "velmo_bwlist_get_root_distinguish_zet", velmo_bwlist_get_root_distinguish_zet(1, "db"),
          "deprecated, not surport, data_source_type[1], data_source_name[db]" },
        { "velmo_bwlist_get_root_distinguish_zet", velmo_bwlist_get_root_distinguish_zet(-2, nullptr),
          "deprecated, not surport, data_source_type[-2], data_source_name[(null)]" },
        { "velmo_bwlist_set_root_distinguish_zet", velmo_bwlist_set_root_distinguish_zet(1, 2, "x"),
          "deprecated, not surport, bw_switch[1], data_source_type[2], data_source_name[x]" },
        { "velmo_bwlist_select_by_rpm_name_zet", velmo_bwlist_select_by_rpm_name_zet("w", "bash", 3, nullptr),
          "deprecated, not surport, bw_value[w], rpm_name[bash], data_source_type[3], data_source_name[(null)]" },
        { "velmo_bwlist_select_by_rpm_name_zet", velmo_bwlist_select_by_rpm_name_zet(nullptr, nullptr, 0, "n"),
          "deprecated, not surport, bw_value[(null)], rpm_name[(null)], data_source_type[0], data_source_name[n]" },
        { "velmo_bwlist_clear_policy_zet", velmo_bwlist_clear_policy_zet(4, "list"),
          "deprecated, not surport, data_source_type[4], data_source_name[list]" },
    };
    const std::vector<std::string> lines = log.lines();
    // Stops on a wrong count, since the loop indexes both vectors together.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(cases[i].result, -1) << cases[i].function;
        EXPECT_EQ(lines[i], std::string("E 20 [deprecated_whlist] ") + cases[i].function + ": " + cases[i].message);
    }
    // The site holds the last log call, here the one from velmo_bwlist_clear_policy_zet.
    EXPECT_STREQ(velmo_test_last_log_site.file, "deprecated/velmo/velmo_bwlist");
    EXPECT_EQ(velmo_test_last_log_site.level, 3);
    EXPECT_EQ(velmo_test_last_log_site.source_id, 20);
}

TEST(OldRetired, KernelCommunicationDoesNothingAndConfigurationIsRefused)
{
    LogCapture log;
    // The six functions share one signature, so a single loop can call them through a pointer.
    for (int (*f)(void) : { velmo_netctl_communicate_with_kernel, velmo_ppro_communicate_with_kernel,
                            velmo_ppro_communicate_with_kernel_sm, velmo_ppro_communicate_with_kernel_zet,
                            velmo_pblk_communicate_with_kernel, velmo_pblk_communicate_with_kernel_zet })
        EXPECT_EQ(f(), 0);
    // Called with none, two and three arguments of different types; the answer does not depend on
    // them.
    EXPECT_EQ(velmo_conf_add(), -1);
    EXPECT_EQ(velmo_conf_set(), -1);
    EXPECT_EQ(velmo_conf_add("key", "value", 3), -1);
    EXPECT_EQ(velmo_conf_set(nullptr, 1), -1);
    // Unlike the black and white list calls, these log nothing.
    EXPECT_TRUE(log.lines().empty());
}

TEST(OldVersion, NullOutputIsRefusedWithoutReading)
{
    // Also when the version file is there: nothing is read.
    EXPECT_EQ(velmo_version_get(0, nullptr), -3);
}

TEST(OldFuncStatus, NumbersWithoutSubModuleAnswerMinusOneWithoutTheBus)
{
    // No bus is reachable from this test at all; a bus call would log.
    LogCapture log;
    // 11 is the sub-module that old number 10 stands for, but it is no old number itself and is
    // refused.
    for (int func : { 7, 8, 11, 12, -1, -100 }) {
        EXPECT_EQ(velmo_get_func_status(func), -1) << func;
        EXPECT_EQ(_get_func_status(func), -1) << func;
        EXPECT_EQ(velmo_set_func_status(func, 1), -1) << func;
    }
    // Number 9 can be read but not switched. Its read is left out here because it would go to the
    // bus.
    EXPECT_EQ(velmo_set_func_status(9, 1), -1);
    EXPECT_TRUE(log.lines().empty());
}
