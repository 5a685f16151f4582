// The client library without a daemon: argument refusals, the failed bus,
// the list parser, the free functions and the record text helpers. Runs with
// DBUS_SYSTEM_BUS_ADDRESS pointing at a socket that does not exist, so any
// call that reached for the bus would show as -600 and a log line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <glib.h>

#include <velmo/velmo_utils.h>

extern "C" {
#include "velmo_call.h"
// While this is non-zero, the wrapped calloc fails. Each test that sets it puts it back to 0
// straight after the call, or later allocations would fail too.
extern int velmo_test_fail_calloc;
}

#include "exec_calls.h"
#include "libutils_test_support.h"
#include "log_sites.h"

namespace {

// No socket exists here, so connecting fails at once and the tests cannot reach a real system bus.
const char kNoBus[] = "unix:path=/nonexistent/velmo-libutils-test-bus";
// The bytes ff and fe occur in no valid UTF-8 text, and D-Bus strings must be UTF-8.
const char kBadUtf8[] = "/usr/bin/\xff\xfe";

// GoogleTest builds a new fixture for each test, so each starts with an empty log file, and the
// address is set before the test body can ask for the bus.
class NoBus : public ::testing::Test
{
protected:
    void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1); }
    LogCapture log;
};

// Marker addresses for output pointers. They are compared but never dereferenced, and they differ
// from null, so a call that clears its output on failure is noticed as well.
velmo_exec_whitelist *const kUntouched = reinterpret_cast<velmo_exec_whitelist *>(0x1234);
char *const kUntouchedText = reinterpret_cast<char *>(0x1234);

// A refused getter call; its output must stay as it was.
struct GetterCase {
    // The function name expected in the log line.
    const char *func;
    // The argument text expected at the end of that line.
    const char *names;
    // Takes only the output address, so that the loop can pass in a marker; the bad argument is
    // fixed inside the lambda.
    std::function<int(velmo_exec_whitelist **)> call;
};

} // namespace

TEST_F(NoBus, EveryRefusedArgumentGives801AndOneLineWithoutTouchingTheBus)
{
    const char *good[] = { "/usr/bin/true", "/usr/bin/false" };
    const char *withNull[] = { "/usr/bin/true", nullptr };
    const char *withBadText[] = { "/usr/bin/true", kBadUtf8 };

    // The call under test runs while the arguments are evaluated, so its log line is already in
    // the file when the body starts. The comparison demands exactly one line, and clearing the log
    // afterwards keeps that true for the next call.
    auto expectRefused = [&](int rc, const std::string &tag, const std::string &func,
                             const std::string &names) {
        EXPECT_EQ(rc, -801) << func;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine(tag, func, names) }) << func;
        log.clear();
    };

    for (const auto &c : kExecTextCalls) {
        expectRefused(c.fn(nullptr), "exec", c.name, c.names);
        expectRefused(c.fn(kBadUtf8), "exec", c.name, c.names);
    }
    // Covers a missing list, a count of 0 and a bad second element. As the first element is good
    // in the last two cases, checking only the start of the list would not be enough.
    for (const auto &c : kExecListCalls) {
        expectRefused(c.fn(nullptr, 1), "exec", c.name, c.names);
        expectRefused(c.fn(good, 0), "exec", c.name, c.names);
        expectRefused(c.fn(withNull, 2), "exec", c.name, c.names);
        expectRefused(c.fn(withBadText, 2), "exec", c.name, c.names);
    }

    // Each case pairs one bad argument with a usable output pointer, so the refusal can only be
    // due to that argument. Status is refused at -1 and 4, file type at -1, 4 and 5.
    const std::vector<GetterCase> getters = {
        { "velmo_exec_get_whitelist_by_file", "file or whitelist",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file(nullptr, o); } },
        { "velmo_exec_get_whitelist_by_file", "file or whitelist",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file(kBadUtf8, o); } },
        { "velmo_exec_get_whitelist_by_key", "key or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_key(nullptr, o); } },
        { "velmo_exec_get_whitelist_by_key", "key or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_key(kBadUtf8, o); } },
        { "velmo_exec_get_whitelist_by_dir", "dir or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_dir(nullptr, o); } },
        { "velmo_exec_get_whitelist_by_pkg", "pkg or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_pkg(kBadUtf8, o); } },
        { "velmo_exec_get_whitelist_by_status", "status or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_status(-1, o); } },
        { "velmo_exec_get_whitelist_by_status", "status or whitelists",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_status(4, o); } },
        { "velmo_exec_get_whitelist_by_file_type", "file_type",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file_type(4, o); } },
        { "velmo_exec_get_whitelist_by_file_type", "file_type",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file_type(5, o); } },
        { "velmo_exec_get_whitelist_by_file_type", "file_type",
          [](velmo_exec_whitelist **o) { return velmo_exec_get_whitelist_by_file_type(-1, o); } },
    };
    for (const auto &g : getters) {
        // The marker is set afresh for each case, so a write by one getter cannot affect the next.
        velmo_exec_whitelist *out = kUntouched;
        expectRefused(g.call(&out), "exec", g.func, g.names);
        EXPECT_EQ(out, kUntouched) << g.func;
    }

    // A missing output pointer.
    expectRefused(velmo_exec_get_whitelist_by_file("/usr/bin/true", nullptr), "exec",
                  "velmo_exec_get_whitelist_by_file", "file or whitelist");
    expectRefused(velmo_exec_get_whitelist_by_key("", nullptr), "exec",
                  "velmo_exec_get_whitelist_by_key", "key or whitelists");
    expectRefused(velmo_exec_get_whitelist_by_dir("/usr", nullptr), "exec",
                  "velmo_exec_get_whitelist_by_dir", "dir or whitelists");
    expectRefused(velmo_exec_get_whitelist_by_pkg("bash", nullptr), "exec",
                  "velmo_exec_get_whitelist_by_pkg", "pkg or whitelists");
    expectRefused(velmo_exec_get_all_whitelist(nullptr), "exec", "velmo_exec_get_all_whitelist",
                  "whitelists");
    expectRefused(velmo_exec_get_whitelist_by_status(3, nullptr), "exec",
                  "velmo_exec_get_whitelist_by_status", "status or whitelists");
    // The text is fixed for each function and does not tell which argument was wrong: here it says
    // file_type although the output is what is missing.
    expectRefused(velmo_exec_get_whitelist_by_file_type(0, nullptr), "exec",
                  "velmo_exec_get_whitelist_by_file_type", "file_type");

    char *label = kUntouchedText;
    expectRefused(velmo_exec_get_file_xattr(nullptr, &label), "exec", "velmo_exec_get_file_xattr",
                  "path");
    EXPECT_EQ(label, kUntouchedText);
    // The text is path here too, although the path is good and the output pointer is null.
    expectRefused(velmo_exec_get_file_xattr("/usr/bin/true", nullptr), "exec",
                  "velmo_exec_get_file_xattr", "path");
}

TEST_F(NoBus, TheGenericCallRefusesMalformedNamesAndTakesTheParametersOver)
{
    const std::string func = "velmo_dbus_velmo_method";
    GVariant *untouched = reinterpret_cast<GVariant *>(0x1234);
    struct Case {
        const char *path, *interface, *method;
        // False replaces the parameter tuple with a bare int32, which cannot be the body of a
        // method call.
        bool tupleParams;
        const char *names;
    };
    // Each row breaks one thing. Besides the nulls, these are a path without its leading slash, an
    // interface with an empty element between two dots, a method name with a hyphen, which D-Bus
    // does not allow, and parameters that are not a tuple.
    const Case cases[] = {
        { nullptr, "com.tarun.velmo.exec", "addPolicyByFile", true, "path or interface or method" },
        { "/exec", nullptr, "addPolicyByFile", true, "path or interface or method" },
        { "/exec", "com.tarun.velmo.exec", nullptr, true, "path or interface or method" },
        { "exec", "com.tarun.velmo.exec", "addPolicyByFile", true, "path or interface or method" },
        { "/exec", "com..velmo", "addPolicyByFile", true, "path or interface or method" },
        { "/exec", "com.tarun.velmo.exec", "add-policy", true, "path or interface or method" },
        { "/exec", "com.tarun.velmo.exec", "addPolicyByFile", false, "parameters" },
    };
    for (const auto &c : cases) {
        GVariant *reply = untouched;
        // A floating value and an owned one are both taken over (leaks show under LSan).
        GVariant *params = c.tupleParams ? g_variant_new("(s)", "/usr/bin/true")
                                         : g_variant_ref_sink(g_variant_new_int32(1));
        // The call owns params even when it refuses, so the test must not unref or use them
        // afterwards.
        EXPECT_EQ(velmo_dbus_velmo_method(c.path, c.interface, c.method, params, &reply), -801);
        EXPECT_EQ(reply, untouched);
        EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine("dbus", func, c.names) });
        log.clear();
    }
    // The parameters are null as well, yet the line names only the reply.
    EXPECT_EQ(velmo_dbus_velmo_method("/exec", "com.tarun.velmo.exec", "getAllWhitelist", nullptr,
                                      nullptr),
              -801);
    EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine("dbus", func, "reply") });
}

TEST_F(NoBus, EveryCallWithoutABusGives600AndFollowsItsOutputRule)
{
    // These calls pass the argument checks and fail at the connection, hence -600 and not -801.
    // The expected text stops where the reason for the failure follows.
    expectEveryExecCallFails(log, -600,
                             "E 20 [dbus] velmo_dbus_velmo_method: Failed to create proxy: ");
}

namespace {

// The function of a library source file that holds `line`: the last function
// definition that begins at or before it.
std::string functionAt(const std::string &file, int line)
{
    std::ifstream in(std::string(VELMO_LIBUTILS_SOURCE_DIR) + "/" + file + ".c");
    // Matches only lines that start in column 0, so indented calls inside a body do not count. The
    // return type must stand on the same line before the velmo_ name, or the definition is not
    // found and the line is credited to the function above it.
    const std::regex definition(R"(^[A-Za-z_].*\b(velmo_\w+)\()");
    std::string name, text;
    // Counts from 1, as log lines do, and lets each later match replace the earlier one. If the
    // file cannot be read the name stays empty, which then fails the comparison in the test.
    for (int n = 1; n <= line && std::getline(in, text); ++n) {
        std::smatch m;
        if (std::regex_search(text, m, definition))
            name = m[1];
    }
    return name;
}

} // namespace

// Each line is logged at error level with source id 20, and the source file
// and line it names lie in the function that it names, also when a helper
// shared by the families writes it.
TEST_F(NoBus, EveryLogLineNamesAFileAndLineInsideItsOwnFunction)
{
    auto expectSite = [&](const std::string &file, const std::string &func) {
        // A reference to the global record, so every check has to come before the reset at the
        // end. Without that reset, a call that logged nothing would be judged by the record of the
        // call before it.
        const velmo_log_site &site = velmo_test_last_log_site;
        EXPECT_EQ(site.level, 3) << func;
        EXPECT_EQ(site.source_id, 20) << func;
        EXPECT_EQ(site.file, file) << func;
        // The recorded file name has neither directory nor extension; functionAt adds both.
        EXPECT_EQ(functionAt(file, site.line), func) << func << " at " << site.file << ":" << site.line;
        velmo_test_last_log_site = velmo_log_site{};
    };

    // The list pointer and the count of 1 are fine, so the null element is what gets refused.
    const char *none[] = { nullptr };
    for (const auto &c : kExecTextCalls) {
        c.fn(nullptr);
        expectSite("velmo_exec", c.name);
    }
    for (const auto &c : kExecListCalls) {
        c.fn(none, 1);
        expectSite("velmo_exec", c.name);
    }
    velmo_exec_get_whitelist_by_key(nullptr, nullptr);
    expectSite("velmo_exec", "velmo_exec_get_whitelist_by_key");
    velmo_exec_get_whitelist_by_status(4, nullptr);
    expectSite("velmo_exec", "velmo_exec_get_whitelist_by_status");
    velmo_exec_get_file_xattr(nullptr, nullptr);
    expectSite("velmo_exec", "velmo_exec_get_file_xattr");

    // Lines of the daemon call: a refusal and a bus that cannot be reached.
    GVariant *reply = nullptr;
    velmo_dbus_velmo_method(nullptr, nullptr, nullptr, nullptr, &reply);
    expectSite("velmo_dbus", "velmo_dbus_velmo_method");
    // The call needs only a non-null output address and fails at the bus before there is a list to
    // store, so reply serves as the slot. The line comes from the shared D-Bus function and not
    // from the getter, as the next check shows.
    velmo_exec_get_all_whitelist(reinterpret_cast<velmo_exec_whitelist **>(&reply));
    expectSite("velmo_dbus", "velmo_dbus_velmo_method");

    // A list that cannot be allocated.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sssiii)"));
    // At least one record is needed, because an empty list gives 0 and not an allocation failure.
    g_variant_builder_add(&b, "(sssiii)", "/usr/bin/a", "", "", 0, 0, 0);
    velmo_exec_whitelist *out = nullptr;
    velmo_test_fail_calloc = 1;
    // The @ in the format inserts a finished value, so the builder's array goes in as it is and
    // belongs to the tuple.
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(
                  g_variant_new("(i@a(sssiii))", 0, g_variant_builder_end(&b)), &out),
              -803);
    velmo_test_fail_calloc = 0;
    expectSite("velmo_exec", "velmo_exec_parse_dbus_result_to_whitelist_struct_arr");
}

namespace {

// Builds a reply of a code and a list of records. The result is floating, so the parser can take
// it over without an unref here. Each entry must hold at least two strings, path and hash.
GVariant *listReply(int code, const std::vector<std::vector<std::string>> &entries)
{
    GVariantBuilder b;
    // The full element type is given up front so that a list with no entries can still be built.
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sssiii)"));
    int i = 0;
    for (const auto &e : entries) {
        // The numbers differ between fields and between records, so a swapped field or a wrong
        // order shows. The second record, for example, gets 1, 11 and 21.
        g_variant_builder_add(&b, "(sssiii)", e[0].c_str(), e[1].c_str(), "", i, i + 10, i + 20);
        ++i;
    }
    return g_variant_new("(i@a(sssiii))", code, g_variant_builder_end(&b));
}

} // namespace

TEST_F(NoBus, TheListParserCopiesEveryRecordInOrderAndCountsThem)
{
    // The last hash is empty, to show that empty text is copied as a string and not dropped.
    const std::vector<std::vector<std::string>> three = {
        { "/usr/bin/a", "h1" }, { "/usr/bin/b", "h2" }, { "/usr/bin/c", "" }
    };
    // Whatever non-negative code the daemon gives, the result is the count.
    for (int code : { 0, 3, 17 }) {
        velmo_exec_whitelist *out = nullptr;
        // Stops on another count, because the loop below reads three records. With code 17 the
        // result is still 3.
        ASSERT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(listReply(code, three), &out), 3);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(out[i].fpath, three[i][0].c_str());
            EXPECT_STREQ(out[i].hash, three[i][1].c_str());
            // Empty text must come back as an empty string, not as null, so callers can read the
            // field without a check.
            ASSERT_NE(out[i].reserved, nullptr);
            EXPECT_STREQ(out[i].reserved, "");
            EXPECT_EQ(out[i].ftype, i);
            EXPECT_EQ(out[i].dtype, i + 10);
            EXPECT_EQ(out[i].status, i + 20);
        }
        // The count has to be the one the parser returned, since the array itself does not carry
        // its length.
        velmo_exec_free_whitelist_array(out, 3);
    }

    // An owned (non-floating) reply is taken over as well.
    velmo_exec_whitelist *out = nullptr;
    // Sinking leaves the test with one full reference, which the parser then consumes; owned must
    // not be used after the call.
    GVariant *owned = g_variant_ref_sink(listReply(0, three));
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(owned, &out), 3);
    velmo_exec_free_whitelist_array(out, 3);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NoBus, TheListParserHandsNothingOutOnEmptyFailedOrUnallocatableReplies)
{
    const std::vector<std::vector<std::string>> one = { { "/usr/bin/a", "h" } };
    velmo_exec_whitelist *out = kUntouched;

    // A negative code is returned as it is, and the record that came with it is ignored.
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(listReply(-4, one), &out), -4);
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(listReply(0, {}), &out), 0);
    // Checked once after both calls, as neither may write to the output.
    EXPECT_EQ(out, kUntouched);
    EXPECT_TRUE(log.lines().empty());

    velmo_test_fail_calloc = 1;
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(listReply(0, one), &out), -803);
    velmo_test_fail_calloc = 0;
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "E 20 [exec] velmo_exec_parse_dbus_result_to_whitelist_struct_arr: calloc memory error" });
    // Emptied here so that the count of 3 at the end covers only the refusals below.
    log.clear();

    // A missing output or a reply of another shape is refused; the reply is
    // released all the same.
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(listReply(0, one), nullptr), -801);
    // A tuple with a code but no list, so its type does not match what the parser needs.
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(g_variant_new("(i)", 1), &out), -801);
    EXPECT_EQ(velmo_exec_parse_dbus_result_to_whitelist_struct_arr(nullptr, &out), -801);
    EXPECT_EQ(out, kUntouched);
    // One line for each of the three refusals.
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(FreeFunctions, AcceptNullAndAnEmptyCount)
{
    velmo_exec_free_whitelist_struct(nullptr);
    // The count of 5 shows that the null check comes before any element is read.
    velmo_exec_free_whitelist_array(nullptr, 5);
    // With a count of 0 only the array goes (LeakSanitizer sees the rest).
    auto *array = static_cast<velmo_exec_whitelist *>(calloc(2, sizeof(velmo_exec_whitelist)));
    velmo_exec_free_whitelist_array(array, 0);
    // Each string is a separate heap copy because the call below frees all three and then the
    // record itself.
    auto *one = static_cast<velmo_exec_whitelist *>(calloc(1, sizeof(velmo_exec_whitelist)));
    one->fpath = strdup("/a");
    one->hash = strdup("");
    one->reserved = strdup("");
    velmo_exec_free_whitelist_struct(one);
}

TEST(RecordTextFields, AreReadAndWrittenOnlyWithinTheirArrays)
{
    // A field that fills its array without a NUL ends at the array's end.
    struct {
        // The four letters leave no room for a NUL, and the next array lies directly behind them.
        // Reading past the end would give abcdxyz, so the expected abcd shows that the size is
        // respected.
        char name[4];
        char after[4];
    } rec = { { 'a', 'b', 'c', 'd' }, { 'x', 'y', 'z', 0 } };
    GVariant *v = g_variant_ref_sink(velmo_text_field_value(rec.name, sizeof(rec.name)));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(g_variant_get_string(v, nullptr), "abcd");
    g_variant_unref(v);

    // c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. Invalid text gives null
    // and not a value that GVariant could not hold as a string.
    char bad[8] = "\xc3\x28";
    EXPECT_EQ(velmo_text_field_value(bad, sizeof(bad)), nullptr);
    EXPECT_EQ(velmo_text_field_value(nullptr, 8), nullptr);

    // Filled with letters and no NUL, so a missing terminator would show in the first comparison.
    char field[4] = { 'q', 'q', 'q', 'q' };
    // Three letters and the NUL fill the four bytes exactly.
    velmo_copy_text_field(field, sizeof(field), "abc");
    EXPECT_STREQ(field, "abc");
    // Four letters would need five bytes. The field is emptied and not cut to abc, so a shortened
    // name cannot pass for a real one.
    velmo_copy_text_field(field, sizeof(field), "abcd");
    EXPECT_STREQ(field, "");
    velmo_copy_text_field(field, sizeof(field), nullptr);
    EXPECT_STREQ(field, "");
}
