// The scene plug-in manager stand-in, driven through the bridge: every policy
// family keeps what is added, the repeat and absent codes, status values,
// scripted faults, the journal and state that survives a reload.
#include "SceneStandin.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <random>
#include <regex>

#include <fstream>
#include <string>

namespace {

constexpr const char *P = "velmo_scene_plugin_";

// Adds the common prefix: "pblkctl_get_policy" becomes "velmo_scene_plugin_pblkctl_get_policy".
// The nolt_plugin_ functions do not carry it, so tests pass those names whole.
std::string fn(const char *suffix)
{
    return std::string(P) + suffix;
}

// Value of a call, or "code <n>".
std::string ask(NativeSecurity *bridge, const std::string &method, const char *params = nullptr)
{
    // Compares replies as text, so one expected string covers the value and its type. Null params
    // reach the manager as a call without parameters.
    return valueText(call(bridge, method.c_str(), params).get());
}

// Result code of a call (value form).
int run(NativeSecurity *bridge, const std::string &method, const char *params = nullptr)
{
    // A value that is not an int32 reads as 0 here. Calling a list function through run()
    // therefore shows that it succeeded, not what it returned.
    return readIntReply(call(bridge, method.c_str(), params).get());
}

// One row drives a whole add, read, repeat and remove cycle. The same expected text must be found
// after the add and be gone after the removal, so it has to be specific. A short one such as "4"
// would also match inside an error text like "code -1104".
struct Family {
    const char *name;
    const char *setupFn; // made first (may be null)
    const char *setupParams;
    const char *addFn;
    const char *addParams;
    const char *readFn;
    const char *readParams;
    const char *expected; // found in the read value after the add
    const char *removeFn;
    const char *removeParams;
};

// The rows run in order against one bridge and share its state. Some use the same read function,
// as the two protected module rows do, so their expected texts differ. The setup entry of the file
// exceptions row is not removed, which is why it uses '/etc/p' and not the '/etc/f' of the
// protected files row. In the module-by-file row 'usb-storage.ko.xz' is read back as
// 'usb_storage': the suffixes go and the hyphen becomes an underscore.
const Family kFamilies[] = {
    {"exec whitelist", nullptr, nullptr, "exectl_wlist_multi_add", "{'param1': <['/opt/w/a']>}",
     "exectl_wlist_load_all", nullptr, "'fpath': <'/opt/w/a'>", "exectl_wlist_multi_delete",
     "{'param1': <['/opt/w/a']>}"},
    {"banned programs", nullptr, nullptr, "pblkctl_add_by_path", "{'param1': <'/usr/bin/b'>}",
     "pblkctl_get_policy", nullptr, "'/usr/bin/b'", "pblkctl_remove_by_path", "{'param1': <'/usr/bin/b'>}"},
    {"protected modules by name", nullptr, nullptr, "kmodctl_add_by_name", "{'param1': <'vfat'>}",
     "kmodctl_get_policy", nullptr, "'vfat'", "kmodctl_remove_by_name", "{'param1': <'vfat'>}"},
    {"protected modules by file", nullptr, nullptr, "kmodctl_add_by_path",
     "{'param1': <'/lib/modules/x/usb-storage.ko.xz'>}", "kmodctl_get_policy", nullptr, "'usb_storage'",
     "kmodctl_remove_by_path", "{'param1': <'/lib/modules/x/usb-storage.ko.xz'>}"},
    {"module self-protection exceptions", nullptr, nullptr, "kmodctl_self_protect_exception_add",
     "{'param1': <3>, 'param2': <'pkg'>}", "kmodctl_self_protect_exception_get_policy", nullptr,
     "'resource': <'pkg'>", "kmodctl_self_protect_exception_remove", "{'param1': <3>, 'param2': <'pkg'>}"},
    {"module block list", nullptr, nullptr, "kmodblk_multi_add_by_name", "{'param1': <['m1', 'm2']>}",
     "kmodblk_get_policy", nullptr, "['m1', 'm2']", "kmodblk_multi_remove_by_name",
     "{'param1': <['m1', 'm2']>}"},
    {"protected files", nullptr, nullptr, "filectl_add_by_path", "{'param1': <'/etc/f'>}",
     "filectl_get_policy", nullptr, "'/etc/f'", "filectl_remove_by_path", "{'param1': <'/etc/f'>}"},
    {"protected packages", nullptr, nullptr, "filectl_multi_add_by_pkg", "{'param1': <['bash']>}",
     "filectl_get_pkg_policy", nullptr, "'bash'", "filectl_multi_remove_by_pkg", "{'param1': <['bash']>}"},
    {"file exceptions", "filectl_add_by_path", "{'param1': <'/etc/p'>}", "filectl_exception_add",
     "{'param1': <1>, 'param2': <'/etc/p'>, 'param3': <1>, 'param4': <'/usr/bin/e'>}",
     "filectl_exception_get_policy", nullptr, "'e_resource': <['/usr/bin/e']>", "filectl_exception_remove",
     "{'param1': <1>, 'param2': <'/etc/p'>, 'param3': <1>, 'param4': <'/usr/bin/e'>}"},
    {"file self-protection exceptions", nullptr, nullptr, "filectl_self_protect_exception_add",
     "{'param1': <1>, 'param2': <'/usr/bin/s'>}", "filectl_self_protect_exception_get_policy", nullptr,
     "'/usr/bin/s'", "filectl_self_protect_exception_remove", "{'param1': <1>, 'param2': <'/usr/bin/s'>}"},
    {"file container policies", nullptr, nullptr, "filectl_add_container_policy_by_path",
     "{'param1': <'/srv/c'>, 'param2': <2>}", "filectl_get_container_policy", nullptr, "'type': <2>",
     "filectl_remove_container_policy_by_path", "{'param1': <'/srv/c'>}"},
    {"protected processes", nullptr, nullptr, "taskctl_add_by_path",
     "{'param1': <3>, 'param2': <'/usr/sbin/t'>}", "taskctl_get_all_policy", nullptr,
     "'task_path': <'/usr/sbin/t'>, 'task_type': <3>", "taskctl_remove_by_path", "{'param1': <'/usr/sbin/t'>}"},
    {"process exceptions", nullptr, nullptr, "taskctl_exception_multi_add",
     "{'param1': <1>, 'param2': <'/usr/sbin/t'>, 'param3': <1>, 'param4': <['/bin/kill']>}",
     "taskctl_exception_get_policy", nullptr, "'p_resource': <'/usr/sbin/t'>",
     "taskctl_exception_multi_remove",
     "{'param1': <1>, 'param2': <'/usr/sbin/t'>, 'param3': <1>, 'param4': <['/bin/kill']>}"},
    {"process self-protection exceptions", nullptr, nullptr, "taskctl_self_protect_exception_add",
     "{'param1': <3>, 'param2': <'openssh'>}", "taskctl_self_protect_exception_get_policy", nullptr,
     "'openssh'", "taskctl_self_protect_exception_remove", "{'param1': <3>, 'param2': <'openssh'>}"},
    {"protected users", nullptr, nullptr, "boxctl_add_user_protect", "{'param1': <'alice'>}",
     "boxctl_is_user_protected", "{'param1': <'alice'>}", "1", "boxctl_remove_user_protect",
     "{'param1': <'alice'>}"},
    {"box attributes", nullptr, nullptr, "boxctl_set_attr",
     "{'param1': <'alice'>, 'param2': <'b1'>, 'param3': <4>}", "boxctl_get_attr",
     "{'param1': <'alice'>, 'param2': <'b1'>}", "4", "boxctl_remove_box", "{'param1': <'alice'>, 'param2': <'b1'>}"},
    {"device type policies", nullptr, nullptr, "devctl_add_by_type",
     "{'param1': <[{'devctl_type': <2>, 'sub_type': <8>, 'perm': <2>}]>, 'param2': <1>}", "devctl_get_by_type",
     "{'param1': <2>}", "'sub_type': <8>", "devctl_remove_by_type",
     "{'param1': <[{'devctl_type': <2>, 'sub_type': <8>, 'perm': <2>}]>, 'param2': <1>}"},
    {"device pvid policies", nullptr, nullptr, "devctl_add_by_pvid",
     "{'param1': <[{'usb_type': <8>, 'pid': <uint32 4660>, 'vid': <uint32 22136>, 'serial': <'S1'>, "
     "'perm': <5>, 'name': <'(null)'>}]>, 'param2': <1>}",
     "devctl_get_all_pvid", nullptr, "'serial': <'S1'>", "devctl_remove_by_pvid",
     "{'param1': <[{'usb_type': <8>, 'pid': <uint32 4660>, 'vid': <uint32 22136>, 'serial': <'S1'>, "
     "'perm': <5>, 'name': <'(null)'>}]>, 'param2': <1>}"},
    {"network-card policies", nullptr, nullptr, "devctl_add_by_netcard_name",
     "{'param1': <[{'netcard_type': <1>, 'name': <'eth0'>}]>, 'param2': <1>}", "devctl_get_netcard", nullptr,
     "'eth0'", "devctl_remove_by_netcard_name",
     "{'param1': <[{'netcard_type': <1>, 'name': <'eth0'>}]>, 'param2': <1>}"},
    {"network programs", nullptr, nullptr, "netctl_add_by_path", "{'param1': <'/usr/bin/curl'>}",
     "netctl_get_policy", nullptr, "'/usr/bin/curl'", "netctl_remove_by_path", "{'param1': <'/usr/bin/curl'>}"},
    {"network packages", nullptr, nullptr, "netctl_multi_add_by_package", "{'param1': <['wget']>}",
     "netctl_get_pkg_policy", nullptr, "'wget'", "netctl_multi_remove_by_package", "{'param1': <['wget']>}"},
    {"network container policies", nullptr, nullptr, "netctl_add_container_policy_by_path",
     "{'param1': <'/srv/n'>}", "netctl_get_container_policy", nullptr, "'/srv/n'",
     "netctl_remove_container_policy_by_path", "{'param1': <'/srv/n'>}"},
};

class SceneStandinTest : public ::testing::Test
{
protected:
    SceneTempDir temp;
    std::unique_ptr<NativeSecurityScene> bridge = loadStandin();

    void reload()
    {
        // The old bridge is let go first. With the assignment alone, loadStandin() would run while
        // the old bridge still existed, and the two would overlap on the same state directory.
        bridge.reset();
        bridge = loadStandin();
    }
};

TEST_F(SceneStandinTest, EveryFamilyAddsReadsRepeatsAndRemoves)
{
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        if (f.setupFn) {
            // A setup that fails ends the test here, since the add depends on it: a file exception
            // is refused with SCENE_NOT_PRESENT while its file is not listed.
            ASSERT_GE(run(bridge.get(), fn(f.setupFn), f.setupParams), 0);
        }
        // Success is tested as "not negative" because the functions differ in what they return: a
        // whitelist batch gives the number of entries added, while pblkctl_add_by_path gives 0.
        EXPECT_GE(run(bridge.get(), fn(f.addFn), f.addParams), 0);
        EXPECT_NE(ask(bridge.get(), fn(f.readFn), f.readParams).find(f.expected), std::string::npos)
            << ask(bridge.get(), fn(f.readFn), f.readParams);
        // The identical add must be reported as a repeat and leave a single entry. If it had
        // stored a second one, the text could still be found after the one removal below.
        EXPECT_EQ(run(bridge.get(), fn(f.addFn), f.addParams), SCENE_ALREADY_PRESENT);
        EXPECT_GE(run(bridge.get(), fn(f.removeFn), f.removeParams), 0);
        EXPECT_EQ(ask(bridge.get(), fn(f.readFn), f.readParams).find(f.expected), std::string::npos);
        // The second removal finds nothing. It also confirms that the first one removed the entry
        // itself, and not just its appearance in the read.
        EXPECT_EQ(run(bridge.get(), fn(f.removeFn), f.removeParams), SCENE_NOT_PRESENT);
    }
}

TEST_F(SceneStandinTest, StateSurvivesReload)
{
    // Nothing is removed in this loop, so the state of all the families is stored together before
    // the reload. The check after it would also catch one family overwriting another's records.
    for (const Family &f : kFamilies) {
        if (f.setupFn) {
            ASSERT_GE(run(bridge.get(), fn(f.setupFn), f.setupParams), 0);
        }
        ASSERT_GE(run(bridge.get(), fn(f.addFn), f.addParams), 0) << f.name;
    }
    // A status is a single value and not a list entry, so it is added to what the reload has to
    // bring back.
    EXPECT_EQ(run(bridge.get(), fn("exectl_set_status"), "{'param1': <1>}"), 0);
    reload();
    for (const Family &f : kFamilies) {
        EXPECT_NE(ask(bridge.get(), fn(f.readFn), f.readParams).find(f.expected), std::string::npos) << f.name;
    }
    EXPECT_EQ(ask(bridge.get(), fn("exectl_get_status")), "1");

    struct stat st;
    ASSERT_EQ(stat(temp.dir().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. What is left must give access to
    // the owner alone: 0700 for the directory and 0600 for the log.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((temp.dir() + "/state.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SceneStandinTest, ManyChangesAndATornLogAreKept)
{
    // Enough single changes to fold the log into the snapshot, then more.
    for (int i = 0; i < 1100; ++i) {
        // Each path is new, so the adds must return 0; a repeat would give SCENE_ALREADY_PRESENT
        // and stop the test.
        const std::string params = "{'param1': <'/bin/p" + std::to_string(i) + "'>}";
        ASSERT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), params.c_str()), 0);
    }
    // Removes the even numbers, 0 to 1098, which is 550 entries. The odd ones stay, from p1 to
    // p1099, and those are the count and the two ends checked below.
    for (int i = 0; i < 1100; i += 2) {
        const std::string params = "{'param1': <'/bin/p" + std::to_string(i) + "'>}";
        ASSERT_EQ(run(bridge.get(), fn("pblkctl_remove_by_path"), params.c_str()), 0);
    }
    // The bridge has to be gone before the log is changed from outside, so that the damage is met
    // when the log is next loaded.
    bridge.reset();
    // A crash in the middle of an append leaves a partial record behind.
    std::ofstream(temp.dir() + "/state.log", std::ios::app).write("\x40\x00\x00\x00partial", 11);
    // The write above gives its length, 11, because the bytes contain zeros that would end a plain
    // C string early. The temporary stream is closed at the end of its statement, so the bytes are
    // in the file before this load.
    bridge = loadStandin();
    QStringList list;
    EXPECT_EQ(readStringListReply(call(bridge.get(), (std::string(P) + "pblkctl_get_policy").c_str(), nullptr).get(),
                                  list),
              550);
    // The first and last entries show that the order of adding survives both the removals and the
    // reload.
    EXPECT_EQ(list.first(), QStringLiteral("/bin/p1"));
    EXPECT_EQ(list.last(), QStringLiteral("/bin/p1099"));
    // A repeat is still recognised after the damaged tail, so the reload restored what the add
    // checks against as well as the list it prints.
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/p1099'>}"), SCENE_ALREADY_PRESENT);
}

// A batch is stored whole or not at all: whatever point of its log write a
// crash (a kill in the middle of a large write) cuts it at, a restart finds
// the batches before it whole and nothing of it.
TEST_F(SceneStandinTest, BatchCutAnywhereInTheLogIsDroppedWhole)
{
    // Large enough for one batch to take up many bytes of the log, which gives the random cuts
    // below a wide range to fall in.
    constexpr int kBatch = 3000;
    // Builds one parameter text such as {'param1': <['/opt/first/f0', '/opt/first/f1']>}, with
    // kBatch paths in it. The batch name is part of each path so that counts() can tell afterwards
    // where an entry came from.
    auto batch = [](const char *name) {
        std::string params = "{'param1': <[";
        for (int i = 0; i < kBatch; ++i)
            params += std::string(i ? ", '" : "'") + "/opt/" + name + "/f" + std::to_string(i) + "'";
        return params + "]>}";
    };
    // Counts the whitelist entries by the batch name in their path. The pattern accepts lower-case
    // letters alone as a name, so a batch called "b2" would not be counted. A batch with no
    // entries has no key in the map, rather than a zero.
    auto counts = [&]() {
        std::map<std::string, int> perBatch;
        const std::string all = ask(bridge.get(), fn("exectl_wlist_load_all"));
        static const std::regex fpath("'fpath': <'/opt/([a-z]+)/f\\d+'>");
        for (auto it = std::sregex_iterator(all.begin(), all.end(), fpath); it != std::sregex_iterator(); ++it)
            perBatch[(*it)[1]]++;
        return perBatch;
    };
    const std::string log = temp.dir() + "/state.log";
    ASSERT_GE(run(bridge.get(), fn("exectl_wlist_multi_add"), batch("first").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The log size after the first batch marks where the second one begins, and the size after the
    // second marks where it ends. Cuts between the two fall inside the second batch.
    const off_t firstEnd = st.st_size;
    ASSERT_GE(run(bridge.get(), fn("exectl_wlist_multi_add"), batch("second").c_str()), 0);
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    const off_t secondEnd = st.st_size;
    // The cut range is meaningful just as long as the second batch was appended to the log. Had
    // the log been folded into the snapshot in between, the size would not have grown this way.
    ASSERT_GT(secondEnd, firstEnd);
    bridge.reset();
    std::ifstream in(log, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The fixed seed makes a failing cut come back on the next run; the messages below also print
    // its position.
    std::mt19937 random(4242);
    // Both ends are moved in by one. A cut at firstEnd would hold nothing of the second batch, and
    // a cut at secondEnd would hold all of it.
    std::uniform_int_distribution<off_t> cutAt(firstEnd + 1, secondEnd - 1);
    for (int round = 0; round < 8; ++round) {
        // The first round uses a chosen cut, four bytes into the second batch, because random
        // positions in such a wide range would hardly ever land so near its start.
        const off_t cut = round == 0 ? firstEnd + 4 : cutAt(random);
        // Each round writes its prefix from the copy in memory, not from the file, because the
        // load in the round before may have changed the log.
        std::ofstream(log, std::ios::binary | std::ios::trunc).write(whole.data(), cut);
        bridge = loadStandin();
        const auto perBatch = counts();
        EXPECT_EQ(perBatch.count("second"), 0u) << "cut at " << cut;
        // at() throws for a missing key, so count() is asked first. A lost first batch then shows
        // as 0 against 3000 and not as an exception.
        EXPECT_EQ(perBatch.count("first") ? perBatch.at("first") : 0, kBatch) << "cut at " << cut;
        // Released before the next round replaces the log, for the same reason as the reset above
        // the loop.
        bridge.reset();
    }
    // The whole log gives both.
    std::ofstream(log, std::ios::binary | std::ios::trunc).write(whole.data(), whole.size());
    bridge = loadStandin();
    // The counterpart to the cuts: with the log complete, the same reader finds both batches.
    // Without it, the rounds would also pass if the second batch could not be restored at all.
    EXPECT_EQ(counts(), (std::map<std::string, int>{{"first", kBatch}, {"second", kBatch}}));
}

TEST_F(SceneStandinTest, FrameworkSubModulesAndContainers)
{
    EXPECT_EQ(ask(bridge.get(), "nolt_plugin_get_current_status"), "2");
    // The second parameter says how far the change reaches. With 2 the current status becomes 4
    // and the configured one stays at 2; with 1, as in the next set call, the configured one
    // follows to 0.
    EXPECT_EQ(run(bridge.get(), "nolt_plugin_set_current_status", "{'param1': <4>, 'param2': <2>}"), 0);
    EXPECT_EQ(ask(bridge.get(), "nolt_plugin_get_current_status"), "4");
    EXPECT_EQ(ask(bridge.get(), "nolt_plugin_get_conf_status"), "2"); // 2: running system only
    EXPECT_EQ(run(bridge.get(), "nolt_plugin_set_current_status", "{'param1': <0>, 'param2': <1>}"), 0);
    EXPECT_EQ(ask(bridge.get(), "nolt_plugin_get_conf_status"), "0");
    // Sets the configured status directly, the other way to reach it besides the 1 form above.
    EXPECT_EQ(run(bridge.get(), "nolt_plugin_set_conf_status", "{'param1': <2>}"), 0);
    EXPECT_EQ(ask(bridge.get(), "nolt_plugin_get_conf_status"), "2");

    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_status")), "0");
    EXPECT_EQ(run(bridge.get(), fn("admctl_set_status"), "{'param1': <1>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_status")), "1");
    // Setting a sub-module's status also changes its configured value. The next line checks that
    // another sub-module, devctl, still has its starting 0.
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_status_from_conf")), "1");
    EXPECT_EQ(ask(bridge.get(), fn("devctl_get_status")), "0");
    EXPECT_EQ(run(bridge.get(), fn("exectl_set_temporaryctl_strategy"), "{'param1': <2>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("exectl_get_temporaryctl_strategy")), "2");
    // This name gets -1002, the same code as "no_such_function" in the fault test: there is no
    // configured counterpart of the temporary strategy.
    EXPECT_EQ(ask(bridge.get(), fn("exectl_get_temporaryctl_strategy_from_conf")), "code -1002");
    // A required parameter that is missing is an inner failure of -1, which maps to -1101. The
    // status set above is not touched.
    EXPECT_EQ(ask(bridge.get(), fn("admctl_set_status")), "code -1101"); // no parameter

    // A container that has not been set up before reads as 0 and not as an error, so callers need
    // not create it first.
    EXPECT_EQ(ask(bridge.get(), fn("container_get_status"), "{'param1': <'c1'>}"), "0");
    EXPECT_EQ(run(bridge.get(), fn("container_set_status"), "{'param1': <'c1'>, 'param2': <2>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("container_get_status"), "{'param1': <'c1'>}"), "2");
    EXPECT_EQ(run(bridge.get(), fn("container_set_module_status"), "{'param1': <'c1'>, 'param2': <1>, 'param3': <1>}"),
              0);
    // Module status is kept per container and module number: setting module 1 of 'c1' leaves its
    // module 0 at 0.
    EXPECT_EQ(ask(bridge.get(), fn("container_get_module_status"), "{'param1': <'c1'>, 'param2': <1>}"), "1");
    EXPECT_EQ(ask(bridge.get(), fn("container_get_module_status"), "{'param1': <'c1'>, 'param2': <0>}"), "0");

    EXPECT_EQ(run(bridge.get(), fn("devctl_set_usb_group_perm"), "{'param1': <6>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("devctl_get_usb_group_perm")), "6");
}

TEST_F(SceneStandinTest, WhitelistEntriesAndLabels)
{
    // A real file is needed here, since the entry carries a hash of the file's contents. Changing
    // the text written below means changing the expected hash too.
    const std::string script = temp.dir() + "/run.sh";
    std::ofstream(script) << "#!/bin/sh\necho hi\n";
    const std::string add = "{'param1': <['" + script + "', '" + script + "', '/opt/w/x', '/opt/wx']>}";
    // Four paths are passed but the script appears twice. The repeat inside one batch is skipped
    // without failing it, and the result counts the three entries stored.
    EXPECT_EQ(run(bridge.get(), fn("exectl_wlist_multi_add"), add.c_str()), 3);
    const std::string byPath = "{'param1': <'" + script + "'>}";
    const std::string entry = ask(bridge.get(), fn("exectl_wlist_load_by_path"), byPath.c_str());
    // sha256 of the script text
    EXPECT_NE(entry.find("'hash': <'299001868fb8c02fd431c336c6d058f5558c5dff5b5af5e6fe04b870a6a9cbba'>"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("'ftype': <2>"), std::string::npos) << entry;
    // A path that is not listed is a successful call with no value, which prints as empty text. It
    // is not SCENE_NOT_PRESENT, so callers have to test for the missing value.
    EXPECT_EQ(ask(bridge.get(), fn("exectl_wlist_load_by_path"), "{'param1': <'/opt/none'>}"), "");

    QStringList paths;
    // Loading by directory matches whole path parts: '/opt/w' takes in '/opt/w/x' but not
    // '/opt/wx', which merely begins with the same letters.
    EXPECT_EQ(readRecordListReply(call(bridge.get(), (std::string(P) + "exectl_wlist_load").c_str(),
                                       "{'param1': <'/opt/w'>}")
                                      .get(),
                                  [&](GVariant *dict) {
                                      QString p;
                                      // The comma expression appends the path and then yields
                                      // true, so the callback reports success for a record whose
                                      // 'fpath' could be read.
                                      return sceneLookupString(dict, "fpath", p) && (paths << p, true);
                                  }),
              1);
    EXPECT_EQ(paths, QStringList{QStringLiteral("/opt/w/x")});
    // An update counts the listed paths and passes over the others, so one of two gives 1. If none
    // is listed, as on the next line, the result is SCENE_NOT_PRESENT instead of 0.
    EXPECT_EQ(run(bridge.get(), fn("exectl_wlist_multi_update"), "{'param1': <['/opt/w/x', '/opt/none']>}"), 1);
    EXPECT_EQ(run(bridge.get(), fn("exectl_wlist_multi_update"), "{'param1': <['/opt/none']>}"), SCENE_NOT_PRESENT);

    // Labels: a file's own, else its nearest labelled directory's.
    EXPECT_EQ(ask(bridge.get(), fn("exectl_xattr_get"), "{'param1': <'/opt/w/x'>}"), "");
    // The trailing slash does not matter: the label set on '/opt/' is the one that the clear for
    // '/opt' removes below.
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_set_for_dir"), "{'param1': <'/opt/'>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("exectl_xattr_get"), "{'param1': <'/opt/w/x'>}"), "'exectl_trusted'");
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_clear_for_dir"), "{'param1': <'/opt'>}"), 0);
    // The label is already gone, so clearing is not repeatable in the way setting is: a second
    // clear reports SCENE_NOT_PRESENT.
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_clear_for_dir"), "{'param1': <'/opt'>}"), SCENE_NOT_PRESENT);
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_set"), "{'param1': <'/opt/w/x'>}"), 0);
    // Setting a label that is already there gives 0 again. Labels differ in this from the policy
    // lists, where a repeated add gives SCENE_ALREADY_PRESENT.
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_set"), "{'param1': <'/opt/w/x'>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("exectl_xattr_get"), "{'param1': <'/opt/w/x'>}"), "'exectl_trusted'");
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_clear"), "{'param1': <'/opt/w/x'>}"), 0);
    EXPECT_EQ(run(bridge.get(), fn("exectl_xattr_clear"), "{'param1': <'/opt/w/x'>}"), SCENE_NOT_PRESENT);
}

TEST_F(SceneStandinTest, ProtectionListsAndExceptions)
{
    // A directory is listed in its directory form, and so is its exception entry.
    EXPECT_EQ(run(bridge.get(), fn("filectl_multi_add_by_path"),
                  ("{'param1': <['" + temp.dir() + "', '/etc/passwd']>}").c_str()),
              2);
    EXPECT_EQ(ask(bridge.get(), fn("filectl_get_policy")), "['" + temp.dir() + "/*', '/etc/passwd']");
    EXPECT_EQ(run(bridge.get(), fn("filectl_exception_multi_add"),
                  ("{'param1': <2>, 'param2': <'" + temp.dir() + "'>, 'param3': <1>, 'param4': <['/bin/a', '/bin/b', "
                   "'/bin/a']>}")
                      .c_str()),
              0);
    EXPECT_EQ(ask(bridge.get(), fn("filectl_exception_get_policy")),
              "[{'p_resource': <'" + temp.dir() + "/*'>, 'e_resource': <['/bin/a', '/bin/b']>}]");
    // The protected resource must be listed.
    EXPECT_EQ(run(bridge.get(), fn("filectl_exception_multi_add"),
                  "{'param1': <1>, 'param2': <'/etc/shadow'>, 'param3': <1>, 'param4': <['/bin/a']>}"),
              SCENE_NOT_PRESENT);
    // Takes away the resource's exceptions in one call, so the list below is empty although two
    // programs were stored. The protected directory itself stays listed.
    EXPECT_EQ(run(bridge.get(), fn("filectl_exception_clear_resource_policy"),
                  ("{'param1': <2>, 'param2': <'" + temp.dir() + "'>}").c_str()),
              0);
    EXPECT_EQ(ask(bridge.get(), fn("filectl_exception_get_policy")), "[]");
    EXPECT_EQ(run(bridge.get(), fn("filectl_exception_clear_resource_policy"),
                  ("{'param1': <2>, 'param2': <'" + temp.dir() + "'>}").c_str()),
              SCENE_NOT_PRESENT);

    // Processes: a changed type replaces the old one; by pid means the pid's program.
    EXPECT_EQ(run(bridge.get(), fn("taskctl_add_by_path"), "{'param1': <1>, 'param2': <'/usr/bin/t'>}"), 0);
    // Same path with another type, so this is a change and not a repeat, and it returns 0. The two
    // reads below show that the path moved from type 1 to type 2 and is not held under both.
    EXPECT_EQ(run(bridge.get(), fn("taskctl_add_by_path"), "{'param1': <2>, 'param2': <'/usr/bin/t'>}"), 0);
    EXPECT_EQ(ask(bridge.get(), fn("taskctl_get_policy_by_type"), "{'param1': <2>}"), "['/usr/bin/t']");
    EXPECT_EQ(ask(bridge.get(), fn("taskctl_get_policy_by_type"), "{'param1': <1>}"), "[]");
    char self[PATH_MAX] = {0};
    // readlink does not end its result with a zero. The buffer starts zero-filled and one byte is
    // held back, so the path is a proper C string whatever its length.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string pid = std::to_string(getpid());
    // The test's own pid is used because it is sure to be running, and its program path can be
    // worked out independently from /proc/self/exe for the comparison.
    EXPECT_EQ(run(bridge.get(), fn("taskctl_multi_add_by_pid"), ("{'param1': <1>, 'param2': <[" + pid + "]>}").c_str()),
              1);
    EXPECT_NE(ask(bridge.get(), fn("taskctl_get_all_policy")).find(std::string("'task_path': <'") + self + "'>"),
              std::string::npos);
    // The by-pid form leaves out the leading type that the by-path form takes, so the parameters
    // move up by one: pid first, then the exception's type and its resource.
    EXPECT_EQ(run(bridge.get(), fn("taskctl_exception_add_by_pid"),
                  ("{'param1': <" + pid + ">, 'param2': <1>, 'param3': <'/bin/kill'>}").c_str()),
              0);
    EXPECT_NE(ask(bridge.get(), fn("taskctl_exception_get_policy")).find(std::string("'p_resource': <'") + self),
              std::string::npos);
    EXPECT_EQ(run(bridge.get(), fn("taskctl_exception_clear_resource_policy_by_pid"), ("{'param1': <" + pid + ">}").c_str()),
              0);
    EXPECT_EQ(run(bridge.get(), fn("taskctl_remove_by_pid"), ("{'param1': <" + pid + ">}").c_str()), 0);
    // A pid that cannot belong to a process is an inner failure of -4, so -1104. It is kept apart
    // from SCENE_NOT_PRESENT, which is for a resource that is not listed.
    EXPECT_EQ(run(bridge.get(), fn("taskctl_remove_by_pid"), "{'param1': <-5>}"), -1104);
}

TEST_F(SceneStandinTest, DevicePoliciesAndConnectedDevices)
{
    // The two records differ in 'perm' alone. Type, pid, vid and serial identify the policy, and
    // these are also the four parameters of the devctl_get_pvid_perm call below.
    const char *first = "{'param1': <[{'usb_type': <8>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'serial': <'S'>, "
                        "'perm': <1>, 'name': <'(null)'>}]>, 'param2': <1>}";
    const char *changed = "{'param1': <[{'usb_type': <8>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'serial': <'S'>, "
                          "'perm': <2>, 'name': <'(null)'>}]>, 'param2': <1>}";
    EXPECT_EQ(run(bridge.get(), fn("devctl_add_by_pvid"), first), 0);
    EXPECT_EQ(run(bridge.get(), fn("devctl_add_by_pvid"), changed), 0); // an update
    // Now nothing differs from the stored policy, so the call that was an update a line earlier is
    // reported as a repeat.
    EXPECT_EQ(run(bridge.get(), fn("devctl_add_by_pvid"), changed), SCENE_ALREADY_PRESENT);
    EXPECT_EQ(ask(bridge.get(), fn("devctl_get_pvid_perm"),
                  "{'param1': <8>, 'param2': <uint32 1>, 'param3': <uint32 2>, 'param4': <'S'>}"),
              "2");
    // A count that does not match, or a record with a key of another type, changes nothing.
    EXPECT_EQ(run(bridge.get(), fn("devctl_add_by_type"),
                  "{'param1': <[{'devctl_type': <1>, 'sub_type': <6>, 'perm': <2>}]>, 'param2': <2>}"),
              -1101);
    // The count is right this time and the first record is well formed, but 'sub_type' in the
    // second is a uint32. The batch is refused as a whole, so the empty list below also shows that
    // the first record was not stored.
    EXPECT_EQ(run(bridge.get(), fn("devctl_add_by_type"),
                  "{'param1': <[{'devctl_type': <1>, 'sub_type': <6>, 'perm': <2>}, {'devctl_type': <1>, "
                  "'sub_type': <uint32 6>, 'perm': <2>}]>, 'param2': <2>}"),
              -1101);
    EXPECT_EQ(ask(bridge.get(), fn("devctl_get_all_type")), "[]");

    // The first device has the type, pid, vid and serial of the policy stored above, so it is
    // reported with that policy's 'perm' of 2. The second matches no policy and is still listed.
    scene_standin::setSysDevices({{8, 1, 2, 0, "S", "Disk", "Maker", "sdb", "USB Disk"},
                                  {13, 5, 6, 1, "C", "Cam", "Maker", "video0", "Camera"}});
    const std::string devices = ask(bridge.get(), fn("devctl_read_sys_device_info"));
    EXPECT_NE(devices.find("'usb_type': <8>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'perm': <2>, 'serial': <'S'>, "
                           "'product': <'Disk'>, 'manufacturer': <'Maker'>, 'device_name': <'sdb'>, "
                           "'display_name': <'USB Disk'>"),
              std::string::npos)
        << devices;
    EXPECT_NE(devices.find("'display_name': <'Camera'>"), std::string::npos);

    scene_standin::setAdmctlUserPolicy({{0, "/usr/bin/a"}, {1, "/usr/bin/b"}, {1, "/usr/bin/c"}});
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_user_policy"), "{'param1': <1>}"), "['/usr/bin/b', '/usr/bin/c']");
    // A type without entries gives an empty list, not a failure.
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_user_policy"), "{'param1': <2>}"), "[]");
    EXPECT_EQ(ask(bridge.get(), fn("kmodctl_get_module_name_from_ko_path"), "{'param1': <'/m/snd-hda.ko'>}"),
              "'snd_hda'");
    // A path that does not name a module file is refused with an inner -4, while the '.ko' path
    // above gives a name with its hyphen turned into an underscore.
    EXPECT_EQ(ask(bridge.get(), fn("kmodctl_get_module_name_from_ko_path"), "{'param1': <'/m/readme'>}"),
              "code -1104");
}

TEST_F(SceneStandinTest, ScriptedFaultsReachTheBridge)
{
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/x'>}"), 0);
    // The same fault can look different to the two readers. A value of the wrong type is an error
    // for the list reader but 0 for the int reader, so callers of the int form cannot see it. A
    // missing value is 0 for both.
    struct Row {
        const char *fault;
        int listResult; // readStringListReply of pblkctl_get_policy
        int intResult;  // readIntReply of pblkctl_add_by_path
    } rows[] = {
        {"outer -7", -1007, -1007}, {"inner -9", -1109, -1109}, {"badtype", SCENE_WRONG_TYPE, 0},
        {"novalue", 0, 0},          {"noreply", SCENE_NO_REPLY, SCENE_NO_REPLY},
    };
    for (const Row &row : rows) {
        // setFault replaces the fault set in the round before, so the rows do not pile up and no
        // clearing is needed in between. The "*" makes it apply to any function.
        scene_standin::setFault("*", row.fault);
        QStringList list;
        EXPECT_EQ(readStringListReply(call(bridge.get(), (std::string(P) + "pblkctl_get_policy").c_str(), nullptr).get(),
                                      list),
                  row.listResult)
            << row.fault;
        // A fault must not leave entries in the output, although '/bin/x' is stored and would be
        // returned by a normal call.
        EXPECT_TRUE(list.isEmpty());
        // Tries to add '/bin/y' in each round. The final list further down must not contain it,
        // even for the rows where this call answers 0.
        EXPECT_EQ(bridge->invokeNativeMethod(QString::fromStdString(fn("pblkctl_add_by_path")), QStringLiteral("/bin/y"),
                                             QStringLiteral("ty"), 0),
                  row.intResult)
            << row.fault;
    }
    // A fault names one function; faulted calls change nothing.
    scene_standin::setFault(fn("pblkctl_get_policy"), "inner -1");
    // The fault is now tied to the read function and has replaced the "*" of the loop, so this add
    // goes through and is stored.
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/z'>}"), 0);
    scene_standin::clearFaults();
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "['/bin/x', '/bin/z']");
    EXPECT_EQ(ask(bridge.get(), "no_such_function"), "code -1002");

    // "when": only calls whose printed params hold the text fail.
    scene_standin::setAdmctlUserPolicy({{0, "/usr/bin/a"}, {2, "/usr/bin/c"}});
    // The text to look for is matched against the parameters as printed. "<1>" therefore picks the
    // call with 'param1' 1 and leaves those with 0 and 2 alone.
    scene_standin::addFaultWhen(fn("admctl_get_user_policy"), "<1>", "inner -5");
    scene_standin::addFault(fn("admctl_get_user_policy") + " when", "inner -6"); // no text: ignored
    // If the incomplete "when" fault had been taken as a plain one, this call would give -1106
    // instead of its list.
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_user_policy"), "{'param1': <0>}"), "['/usr/bin/a']");
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_user_policy"), "{'param1': <1>}"), "code -1105");
    EXPECT_EQ(ask(bridge.get(), fn("admctl_get_user_policy"), "{'param1': <2>}"), "['/usr/bin/c']");
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "['/bin/x', '/bin/z']");
    scene_standin::clearFaults();
}

// "data" answers a made-up value and changes nothing; "when" narrows any
// fault to the calls whose printed parameters hold a word.
TEST_F(SceneStandinTest, DataAndWhenFaults)
{
    scene_standin::addDataReply(fn("pblkctl_get_policy"), "['/made/up', '/x/*']");
    scene_standin::addDataReply(fn("pblkctl_add_by_path"), "7");
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "['/made/up', '/x/*']");
    // The answer comes from the fault and the add is not carried out. The empty list after
    // clearFaults() is the proof that '/bin/d' was not stored.
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/d'>}"), 7);
    scene_standin::clearFaults();
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "[]");

    scene_standin::addFaultWhen(fn("pblkctl_add_by_path"), "/bin/two", "inner -5");
    scene_standin::addFaultWhen(fn("pblkctl_add_by_path"), "/bin/three", "data 9");
    // A fault with an unknown word is ignored. It names the function without a "when", so if it
    // had any effect, the '/bin/one' call below would not return 0.
    scene_standin::addFault(fn("pblkctl_add_by_path"), "badword");
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/one'>}"), 0);
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/two'>}"), -1105);
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_add_by_path"), "{'param1': <'/bin/three'>}"), 9);
    scene_standin::clearFaults();
    // Of the three adds, the two that met a fault left nothing behind, including the one that
    // answered a positive 9.
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "['/bin/one']");
}

TEST_F(SceneStandinTest, JournalRecordsEveryCall)
{
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0); // before the journal: not recorded
    scene_standin::startJournal();
    // An empty list and a scene value other than 0 are used so that the journal line has to show
    // both the typed empty array and the add-on as the manager received it.
    bridge->invokeNativeMethod(QString::fromStdString(fn("kmodblk_multi_add_by_name")), QStringList{}, QStringLiteral("sm"), 3);
    // The next call gets no reply at all, yet it must appear in the journal: a call is recorded
    // whatever its answer is.
    scene_standin::setFault("*", "noreply");
    bridge->invokeNativeMethod(QString::fromStdString(fn("pblkctl_get_policy")), QStringLiteral("ty"), 0);
    scene_standin::clearFaults();
    const auto lines = scene_standin::journal();
    // Stops the test on a wrong count, because the lines below index into the list. Two also
    // confirms that the call made before startJournal() is absent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], fn("kmodblk_multi_add_by_name") + "\t{'param1': <@as []>}\t{'scene': <'sm'>, 'value': <3>}");
    // The fields are function, parameters and add-on, separated by tabs. Null parameters are
    // written as "none", which keeps them apart from an empty list.
    EXPECT_EQ(lines[1], fn("pblkctl_get_policy") + "\tnone\t{'scene': <'ty'>, 'value': <0>}");
    EXPECT_EQ(scene_standin::journalOf(fn("pblkctl_get_policy")).size(), 1u);
    scene_standin::stopJournal();
}

// The stand-in looks for its test files only when the directory has
// changed: after a quiet spell, a journal or faults file created between two
// calls still applies to the second.
TEST_F(SceneStandinTest, TestFilesApplyAfterAQuietSpell)
{
    // Leaves the directory unchanged for more than a second, so that the calls below find no
    // recent change in it.
    usleep(1200 * 1000);
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0);
    // The second call runs with the directory already examined and unchanged, the state in which
    // the search for test files can be skipped. The journal created next must still be noticed.
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0);
    scene_standin::startJournal();
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0);
    EXPECT_EQ(scene_standin::journal().size(), 1u);
    scene_standin::stopJournal();

    // Repeats the quiet spell for the faults file, since stopping the journal has just changed the
    // directory again.
    usleep(1200 * 1000);
    ASSERT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0);
    scene_standin::setFault("*", "outer -7");
    EXPECT_EQ(ask(bridge.get(), fn("pblkctl_get_policy")), "code -1007");
    scene_standin::clearFaults();
    // Clearing the faults has to be noticed as promptly as setting them, with no pause in between;
    // otherwise this call would still give -1007.
    EXPECT_EQ(run(bridge.get(), fn("pblkctl_get_policy")), 0);
}

} // namespace
