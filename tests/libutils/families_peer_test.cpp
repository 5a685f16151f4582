// The banned-program, kernel-module, block-list, file and process functions
// against the recording bus peer standing in for the daemon (the world runs
// it with the daemon stopped): what each export sends, and how it reads each
// kind of reply. Argument refusals need no bus at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <velmo/velmo_utils.h>

// A countdown for the replaced calloc: 1 makes the next allocation fail, 2 the one after it. Tests
// set it directly before the call under test, as allocations in between could use it up.
extern "C" int velmo_test_fail_calloc;

#include "daemon_peer.h"
#include "libutils_test_support.h"

using velmo_test::PeerCall;
using velmo_test::TestPeer;

namespace {

// Also passed with a count of 1, where just '/a' may arrive; this shows that the count and not the
// array's size decides what is sent.
const char *const kTwo[] = { "/a", "/b" };
// The null lies inside a count of 2, so a check of the array pointer alone would not find it.
const char *const kWithNull[] = { "/a", nullptr };
// The negative number has to reach the daemon unchanged, as the rows expecting [12, -3] show. With
// a count of 1, 12 is sent alone.
const int kPids[] = { 12, -3 };

// Every scalar export once, with what the daemon must receive.
const std::vector<SentCall> kScalars = {
    { "execban add", [] { return velmo_execban_add_policy_by_file("/x"); }, "/execban", "addPolicyByFile", "s", "('/x',)" },
    { "execban del", [] { return velmo_execban_del_policy_by_file("/x"); }, "/execban", "delPolicyByFile", "s", "('/x',)" },
    { "execban check", [] { return velmo_execban_check_file_in_policy("/x"); }, "/execban", "checkFileInPolicy", "s", "('/x',)" },
    { "kmod add file", [] { return velmo_kmod_add_policy_by_file("/m.ko"); }, "/kmod", "addPolicyByFile", "s", "('/m.ko',)" },
    { "kmod add name", [] { return velmo_kmod_add_policy_by_name("m"); }, "/kmod", "addPolicyByName", "s", "('m',)" },
    { "kmod del file", [] { return velmo_kmod_del_policy_by_file("/m.ko"); }, "/kmod", "delPolicyByFile", "s", "('/m.ko',)" },
    { "kmod del name", [] { return velmo_kmod_del_policy_by_name("m"); }, "/kmod", "delPolicyByName", "s", "('m',)" },
    { "kmod check file", [] { return velmo_kmod_check_file_in_policy("/m.ko"); }, "/kmod", "checkFileInPolicy", "s", "('/m.ko',)" },
    { "kmod check name", [] { return velmo_kmod_check_name_in_policy("m"); }, "/kmod", "checkNameInPolicy", "s", "('m',)" },
    { "kmod self add", [] { return velmo_kmod_add_self_protect_except_policy(2, "/d"); }, "/kmod", "addSelfProtectExceptPolicy", "is", "(2, '/d')" },
    { "kmod self del", [] { return velmo_kmod_del_self_protect_except_policy(3, "p"); }, "/kmod", "delSelfProtectExceptPolicy", "is", "(3, 'p')" },
    { "kmodbl add multi", [] { return velmo_kmodbl_add_policy_by_multi_file(kTwo, 2, 2); }, "/kmodbl", "addPolicyByMultiFile", "asi", "(['/a', '/b'], 2)" },
    { "kmodbl add", [] { return velmo_kmodbl_add_policy_by_file("/a", 1); }, "/kmodbl", "addPolicyByFile", "si", "('/a', 1)" },
    { "kmodbl del multi", [] { return velmo_kmodbl_del_policy_by_multi_name(kTwo, 2); }, "/kmodbl", "delPolicyByMultiName", "as", "(['/a', '/b'],)" },
    { "kmodbl del", [] { return velmo_kmodbl_del_policy_by_name("m"); }, "/kmodbl", "delPolicyByName", "s", "('m',)" },
    { "kmodbl update", [] { return velmo_kmodbl_update_policy_by_name("m", 2); }, "/kmodbl", "updatePolicyByName", "si", "('m', 2)" },
    { "kmodbl check", [] { return velmo_kmodbl_check_file_in_policy("/a"); }, "/kmodbl", "checkFileInPolicy", "s", "('/a',)" },
    { "file add multi file", [] { return velmo_file_add_policy_by_multi_file(kTwo, 2); }, "/file", "addPolicyByMultiFile", "as", "(['/a', '/b'],)" },
    { "file add file", [] { return velmo_file_add_policy_by_file("/a"); }, "/file", "addPolicyByFile", "s", "('/a',)" },
    { "file add multi dir", [] { return velmo_file_add_policy_by_multi_dir(kTwo, 1); }, "/file", "addPolicyByMultiDir", "as", "(['/a'],)" },
    { "file add dir", [] { return velmo_file_add_policy_by_dir("/d"); }, "/file", "addPolicyByDir", "s", "('/d',)" },
    { "file add multi pkg", [] { return velmo_file_add_policy_by_multi_pkg(kTwo, 2); }, "/file", "addPolicyByMultiPkg", "as", "(['/a', '/b'],)" },
    { "file add pkg", [] { return velmo_file_add_policy_by_pkg("p"); }, "/file", "addPolicyByPkg", "s", "('p',)" },
    { "file del multi file", [] { return velmo_file_del_policy_by_multi_file(kTwo, 2); }, "/file", "delPolicyByMultiFile", "as", "(['/a', '/b'],)" },
    { "file del file", [] { return velmo_file_del_policy_by_file("/a"); }, "/file", "delPolicyByFile", "s", "('/a',)" },
    { "file del multi dir", [] { return velmo_file_del_policy_by_multi_dir(kTwo, 2); }, "/file", "delPolicyByMultiDir", "as", "(['/a', '/b'],)" },
    { "file del dir", [] { return velmo_file_del_policy_by_dir("/d"); }, "/file", "delPolicyByDir", "s", "('/d',)" },
    { "file del multi pkg", [] { return velmo_file_del_policy_by_multi_pkg(kTwo, 2); }, "/file", "delPolicyByMultiPkg", "as", "(['/a', '/b'],)" },
    { "file del pkg", [] { return velmo_file_del_policy_by_pkg("p"); }, "/file", "delPolicyByPkg", "s", "('p',)" },
    { "file except add multi", [] { return velmo_file_add_except_policy_multi(1, "/a", 2, kTwo, 2); }, "/file", "addExceptPolicyMulti", "isias", "(1, '/a', 2, ['/a', '/b'])" },
    { "file except add", [] { return velmo_file_add_except_policy(2, "/d", 3, "p"); }, "/file", "addExceptPolicy", "isis", "(2, '/d', 3, 'p')" },
    { "file except del multi", [] { return velmo_file_del_except_policy_multi(3, "p", 1, kTwo, 1); }, "/file", "delExceptPolicyMulti", "isias", "(3, 'p', 1, ['/a'])" },
    { "file except del", [] { return velmo_file_del_except_policy(1, "/a", 1, "/b"); }, "/file", "delExceptPolicy", "isis", "(1, '/a', 1, '/b')" },
    { "file self add", [] { return velmo_file_add_self_protect_except_policy(1, "/a"); }, "/file", "addSelfProtectExceptPolicy", "is", "(1, '/a')" },
    { "file self del", [] { return velmo_file_del_self_protect_except_policy(3, "p"); }, "/file", "delSelfProtectExceptPolicy", "is", "(3, 'p')" },
    { "file check file", [] { return velmo_file_check_file_in_policy("/a"); }, "/file", "checkFileInPolicy", "s", "('/a',)" },
    { "file check dir", [] { return velmo_file_check_dir_in_policy("/d"); }, "/file", "checkDirInPolicy", "s", "('/d',)" },
    { "file check pkg", [] { return velmo_file_check_pkg_in_policy("p"); }, "/file", "checkPkgInPolicy", "s", "('p',)" },
    { "file check except", [] { return velmo_file_check_except_in_except_policy("/a", "/b"); }, "/file", "checkExceptInExceptPolicy", "ss", "('/a', '/b')" },
    { "file container add", [] { return velmo_file_add_container_policy_by_file("/a", 0); }, "/file", "addContainerPolicyByFile", "si", "('/a', 0)" },
    { "file container del", [] { return velmo_file_del_container_policy_by_file("/a"); }, "/file", "delContainerPolicyByFile", "s", "('/a',)" },
    { "proc add multi file", [] { return velmo_proc_add_policy_by_multi_file_and_type(kTwo, 2, 4); }, "/proc", "addPolicyByMultiFileAndType", "asi", "(['/a', '/b'], 4)" },
    { "proc add file", [] { return velmo_proc_add_policy_by_file_and_type("/a", 7); }, "/proc", "addPolicyByFileAndType", "si", "('/a', 7)" },
    { "proc add multi pid", [] { return velmo_proc_add_policy_by_multi_pid_and_type(kPids, 2, 2); }, "/proc", "addPolicyByMultiPidAndType", "aii", "([12, -3], 2)" },
    { "proc add pid", [] { return velmo_proc_add_policy_by_pid_and_type(-1, 7); }, "/proc", "addPolicyByPidAndType", "ii", "(-1, 7)" },
    { "proc old add multi file", [] { return velmo_proc_add_policy_by_multi_file(kTwo, 1); }, "/proc", "addPolicyByMultiFileAndType", "asi", "(['/a'], 1)" },
    { "proc old add file", [] { return velmo_proc_add_policy_by_file("/a"); }, "/proc", "addPolicyByFileAndType", "si", "('/a', 1)" },
    { "proc old add multi pid", [] { return velmo_proc_add_policy_by_multi_pid(kPids, 1); }, "/proc", "addPolicyByMultiPidAndType", "aii", "([12], 1)" },
    { "proc old add pid", [] { return velmo_proc_add_policy_by_pid(5); }, "/proc", "addPolicyByPidAndType", "ii", "(5, 1)" },
    { "proc update file", [] { return velmo_proc_update_policy_by_file_and_type("/a", 3); }, "/proc", "updatePolicyByFileAndType", "si", "('/a', 3)" },
    { "proc update pid", [] { return velmo_proc_update_policy_by_pid_and_type(9, 3); }, "/proc", "updatePolicyByPidAndType", "ii", "(9, 3)" },
    { "proc del multi file", [] { return velmo_proc_del_policy_by_multi_file(kTwo, 2); }, "/proc", "delPolicyByMultiFile", "as", "(['/a', '/b'],)" },
    { "proc del file", [] { return velmo_proc_del_policy_by_file("/a"); }, "/proc", "delPolicyByFile", "s", "('/a',)" },
    { "proc del multi pid", [] { return velmo_proc_del_policy_by_multi_pid(kPids, 2); }, "/proc", "delPolicyByMultiPid", "ai", "([12, -3],)" },
    { "proc del pid", [] { return velmo_proc_del_policy_by_pid(12); }, "/proc", "delPolicyByPid", "i", "(12,)" },
    { "proc except add multi file", [] { return velmo_proc_add_multi_except_policy_by_file("/a", 2, kTwo, 2); }, "/proc", "addMultiExceptPolicyByFile", "sias", "('/a', 2, ['/a', '/b'])" },
    { "proc except add file", [] { return velmo_proc_add_except_policy_by_file("/a", 1, "/b"); }, "/proc", "addExceptPolicyByFile", "sis", "('/a', 1, '/b')" },
    { "proc except add multi pid", [] { return velmo_proc_add_multi_except_policy_by_pid(12, 3, kTwo, 1); }, "/proc", "addMultiExceptPolicyByPid", "iias", "(12, 3, ['/a'])" },
    { "proc except add pid", [] { return velmo_proc_add_except_policy_by_pid(12, 1, "/b"); }, "/proc", "addExceptPolicyByPid", "iis", "(12, 1, '/b')" },
    { "proc except del multi file", [] { return velmo_proc_del_multi_except_policy_by_file("/a", 2, kTwo, 2); }, "/proc", "delMultiExceptPolicyByFile", "sias", "('/a', 2, ['/a', '/b'])" },
    { "proc except del file", [] { return velmo_proc_del_except_policy_by_file("/a", 1, "/b"); }, "/proc", "delExceptPolicyByFile", "sis", "('/a', 1, '/b')" },
    { "proc except del multi pid", [] { return velmo_proc_del_multi_except_policy_by_pid(12, 3, kTwo, 1); }, "/proc", "delMultiExceptPolicyByPid", "iias", "(12, 3, ['/a'])" },
    { "proc except del pid", [] { return velmo_proc_del_except_policy_by_pid(12, 1, "/b"); }, "/proc", "delExceptPolicyByPid", "iis", "(12, 1, '/b')" },
    { "proc self add", [] { return velmo_proc_add_self_protect_except_policy(2, "/d"); }, "/proc", "addSelfProtectExceptPolicy", "is", "(2, '/d')" },
    { "proc self del", [] { return velmo_proc_del_self_protect_except_policy(1, "/a"); }, "/proc", "delSelfProtectExceptPolicy", "is", "(1, '/a')" },
    { "proc check blacklist", [] { return velmo_proc_check_file_in_blacklist("/a"); }, "/proc", "checkFileInBlackList", "s", "('/a',)" },
    { "proc check policy", [] { return velmo_proc_check_file_in_policy("/a"); }, "/proc", "checkFileInPolicy", "s", "('/a',)" },
    { "proc check except", [] { return velmo_proc_check_in_except_policy("/a", "/b"); }, "/proc", "checkInExceptPolicy", "ss", "('/a', '/b')" },
};

// Each string is its own allocation and so is the array, so the strings go first: once the array
// is freed, their pointers can no longer be read. With n of 0 just the array is released.
void freeStrings(char **list, int n)
{
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
}

// Adds nothing to the shared suite, from which the tests take the peer and the log; it gives them
// a common name.
class FamiliesPeer : public DaemonPeerSuite
{
};

} // namespace

// A row holds a label, the call, the object path, the method, the D-Bus signature and the
// arguments as printed text. For example, "asi" with (['/a', '/b'], 2) is a list of strings
// followed by an int. The rows named "proc old" take no type from the caller and must arrive at
// the methods that have one, with type 1.
TEST_F(FamiliesPeer, EveryScalarSendsItsMethodAndArgumentsAndReturnsTheCode)
{
    expectEverySent(kScalars);
}

// A reply holds a code and a list, and families differ in when they read the list. With code 0 and
// three strings kmod returns 3, while file returns 0 for code 0 even though a string is present.
// When the list is read, the result is its length and not the daemon's code: (7, ['x', 'y']) gives
// 2.
TEST_F(FamiliesPeer, StringListsAreReadByEachFamilysCodeRule)
{
    // One scripted reply, the getter that reads it, and what the caller should see.
    struct Case {
        const char *what;
        const char *reply;
        std::function<int(char ***)> call;
        int result;
        // Kept apart from the result because a negative result is a code and not a length: the
        // reply with -4 hands out nothing.
        int strings; // handed out
    };
    // The row for proc has to stay last, since the check after the loop looks at the arguments of
    // the latest call. The three rows that hand out strings need differing lengths, because the
    // loop picks the expected first string by length.
    const std::vector<Case> cases = {
        // execban and kmod read the list for a code of 0 too.
        { "kmod code 0", "(0, ['a', 'b', 'c'])", [](char ***o) { return velmo_kmod_get_all_policy(o); }, 3, 3 },
        { "execban code 0 empty", "(0, @as [])", [](char ***o) { return velmo_execban_get_all_policy(o); }, 0, 0 },
        { "execban negative", "(-4, ['a'])", [](char ***o) { return velmo_execban_get_all_policy(o); }, -4, 0 },
        // file and proc only above 0.
        { "file code 0", "(0, ['a'])", [](char ***o) { return velmo_file_get_all_file_policy(o); }, 0, 0 },
        { "file positive", "(7, ['x', 'y'])", [](char ***o) { return velmo_file_get_all_dir_policy(o); }, 2, 2 },
        { "file positive empty", "(3, @as [])", [](char ***o) { return velmo_file_get_all_pkg_policy(o); }, 0, 0 },
        { "proc by type", "(1, ['/p'])", [](char ***o) { return velmo_proc_get_policy_by_type(2, o); }, 1, 1 },
    };
    for (const Case &c : cases) {
        // The stars let the reply match whichever object and method the getter calls, so one
        // script form serves all families. A new script is set for each row before its call.
        peer->setScript(std::string("reply * * * ") + c.reply + "\n");
        // An address that is not NULL, so that an output left alone can be told from one set to
        // NULL.
        char **out = reinterpret_cast<char **>(0x1234);
        EXPECT_EQ(c.call(&out), c.result) << c.what;
        // These getters leave the pointer as it was when there is nothing to hand out, for an
        // empty list as well as for a code that stops the reading. There is nothing to free then,
        // and freeing the marker address would crash.
        if (c.strings == 0) {
            EXPECT_EQ(out, reinterpret_cast<char **>(0x1234)) << c.what;
            continue;
        }
        // Stops here if nothing was handed out, since the next line reads through the pointer.
        ASSERT_NE(out, reinterpret_cast<char **>(0x1234)) << c.what;
        EXPECT_STREQ(out[0], c.strings == 3 ? "a" : (c.strings == 2 ? "x" : "/p")) << c.what;
        // The result serves as the number of strings to free, which holds because a successful
        // getter returns the length of the list.
        freeStrings(out, c.result);
    }
    // The latest call was the one by type, so this shows that the type 2 given by the caller
    // reached the daemon.
    EXPECT_EQ(daemonCalls(*peer).back().args, "(2,)");

    // The blacklist getter clears its output first.
    peer->setScript("reply * * * (0, @as [])\n");
    // The same empty reply left the pointer of the execban getter unchanged above; here it has to
    // become NULL, so callers cannot rely on one rule for all getters.
    char **paths = reinterpret_cast<char **>(0x1234);
    EXPECT_EQ(velmo_proc_get_all_blacklist(&paths), 0);
    EXPECT_EQ(paths, nullptr);
}

// The records hold their texts in arrays of fixed size, so text from the daemon that is too long
// has to be cut and still end in a zero byte. Covers records returned as an array and a record
// filled in for the caller.
TEST_F(FamiliesPeer, RecordsCutLongPathsToTheirFields)
{
    // Longer than the 4095 characters that fit beside the ending zero, so the copy is forced to
    // cut.
    const std::string longPath(5000, 'p');
    // The name field keeps 255 characters, so 45 of these 300 are dropped.
    const std::string longName(300, 'n');
    // Two rules answer getPolicyByName. The narrower one, for 'b', stands before the general one,
    // so that "b" gets a record and "none" falls through to the reply with code 0 and empty texts.
    peer->setScript("reply /kmodbl * getAllPolicy (2, [('" + longPath + "', '" + longName + "', 2), ('/b.ko', 'b', 1)])\n"
                    "reply /kmodbl * getPolicyByName ~'b' (1, ('/b.ko', 'b', 1))\n"
                    "reply /kmodbl * getPolicyByName (0, ('', '', 0))\n"
                    "reply /proc * getAllPolicy (2, [('" + longPath + "', 3), ('/q', 1)])\n");
    velmo_kmodbl_policy *bl = nullptr;
    ASSERT_EQ(velmo_kmodbl_get_all_policy(&bl), 2);
    // Comparing whole strings checks the length too: a missing zero byte would make the left side
    // run on into the fields behind it, and cutting one character early would leave it too short.
    EXPECT_EQ(std::string(bl[0].path), longPath.substr(0, 4095));
    EXPECT_EQ(std::string(bl[0].name), longName.substr(0, 255));
    EXPECT_EQ(bl[0].status, 2);
    // The short second record shows that the long texts of the first did not spill into its
    // neighbour.
    EXPECT_STREQ(bl[1].path, "/b.ko");
    // One free is enough, as the texts lie inside the records and are not allocations of their
    // own.
    free(bl);

    velmo_kmodbl_policy one;
    // Filled with a letter, so that the texts below can be right only if the call wrote them
    // together with their ending zero.
    memset(&one, 'z', sizeof(one));
    EXPECT_EQ(velmo_kmodbl_get_policy_name("b", &one), 1);
    EXPECT_STREQ(one.path, "/b.ko");
    EXPECT_STREQ(one.name, "b");
    EXPECT_EQ(one.status, 1);
    // The record still holds the values for "b". A code of 0 must overwrite them with the empty
    // texts of the reply, so a caller cannot take the old record for a match.
    EXPECT_EQ(velmo_kmodbl_get_policy_name("none", &one), 0);
    EXPECT_STREQ(one.path, "");
    EXPECT_STREQ(one.name, "");

    // Same limit for the path as above, but these records have a type and no name.
    velmo_proc_policy *pp = nullptr;
    ASSERT_EQ(velmo_proc_get_all_policy(&pp), 2);
    EXPECT_EQ(std::string(pp[0].path), longPath.substr(0, 4095));
    EXPECT_EQ(pp[0].type, 3);
    EXPECT_STREQ(pp[1].path, "/q");
    EXPECT_EQ(pp[1].type, 1);
    free(pp);
}

// Exception records own further memory: a resource and a list of strings each. This checks both
// the filled result and what remains visible to the caller when an allocation fails halfway.
TEST_F(FamiliesPeer, ExceptionListsAndTheirFailedAllocations)
{
    peer->setScript("reply * * getAllExceptPolicy (2, [('/a', ['/x', '/y', '/z']), ('/b', @as [])])\n");
    // Both getters have the same signature, which the braced list needs to find one type for its
    // elements. They have to read the same reply alike.
    for (auto get : { velmo_file_get_all_except_policy, velmo_proc_get_all_except_policy }) {
        velmo_except_data *ex = nullptr;
        ASSERT_EQ(get(&ex), 2);
        EXPECT_STREQ(ex[0].resource, "/a");
        ASSERT_EQ(ex[0].count, 3u);
        EXPECT_STREQ(ex[0].excepts[2], "/z");
        EXPECT_STREQ(ex[1].resource, "/b");
        // An empty list is given as a null pointer with a count of 0, so callers should go by the
        // count before they read the list.
        EXPECT_EQ(ex[1].excepts, nullptr);
        EXPECT_EQ(ex[1].count, 0u);
        // Releases the result of either getter, so the two families share one memory layout. The 2
        // is the number of records, not of exceptions.
        velmo_file_free_except_data_array(ex, 2);
    }

    // The record array, then the first exception list, cannot be allocated.
    const velmo_except_data *kUntouched = reinterpret_cast<velmo_except_data *>(0x1234);
    // On the first pass the countdown is 1 and the record array fails. On the second it is 2, so
    // the array succeeds and the list for '/a' fails, at a point where memory is already held.
    for (int nth = 0; nth < 2; ++nth) {
        velmo_except_data *fileOut = const_cast<velmo_except_data *>(kUntouched);
        velmo_except_data *procOut = const_cast<velmo_except_data *>(kUntouched);
        // Drops the two lines of the previous pass, so that the exact count below holds for each
        // pass.
        log.clear();
        velmo_test_fail_calloc = nth + 1;
        EXPECT_EQ(velmo_file_get_all_except_policy(&fileOut), -803);
        // Set again because the file getter has just used up the countdown; without this the proc
        // getter would succeed.
        velmo_test_fail_calloc = nth + 1;
        EXPECT_EQ(velmo_proc_get_all_except_policy(&procOut), -803);
        // Turns the failure off before the checks, so that allocations made later are not hit.
        velmo_test_fail_calloc = 0;
        // The two getters differ on purpose in this test: after the same failure a caller finds
        // NULL from one and its own old value from the other, so the returned -803 is what to go
        // by.
        EXPECT_EQ(fileOut, nullptr) << "the file getter clears its output";
        EXPECT_EQ(procOut, kUntouched) << "the proc getter leaves it";
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "E 20 [file] velmo_file_get_all_except_policy: calloc memory error");
        // The proc getter names the record whose list failed, here index 0, while the file getter
        // logs the same text for both failures.
        EXPECT_EQ(lines[1], nth == 0 ? "E 20 [proc] velmo_proc_get_all_except_policy: calloc memory error"
                                     : "E 20 [proc] velmo_proc_get_all_except_policy: index[0] except_resources calloc error");
    }
}

// Bad arguments have to be stopped inside the library: each call returns -801, logs one line
// naming the function and its arguments, and sends nothing. The values lie just outside the
// accepted ranges, such as 0 and 4 where types 1 to 3 are used elsewhere.
TEST_F(FamiliesPeer, ArgumentRefusalsSendNothing)
{
    // The first three fields build the expected log line. The function named there can differ from
    // the one called: the older proc calls without a type are reported under the name of the
    // function that takes one.
    struct Refused {
        const char *tag;
        const char *func;
        const char *names;
        std::function<int()> call;
    };
    // Gives the calls by type a usable output pointer, so that the type alone, 0 or 4, is the
    // reason for the refusal.
    char **strings = nullptr;
    velmo_except_data *ex = nullptr;
    // Left unfilled, as the call is refused for its null name; the address just has to be valid.
    velmo_kmodbl_policy policy;
    // Some rows break two rules at once to fix the order of the checks. With a null list and
    // status 5 the message names the list, and with a null name and status 3 it names the name.
    // The byte \xff is not valid UTF-8, so a text can be refused without being null.
    const std::vector<Refused> cases = {
        { "execban", "velmo_execban_add_policy_by_file", "file", [] { return velmo_execban_add_policy_by_file(nullptr); } },
        { "execban", "velmo_execban_get_all_policy", "files", [] { return velmo_execban_get_all_policy(nullptr); } },
        { "kmod", "velmo_kmod_add_policy_by_name", "name", [] { return velmo_kmod_add_policy_by_name("\xff"); } },
        { "kmod", "velmo_kmod_add_self_protect_except_policy", "e_type or e_resource", [] { return velmo_kmod_add_self_protect_except_policy(0, "/a"); } },
        { "kmod", "velmo_kmod_add_self_protect_except_policy", "e_type or e_resource", [] { return velmo_kmod_add_self_protect_except_policy(4, "/a"); } },
        { "kmod", "velmo_kmod_del_self_protect_except_policy", "e_type or e_resource", [] { return velmo_kmod_del_self_protect_except_policy(-1, "/a"); } },
        { "kmod", "velmo_kmod_get_all_policy", "names", [] { return velmo_kmod_get_all_policy(nullptr); } },
        // The first failing test names the message.
        { "kmodbl", "velmo_kmodbl_add_policy_by_multi_file", "files or count", [] { return velmo_kmodbl_add_policy_by_multi_file(nullptr, 2, 5); } },
        { "kmodbl", "velmo_kmodbl_add_policy_by_multi_file", "status", [] { return velmo_kmodbl_add_policy_by_multi_file(kTwo, 2, 0); } },
        { "kmodbl", "velmo_kmodbl_add_policy_by_multi_file", "files or count", [] { return velmo_kmodbl_add_policy_by_multi_file(kWithNull, 2, 1); } },
        { "kmodbl", "velmo_kmodbl_add_policy_by_file", "status", [] { return velmo_kmodbl_add_policy_by_file("/a", 3); } },
        { "kmodbl", "velmo_kmodbl_update_policy_by_name", "name", [] { return velmo_kmodbl_update_policy_by_name(nullptr, 3); } },
        { "kmodbl", "velmo_kmodbl_update_policy_by_name", "status", [] { return velmo_kmodbl_update_policy_by_name("m", 3); } },
        { "kmodbl", "velmo_kmodbl_del_policy_by_multi_name", "names or count", [] { return velmo_kmodbl_del_policy_by_multi_name(kTwo, 0); } },
        { "kmodbl", "velmo_kmodbl_get_all_policy", "policies", [] { return velmo_kmodbl_get_all_policy(nullptr); } },
        { "kmodbl", "velmo_kmodbl_get_policy_name", "name or policy", [&policy] { return velmo_kmodbl_get_policy_name(nullptr, &policy); } },
        { "file", "velmo_file_add_policy_by_multi_file", "files or count", [] { return velmo_file_add_policy_by_multi_file(kTwo, 0); } },
        { "file", "velmo_file_add_except_policy", "p_type or p_resource or e_type or e_resource", [] { return velmo_file_add_except_policy(0, "/a", 1, "/b"); } },
        { "file", "velmo_file_add_except_policy", "p_type or p_resource or e_type or e_resource", [] { return velmo_file_add_except_policy(4, "/a", 1, "/b"); } },
        { "file", "velmo_file_del_except_policy", "p_type or p_resource or e_type or e_resource", [] { return velmo_file_del_except_policy(1, "/a", -1, "/b"); } },
        { "file", "velmo_file_add_except_policy_multi", "p_type or p_resource or e_type or e_resources or count", [] { return velmo_file_add_except_policy_multi(1, "/a", 1, kTwo, 0); } },
        { "file", "velmo_file_add_container_policy_by_file", "file or protect_type", [] { return velmo_file_add_container_policy_by_file("/a", 3); } },
        { "file", "velmo_file_add_container_policy_by_file", "file or protect_type", [] { return velmo_file_add_container_policy_by_file("/a", -1); } },
        { "file", "velmo_file_get_all_dir_policy", "dirs", [] { return velmo_file_get_all_dir_policy(nullptr); } },
        { "file", "velmo_file_get_all_except_policy", "excepts", [] { return velmo_file_get_all_except_policy(nullptr); } },
        { "proc", "velmo_proc_add_policy_by_multi_pid_and_type", "pids or count", [] { return velmo_proc_add_policy_by_multi_pid_and_type(nullptr, 1, 1); } },
        { "proc", "velmo_proc_add_policy_by_multi_pid_and_type", "pids or count", [] { return velmo_proc_add_policy_by_multi_pid(kPids, 0); } },
        { "proc", "velmo_proc_add_policy_by_file_and_type", "file", [] { return velmo_proc_add_policy_by_file(nullptr); } },
        { "proc", "velmo_proc_del_multi_except_policy_by_pid", "e_type or e_resource or count", [] { return velmo_proc_del_multi_except_policy_by_pid(1, 1, kTwo, 0); } },
        { "proc", "velmo_proc_add_multi_except_policy_by_file", "file or e_type or e_resource or count", [] { return velmo_proc_add_multi_except_policy_by_file("/a", 4, kTwo, 2); } },
        { "proc", "velmo_proc_add_except_policy_by_pid", "e_type or e_resource", [] { return velmo_proc_add_except_policy_by_pid(1, 0, "/a"); } },
        { "proc", "velmo_proc_get_policy_by_type", "paths or proc_type", [&strings] { return velmo_proc_get_policy_by_type(0, &strings); } },
        { "proc", "velmo_proc_get_policy_by_type", "paths or proc_type", [&strings] { return velmo_proc_get_policy_by_type(4, &strings); } },
        { "proc", "velmo_proc_get_all_except_policy", "excepts", [] { return velmo_proc_get_all_except_policy(nullptr); } },
    };
    (void)ex;
    for (const Refused &r : cases) {
        // Cleared for each row, since the comparison below is with the whole log and not just its
        // last line.
        log.clear();
        EXPECT_EQ(r.call(), -801) << r.func << " " << r.names;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine(r.tag, r.func, r.names) }) << r.func;
    }
    // Checked once after all rows: a single call that slipped through to the peer would be found
    // here, even if it had returned the right code.
    EXPECT_TRUE(daemonCalls(*peer).empty());
}

// When no reply comes there is no code or list to read, so the outputs show just what each getter
// did before or after its call. All of them return -600.
TEST_F(FamiliesPeer, WithoutAnAnswerOutputsStayAsTheRulesSay)
{
    // With the peer stopped, the calls below find nobody to answer them.
    peer->stop();
    char **paths = reinterpret_cast<char **>(0x1234);
    EXPECT_EQ(velmo_proc_get_all_blacklist(&paths), -600);
    EXPECT_EQ(paths, nullptr);
    velmo_except_data *ex = reinterpret_cast<velmo_except_data *>(0x1234);
    EXPECT_EQ(velmo_proc_get_all_except_policy(&ex), -600);
    // This call has to come before the one for file. It leaves the marker in ex, and the next call
    // uses that same value to show that it clears its output.
    EXPECT_EQ(ex, reinterpret_cast<velmo_except_data *>(0x1234));
    EXPECT_EQ(velmo_file_get_all_except_policy(&ex), -600);
    EXPECT_EQ(ex, nullptr);
    velmo_kmodbl_policy policy;
    // Text that must survive: the record is written from a reply, so without one the caller's
    // content stays, unlike after the reply with code 0 for an unknown name.
    strcpy(policy.path, "kept");
    EXPECT_EQ(velmo_kmodbl_get_policy_name("m", &policy), -600);
    EXPECT_STREQ(policy.path, "kept");
    // Puts the peer back into the running state in which the test found it.
    ASSERT_TRUE(peer->start());
}

// A plain test without the suite, as releasing memory needs no peer. It fixes how the two
// functions differ for a count of 0 and that both accept a null array.
TEST(FreeFunctions, FileAndProcTwins)
{
    // A non-NULL array with a count of 0: the file twin releases it, the proc
    // twin leaves it (the leak checker of the sanitizer build sees the difference).
    velmo_file_free_except_data_array(static_cast<velmo_except_data *>(calloc(1, sizeof(velmo_except_data))), 0);
    // Zeroed memory gives a record with null pointers and a count of 0, so there is nothing inside
    // it to release.
    velmo_except_data *kept = static_cast<velmo_except_data *>(calloc(1, sizeof(velmo_except_data)));
    velmo_proc_free_except_data_array(kept, 0);
    // Still owned by the test after the proc call. If that function began to release arrays with a
    // count of 0, this line would free the memory twice.
    free(kept);
    // The count of 3 must not lead to a read through the null pointer, so the pointer has to be
    // checked before the records are walked.
    velmo_file_free_except_data_array(nullptr, 3);
    velmo_proc_free_except_data_array(nullptr, 3);
}
