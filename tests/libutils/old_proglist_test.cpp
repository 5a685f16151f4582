// The older interface's process block and protection lists in-process, with
// no daemon: the path hash, and every path that fails before a call is made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <velmo/deprecated/velmo_error.h>
#include <velmo/deprecated/velmo_pblk.h>
#include <velmo/deprecated/velmo_ppro.h>

#include "libutils_test_support.h"
#include "log_sites.h"

// Countdown to the calloc that fails: 1 hits the next one, 2 lets one through first. It is back at
// 0 once the failure has happened.
extern "C" int velmo_test_fail_calloc;

namespace {

// Copies the digest so the malloc'd result can be freed here. A null result becomes "(null)",
// which matches no digest and avoids building a string from a null pointer.
std::string hashOf(const char *path)
{
    char *hash = velmo_pblk_get_path_hash(path);
    if (hash == nullptr)
        return "(null)";
    const std::string out(hash);
    free(hash);
    return out;
}

// Compares whole lines, not substrings, so a line that merely starts with the wanted text does not
// count.
bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines) {
        if (l == line)
            return true;
    }
    return false;
}

// The part shared by these log lines: the function name goes before it and the path after it. With
// an empty path the line ends at the trailing space.
const char kNoPathLine[] = ": faile to get absolute path: ";

} // namespace

TEST(OldPathHash, KnownDigests)
{
    // 5000 characters with the slash, well past the 4095 that count. Its digest must equal that of
    // its own 4095-character prefix, the last case.
    const std::string longPath = "/" + std::string(4999, 'x');
    const struct {
        std::string path;
        const char *digest;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "/usr/bin/bash", "82c0aad1330a0c428ee3f9b7ff0d5ba7e5238c550c58c17aa4ed27382902e002" },
        // Only the first 4095 characters count.
        { longPath, "2ebb2064b10faafb2851969c197069310616c52d1af14c07d808f5f210c32b0b" },
        { longPath.substr(0, 4095), "2ebb2064b10faafb2851969c197069310616c52d1af14c07d808f5f210c32b0b" },
    };
    // Failures print the path's length instead of its text, which could be 5000 characters long.
    for (const auto &c : cases) {
        char *hash = velmo_pblk_get_path_hash(c.path.c_str());
        ASSERT_NE(hash, nullptr) << c.path.size();
        EXPECT_STREQ(hash, c.digest) << c.path.size();
        // The digest is 64 hex digits at indexes 0 to 63, so the terminator belongs at 64.
        EXPECT_EQ(hash[64], '\0');
        free(hash);
        // A second call must give the same digest, so nothing may carry over from the first.
        EXPECT_EQ(hashOf(c.path.c_str()), c.digest) << "the same text again";
    }
    EXPECT_EQ(velmo_pblk_get_path_hash(nullptr), nullptr);
}

TEST(OldPathHash, AllocationFailures)
{
    LogCapture log;
    velmo_test_fail_calloc = 1; // the result
    EXPECT_EQ(velmo_pblk_get_path_hash("/usr/bin/bash"), nullptr);
    EXPECT_EQ(velmo_test_last_log_site.level, 3);
    EXPECT_STREQ(velmo_test_last_log_site.file, "deprecated/velmo/velmo_pblk");
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "E 20 [deprecated_pblk] velmo_pblk_get_path_hash: failed to malloc XML hash!");
    log.clear();
    // The first calloc, for the result, now succeeds and the second fails, so the function has to
    // give up with one allocation already made.
    velmo_test_fail_calloc = 2; // the working copy: no message
    EXPECT_EQ(velmo_pblk_get_path_hash("/usr/bin/bash"), nullptr);
    // Zero proves that the second calloc was reached; otherwise the null result could have come
    // from elsewhere and the countdown would leak into later tests.
    EXPECT_EQ(velmo_test_fail_calloc, 0);
    EXPECT_TRUE(log.lines().empty());
}

// A path that cannot be made absolute (NULL included) fails every change with
// -1 before any call, logged under the body that runs.
TEST(OldProgList, ChangesOfAnUnresolvablePath)
{
    // `name` is the function called and `body` the one expected in the log, so several names share
    // a body. `std::function` lets them all sit in one table.
    const struct {
        const char *name;
        std::function<int(const char *)> call;
        const char *tag;
        const char *body;
    } changes[] = {
        { "velmo_pblk_add", velmo_pblk_add, "deprecated_pblk", "velmo_pblk_add_internal" },
        { "velmo_pblk_add_zet", velmo_pblk_add_zet, "deprecated_pblk", "velmo_pblk_add_internal" },
        { "velmo_pblk_remove", velmo_pblk_remove, "deprecated_pblk", "velmo_pblk_remove_internal" },
        { "tarun_pblk_list_del", tarun_pblk_list_del, "deprecated_pblk", "velmo_pblk_remove_internal" },
        { "velmo_ppro_add", velmo_ppro_add, "deprecated_ppro", "velmo_ppro_add_internal" },
        { "velmo_ppro_add_zet", velmo_ppro_add_zet, "deprecated_ppro", "velmo_ppro_add_internal" },
        { "velmo_ppro_add_sm", velmo_ppro_add_sm, "deprecated_ppro", "velmo_ppro_add_internal" },
        { "velmo_ppro_remove", velmo_ppro_remove, "deprecated_ppro", "velmo_ppro_remove_internal" },
        { "velmo_ppro_remove_zet", velmo_ppro_remove_zet, "deprecated_ppro", "velmo_ppro_remove_internal" },
        { "velmo_ppro_remove_sm", velmo_ppro_remove_sm, "deprecated_ppro", "velmo_ppro_remove_internal" },
    };
    // "" names nothing; a file cannot hold a further part.
    const char *const paths[] = { nullptr, "", "/etc/passwd/x" };
    LogCapture log;
    for (const auto &c : changes) {
        for (const char *path : paths) {
            // Cleared before each call so that the comparison below proves this call logged
            // exactly one line.
            log.clear();
            EXPECT_EQ(c.call(path), -1) << c.name << " " << (path ? path : "NULL");
            // For `velmo_ppro_add_sm` and "/etc/passwd/x" this builds "E 20 [deprecated_ppro]
            // velmo_ppro_add_internal: faile to get absolute path: /etc/passwd/x". A null path
            // must be logged as "(null)".
            const std::string line = std::string("E 20 [") + c.tag + "] " + c.body + kNoPathLine +
                                     (path ? path : "(null)");
            EXPECT_EQ(log.lines(), std::vector<std::string>{ line }) << c.name;
            // Adding 11 skips "deprecated_", so the tag "deprecated_pblk" leaves "pblk" and the
            // expected file is "deprecated/velmo/velmo_pblk". A tag without that prefix would
            // break this.
            EXPECT_STREQ(velmo_test_last_log_site.file,
                         (std::string("deprecated/velmo/velmo_") + (c.tag + 11)).c_str());
        }
    }
}

TEST(OldProgList, NodeReadersOfAnUnresolvablePath)
{
    LogCapture log;
    // NULL: nothing to look up, nothing logged.
    EXPECT_EQ(velmo_pblk_read_node_with_path(nullptr), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path(nullptr), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path_sm(nullptr), nullptr);
    EXPECT_TRUE(log.lines().empty());

    // Unlike null, a path that is given but cannot be resolved is logged, one line for each of
    // these three calls.
    EXPECT_EQ(velmo_pblk_read_node_with_path("/etc/passwd/x"), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path("/etc/passwd/x"), nullptr);
    EXPECT_EQ(velmo_ppro_read_node_with_path_sm(""), nullptr);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(contains(lines, std::string("E 20 [deprecated_pblk] velmo_pblk_read_node_with_path") +
                                    kNoPathLine + "/etc/passwd/x"));
    EXPECT_TRUE(contains(lines, std::string("E 20 [deprecated_ppro] velmo_ppro_read_node_with_path_internal") +
                                    kNoPathLine + "/etc/passwd/x"));
    // The empty path adds nothing after the colon and space. As whole lines are compared, the
    // "/etc/passwd/x" line cannot satisfy this check.
    EXPECT_TRUE(contains(lines, std::string("E 20 [deprecated_ppro] velmo_ppro_read_node_with_path_internal") +
                                    kNoPathLine));
    // The three expected lines differ from each other, so a size of three rules out extra ones
    // without fixing their order.
    EXPECT_EQ(lines.size(), 3u);
}

// Only velmo_ppro_add records a last error, and only for a path that cannot
// be made absolute.
TEST(OldProgList, LastErrorOfAnUnresolvablePath)
{
    // Fetched once and read after every later call, so the test relies on the library updating
    // this same record in place.
    const velmo_error_record *rec = velmo_get_error();
    // Must outlive `cases`, which keeps a pointer into it. The record holds only the first 255 of
    // its 5000 characters.
    const std::string tooLong = "/" + std::string(4999, 'p');
    const struct {
        const char *path;
        std::string subject;
    } cases[] = {
        { "/etc/passwd/x", "/etc/passwd/x" },
        { nullptr, "" },
        { "", "" },
        { tooLong.c_str(), tooLong.substr(0, 255) },
    };
    for (const auto &c : cases) {
        // Reset for each case, since code and message are the same in all of them and a leftover
        // from the previous case would pass unnoticed.
        velmo_set_error(7, "before", "untouched");
        EXPECT_EQ(velmo_ppro_add_sm(c.path), -1);
        EXPECT_EQ(rec->code, -1011);
        EXPECT_EQ(rec->subject, c.subject);
        EXPECT_STREQ(rec->message, "faile to get absolute path");
    }

    // Seeded once for the four failing calls below: if one of them recorded an error, the 7 and
    // both texts would no longer be there.
    velmo_set_error(7, "before", "untouched");
    EXPECT_EQ(velmo_pblk_add("/etc/passwd/x"), -1);
    EXPECT_EQ(velmo_pblk_remove(nullptr), -1);
    EXPECT_EQ(velmo_ppro_remove("/etc/passwd/x"), -1);
    EXPECT_EQ(velmo_ppro_read_node_with_path("/etc/passwd/x"), nullptr);
    EXPECT_EQ(rec->code, 7);
    EXPECT_STREQ(rec->subject, "before");
    EXPECT_STREQ(rec->message, "untouched");
}

// The list readers write the count they are given; without one they fetch
// nothing and say so.
TEST(OldProgList, ListReadersWithoutCount)
{
    LogCapture log;
    EXPECT_EQ(velmo_pblk_read_all_data(nullptr), nullptr);
    EXPECT_EQ(velmo_ppro_read_all_data_sm(nullptr), nullptr);
    // Comparing the whole vector fixes both the number and the order of the lines. The split
    // literal in the second entry joins into one line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "E 20 [deprecated_pblk] velmo_pblk_read_all_data: Invalid parameter: count",
                               "E 20 [deprecated_ppro] velmo_ppro_read_all_data_with_file_internal: Invalid "
                               "parameter: count",
                           }));
}
