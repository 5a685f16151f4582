// Container statuses and the scene switch of the status service, against the
// real daemon on the world's bus with the scene stand-in behind it: answers,
// the stand-in's journal (parameters, add-on dictionaries, sync values) and
// the GRUB files byte for byte.
#include <sys/mount.h>

#include "SceneStandinCall.h"
#include "ServiceWorld.h"
#include "status_world.h"

namespace sw = service_world;
namespace st = status_world;

namespace {

const char kPath[] = "/status";
const char kIface[] = "com.tarun.velmo.status";
const unsigned kNobody = 65534;
// Rewritten by a switch whichever boot configuration is in use; of the two grub.cfg paths below,
// the presence of /sys/firmware/efi decides which one changes.
const char kEtcGrub[] = "/etc/default/grub";
const char kLegacyCfg[] = "/boot/grub2/grub.cfg";
const char kEfiCfg[] = "/boot/efi/EFI/tarun/grub.cfg";

const std::string kEtcBefore =
    "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"quiet\"\nGRUB_CMDLINE_LINUX_SECURITY=\"security=box lsm=selinux,nolt,apparmor "
    "velmo_pcr=7\"\n";
// The switch moves nolt to the front of the lsm list, so selinux,nolt,apparmor becomes
// nolt,selinux,apparmor, and keeps the neighbouring security= and velmo_pcr= words. The comparison
// is byte for byte, so the missing final newline is part of the expected result.
const std::string kEtcAfter =
    "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"quiet\"\nGRUB_CMDLINE_LINUX_SECURITY=\"security=box lsm=nolt,selinux,apparmor "
    "velmo_pcr=7\"";
const std::string kCfgBefore = "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 quiet\n"
                               "\tsearch --set=root root=/dev/sda1\n}\n";
// The lsm= word is appended to the linux line. The search line also contains root= and must stay
// as it was, which is why the sample has both. The final newline is gone here too.
const std::string kCfgAfter = "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 quiet "
                              "lsm=nolt,selinux,apparmor\n\tsearch --set=root root=/dev/sda1\n}";

// Returns the reply as printed text, a tuple such as "(0,)", which the container cases compare
// directly and the others reduce to a number with codeOf.
std::string call(unsigned uid, const char *method, const std::string &sig, const std::string &args)
{
    return sw::clientCall(sw::As{uid}, kPath, kIface, method, sig, args, false);
}

int velmoNow()
{
    return sw::codeOf(call(0, "getVelmoStatus", "", ""));
}

// The framework's status, set on the stand-in while the daemon is stopped.
void setVelmo(int status)
{
    ASSERT_EQ(sw::sh("velmo-world-daemon stop").status, 0);
    std::string error;
    ASSERT_TRUE(scene_standin::callWithInts({{"nolt_plugin_set_current_status", {status, 1}}}, &error)) << error;
    ASSERT_EQ(sw::sh("velmo-world-daemon start").status, 0);
}

// The journal's changing calls, whole lines ("function<TAB>params<TAB>add-on").
std::vector<std::string> setterCalls()
{
    std::vector<std::string> out;
    for (const std::string &line : scene_standin::journal()) {
        // The search covers just the text before the first tab, so a "_set_" inside the parameters
        // or the add-on cannot let a reading call through.
        if (line.substr(0, line.find('\t')).find("_set_") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// Builds the journal line expected for one sub-module change. The sync value is 1 while further
// entries follow in the list and 2 for the last one: [0, 1, 2] gives 1, 1, 2, and a single entry
// gives 2. The scene is 'ty' for scene type 1 and 'sm' for type 2.
std::string subSet(const char *function, int status, const char *scene, int sync)
{
    return std::string("velmo_scene_plugin_") + function + "\t{'param1': <" + std::to_string(status) +
        ">}\t{'scene': <'" + scene + "'>, 'sync': <uint32 " + std::to_string(sync) +
        ">, 'scene_switch': <uint32 1>}";
}

// The scene here is 'ty' even when the switch is asked for scene type 2, as the case with an empty
// list in the sm scene shows.
const std::string kVelmoOn = "nolt_plugin_set_current_status\t{'param1': <2>, 'param2': <1>}\t{'scene': <'ty'>, "
                             "'value': <0>}";

} // namespace

class StatusScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Leaving early matters: the mounts below would otherwise cover /boot and /sys/firmware of
        // the machine running the tests.
        if (!sw::inWorld())
            return;
        sw::addAccounts();
        // Empty /boot and /sys/firmware of our own (no EFI unless a case adds it).
        ASSERT_EQ(mount("velmo-test", "/boot", "tmpfs", 0, "mode=0755"), 0);
        ASSERT_EQ(mount("velmo-test", "/sys/firmware", "tmpfs", 0, "mode=0755"), 0);
    }

    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        scene_standin::clearFaults();
        st::writeFile(kEtcGrub, kEtcBefore);
        st::writeFile(kLegacyCfg, kCfgBefore);
        // Both boot configurations exist in every case, so a switch that writes the wrong one is
        // caught by the comparison of the other.
        st::writeFile(kEfiCfg, kCfgBefore);
        st::removePath("/sys/firmware/efi");
    }

    void TearDown() override { scene_standin::clearFaults(); }
};

TEST_F(StatusScene, MethodsOnTheInterface)
{
    const std::vector<std::string> methods = sw::introspectMethods(kPath, kIface);
    // Each entry is the method name, its input signature and its output signature. In D-Bus terms
    // aiii is an array of integers followed by two integers: the sub-module list, the status and
    // the scene type.
    for (const char *m : {"sceneSwitch aiii i", "getContainerVelmoStatus s i", "setContainerVelmoStatus si i",
                          "getContainerSubModuleStatus si i", "setContainerSubModuleStatus sii i"})
        EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
}

// The scene switch's cases: the answer, the GRUB files and the changing calls
// that reached the stand-in (a call the stand-in fails is journalled too).
TEST_F(StatusScene, SceneSwitchCases)
{
    struct Case {
        const char *what;
        int velmoBefore;
        std::string args;
        unsigned uid;
        bool efi;
        std::function<void()> fault;
        // 1 when velmo was off and has been switched on, 0 when the switch succeeded without
        // touching GRUB, negative on failure: -801 for bad arguments, -500 for a refused caller,
        // -800 for a general failure, or the failing sub-module's own code.
        int answer;
        bool grubChanged;
        int velmoAfter;
        std::vector<std::string> setters;
    };
    // The rows also pin the order of checks and steps. An outsider with bad arguments gets -801
    // and not -500, so arguments are checked before the caller. A failure ends the walk without
    // undoing earlier sub-modules: in [0, 12, 1] entry 0 is set with sync 1, 12 fails and 1 is not
    // reached.
    const std::vector<Case> cases = {
        {"velmo off: grub, velmo, then the sub-modules", 0, "([0, 1, 2], 1, 1)", 0, false, nullptr, 1, true, 2,
         {kVelmoOn, subSet("exectl_set_status", 1, "ty", 1), subSet("netctl_set_module_status", 1, "ty", 1),
          subSet("filectl_set_module_status", 1, "ty", 2)}},
        {"velmo permissive: velmo only", 4, "([0, 1, 2], 1, 1)", 0, false, nullptr, 0, false, 2,
         {kVelmoOn, subSet("exectl_set_status", 1, "ty", 1), subSet("netctl_set_module_status", 1, "ty", 1),
          subSet("filectl_set_module_status", 1, "ty", 2)}},
        {"velmo on, a wheel member", 2, "([6], 2, 2)", sw::kWheelMember, false, nullptr, 0, false, 2,
         {subSet("devctl_set_status", 2, "sm", 2)}},
        {"status 0 with velmo off", 0, "([0], 0, 1)", 0, false, nullptr, 0, false, 0,
         {subSet("exectl_set_status", 0, "ty", 2)}},
        {"an empty list in the sm scene", 0, "([], 1, 2)", 0, false, nullptr, 1, true, 2, {kVelmoOn}},
        {"the EFI boot configuration", 0, "([], 1, 1)", 0, true, nullptr, 1, true, 2, {kVelmoOn}},
        {"a sub-module without a setter stops the walk", 2, "([0, 12, 1], 1, 2)", 0, false, nullptr, -800, false,
         2, {subSet("exectl_set_status", 1, "sm", 1)}},
        {"a failing sub-module's own code", 2, "([0, 1, 2], 1, 1)", 0, false,
         [] { scene_standin::setFault("velmo_scene_plugin_netctl_set_module_status", "inner -5"); }, -1105, false,
         2, {subSet("exectl_set_status", 1, "ty", 1), subSet("netctl_set_module_status", 1, "ty", 1)}},
        {"velmo cannot be switched on", 4, "([0], 1, 1)", 0, false,
         [] { scene_standin::setFault("nolt_plugin_set_current_status", "outer -1"); }, -800, false, 4, {kVelmoOn}},
        {"no boot configuration: velmo stays off", 0, "([0], 1, 1)", 0, false,
         [] { st::removePath(kLegacyCfg); }, -800, false, 0, {}},
        {"scene type 5 changes nothing", 0, "([4], 1, 5)", 0, false, nullptr, -801, false, 0, {}},
        {"scene type 0 from an outsider", 0, "([4], 1, 0)", kNobody, false, nullptr, -801, false, 0, {}},
        {"sub-module status 3", 0, "([4], 3, 1)", kNobody, false, nullptr, -801, false, 0, {}},
        {"an outsider with valid arguments", 0, "([0], 1, 1)", kNobody, false, nullptr, -500, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, not per row, so it is called again to restore
        // the GRUB files, remove the EFI directory and clear faults left by the previous row.
        SetUp();
        setVelmo(c.velmoBefore);
        // Writing any file below it brings the efi directory into being, and that is enough to
        // select the EFI configuration.
        if (c.efi)
            st::writeFile("/sys/firmware/efi/x", "");
        // Faults go in after setVelmo, which itself calls nolt_plugin_set_current_status and would
        // fail in the row that breaks that function.
        if (c.fault)
            c.fault();
        // Started after setVelmo, so that the status change made by the preparation is not counted
        // among the daemon's setter calls.
        scene_standin::startJournal();
        const sw::LogTail log(sw::kDaemonLog);
        EXPECT_EQ(sw::codeOf(call(c.uid, "sceneSwitch", "aiii", c.args)), c.answer);
        EXPECT_EQ(setterCalls(), c.setters);
        scene_standin::clearFaults();
        // True for the row whose boot configuration was removed. /etc/default/grub is written
        // first, so it already holds the new text when the switch fails, while the missing legacy
        // file reads back as an empty string and velmo stays off.
        const bool lost = c.answer == -800 && c.velmoBefore == 0;
        EXPECT_EQ(st::readFile(kEtcGrub), c.grubChanged || lost ? kEtcAfter : kEtcBefore);
        EXPECT_EQ(st::readFile(kLegacyCfg), c.grubChanged && !c.efi ? kCfgAfter : lost ? "" : kCfgBefore);
        EXPECT_EQ(st::readFile(kEfiCfg), c.grubChanged && c.efi ? kCfgAfter : kCfgBefore);
        EXPECT_EQ(velmoNow(), c.velmoAfter);
        const std::string logged = log.since();
        if (c.answer == -801)
            EXPECT_NE(logged.find("sceneSwitch: Invalid parameter: "), std::string::npos) << logged;
        if (lost)
            EXPECT_NE(logged.find("sceneSwitch: scene switch update grub file error!"), std::string::npos) << logged;
        if (c.answer == -1105)
            EXPECT_NE(logged.find("scene switch set sub module [1] status [1] error, ret=-1105"), std::string::npos)
                << logged;
    }
    scene_standin::stopJournal();
}

TEST_F(StatusScene, Containers)
{
    setVelmo(2);
    scene_standin::startJournal();
    const std::string c1 = "'c1'";
    EXPECT_EQ(call(0, "getContainerVelmoStatus", "s", "(" + c1 + ",)"), "(0,)");
    EXPECT_EQ(call(0, "getContainerSubModuleStatus", "si", "(" + c1 + ", 1)"), "(0,)");
    // The container off: sub-modules read 0 and refuse a change, with no
    // sub-module call.
    EXPECT_EQ(call(0, "setContainerSubModuleStatus", "sii", "(" + c1 + ", 1, 1)"), "(-6,)");
    // A wheel member may change a container, while the next call shows that reading is open to an
    // outsider, who is refused with -500 when trying to set.
    EXPECT_EQ(call(sw::kWheelMember, "setContainerVelmoStatus", "si", "(" + c1 + ", 2)"), "(0,)");
    EXPECT_EQ(call(kNobody, "getContainerVelmoStatus", "s", "(" + c1 + ",)"), "(2,)");
    EXPECT_EQ(call(0, "setContainerSubModuleStatus", "sii", "(" + c1 + ", 1, 1)"), "(0,)");
    EXPECT_EQ(call(0, "getContainerSubModuleStatus", "si", "(" + c1 + ", 1)"), "(1,)");
    EXPECT_EQ(call(kNobody, "setContainerVelmoStatus", "si", "(" + c1 + ", 0)"), "(-500,)");
    // Values just outside the accepted range on either side; they are turned down before the
    // plug-in is asked, so they add nothing to the expected journal.
    for (const char *sub : {"3", "-1"}) {
        EXPECT_EQ(call(0, "getContainerSubModuleStatus", "si", "(" + c1 + ", " + sub + ")"), "(-801,)");
        EXPECT_EQ(call(0, "setContainerSubModuleStatus", "sii", "(" + c1 + ", " + sub + ", 1)"), "(-801,)");
    }
    const std::string addon = "\t{'scene': <'velmo_container'>, 'value': <0>}";
    // Sub-module calls first read the container's status, and go on to the module function if it
    // is on. The first three reads thus come from the three calls made while the container was
    // off; setting the container's status does no such read.
    const std::vector<std::string> expected = {
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_set_status\t{'param1': <'c1'>, 'param2': <2>}" + addon,
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_set_module_status\t{'param1': <'c1'>, 'param2': <1>, 'param3': <1>}" + addon,
        "velmo_scene_plugin_container_get_status\t{'param1': <'c1'>}" + addon,
        "velmo_scene_plugin_container_get_module_status\t{'param1': <'c1'>, 'param2': <1>}" + addon,
    };
    std::vector<std::string> container;
    for (const std::string &line : scene_standin::journal()) {
        if (line.rfind("velmo_scene_plugin_container_", 0) == 0)
            container.push_back(line);
    }
    EXPECT_EQ(container, expected);

    // Plug-in failures become -800 with a log line.
    const sw::LogTail log(sw::kDaemonLog);
    // The fault text determines the code in the log: "outer -1" shows up as -1001 and "inner -3"
    // as -1103. Unlike sceneSwitch, which hands -1105 to the caller, the container methods answer
    // -800 and leave the detail to the log.
    scene_standin::setFault("velmo_scene_plugin_container_get_status", "outer -1");
    EXPECT_EQ(call(0, "getContainerVelmoStatus", "s", "(" + c1 + ",)"), "(-800,)");
    scene_standin::setFault("velmo_scene_plugin_container_set_module_status", "inner -3");
    EXPECT_EQ(call(0, "setContainerSubModuleStatus", "sii", "(" + c1 + ", 2, 1)"), "(-800,)");
    const std::string logged = log.since();
    EXPECT_NE(logged.find("Failed to get container[c1] velmo status error, ret=-1001"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Failed to set container[c1] velmo subModule[2] status[1] error, ret=-1103"),
              std::string::npos)
        << logged;
    scene_standin::clearFaults();

    // Velmo off: no container call at all.
    setVelmo(0);
    // Starting again drops the earlier lines; the container calls recorded above would otherwise
    // fail the loop below.
    scene_standin::startJournal();
    EXPECT_EQ(call(0, "getContainerVelmoStatus", "s", "(" + c1 + ",)"), "(0,)");
    // With velmo off, reads answer 0 and changes answer -6, the same pair as for sub-modules of a
    // container that is off.
    EXPECT_EQ(call(0, "setContainerVelmoStatus", "si", "(" + c1 + ", 2)"), "(-6,)");
    EXPECT_EQ(call(0, "getContainerSubModuleStatus", "si", "(" + c1 + ", 1)"), "(0,)");
    EXPECT_EQ(call(0, "setContainerSubModuleStatus", "sii", "(" + c1 + ", 1, 1)"), "(-6,)");
    for (const std::string &line : scene_standin::journal())
        EXPECT_EQ(line.rfind("velmo_scene_plugin_container_", 0), std::string::npos) << line;
    scene_standin::stopJournal();
    setVelmo(2);
}
