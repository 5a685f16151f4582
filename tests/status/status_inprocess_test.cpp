// The security-module classes, the module configuration, the switching-tool
// client and the status service's own operations, in-process, inside the test
// world (they read and write fixed paths: "/proc/kallsyms", "/sys/fs",
// "/sys/module", "/etc/default/grub", "/etc/selinux", "/usr/sbin/setenforce").
// The scene plug-in manager stand-in is loaded in-process with a store of its
// own; the switching tool is the recording test peer on the world's bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QVector>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CallerContext.h"
#include "exec_permit_host.h"
#include "LevelgateClientCaller.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "SceneStandin.h"
#include "SecurityModule.h"
#include "SecurityModuleCommon.h"
#include "SecurityModuleConfig.h"
#include "TestPeer.h"
#include "VelmoStatusModel.h"
#include "VelmoStatusService.h"
#include "status_host.h"
#include "status_world.h"

using namespace status_world;

namespace {

// Drives the module classes, the configuration, the status service and the tool client directly
// and compares their return values, written files, plug-in calls and log text. A test changes a
// source (a plug-in status, a file or the systemctl hook), calls the code and then reads the
// result back. The model, the configuration and the factory's modules are shared objects that
// outlive a test, so SetUp rewrites their sources and reloads the configuration before each one.
// Tables whose cases would disturb each other call SetUp again for every case. Outside the test
// world the suite setup does nothing and the tests are skipped.
const char kLog[] = "/run/velmo-inprocess.log";
const char kSceneDir[] = "/run/velmo-inprocess-scene";
// The path of the pending SELinux switch. Its mere presence changes results: load() prefers a
// regular file here to /etc/selinux/config, and syncSelinuxPolicy() reports a change while it
// exists.
const char kPending[] = "/etc/selinux/.reset_selinux_config";
const char kMarker[] = "/.autorelabel";

// The model is used here to set up plug-in state; the modules, the configuration and the service
// then see that state when they are asked.
VelmoStatusModel *model()
{
    return VelmoStatusModel::instance();
}

SecurityModuleConfig *config()
{
    return SecurityModuleConfig::instance();
}

// GoogleTest builds a new fixture object for each test, so host and service start fresh, while
// everything behind model(), config() and createSecurityModule() carries over and depends on
// SetUp.
class StatusInProcess : public ::testing::Test
{
protected:
    // Runs once for each suite, not for each test. LevelgateClient inherits it, so the world is
    // started again for that suite, with an emptied scene store.
    static void SetUpTestSuite()
    {
        // Only leaves early here; the skip itself is reported test by test in SetUp.
        if (!inWorld())
            return;
        // An ASSERT in this helper ends the helper alone, not its caller, so the fatal failure has
        // to be asked for before going on.
        startInProcessWorld(kLog, kSceneDir);
        if (HasFatalFailure())
            return;
        // Installed once for the suite, so a test that removes /usr/sbin/setenforce must install
        // it again before it ends.
        installSetenforceRecorder(SETENFORCE_RECORDER);
    }

    // The order matters: faults are cleared before the setters run, the journal starts after them
    // so that it holds only the test's own calls, and load() comes once the files it reads are in
    // place.
    void SetUp() override
    {
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // The framework on, every sub-module off, no faults, a fresh journal.
        scene_standin::clearFaults();
        // With 1 as second argument the current and the configured status both become 2. With 2
        // only the current one changes: (0, 2) later gives current 0 and configured 2.
        model()->setVelmoStatus(2, 1);
        // 0 to 14 are the sub-module numbers reset here; getVelmoSubModuleStatus refuses 15.
        for (int sub = 0; sub <= 14; ++sub)
            model()->setSubModuleStatus(sub, 0, 0, false);
        scene_standin::startJournal();
        setKallsyms({"nolt_init", "selinux_init", "apparmor_init"});
        setEnforce(nullptr);
        setApparmorEnabled(nullptr);
        setBootGrubCfg("");
        setSystemctlHook("");
        // All three names must be in the lsm list: without "nolt" load() configures velmo off, and
        // without "apparmor" it configures module 4 off.
        setGrub("security=box lsm=nolt,selinux,apparmor");
        setSelinuxConfig("enforcing", "targeted");
        removePath(kPending);
        removePath(kMarker);
        removePath("/etc/velmo/tmp/.3adm_status");
        // load() keeps entries it does not read itself, such as module 7, so the map is emptied
        // first. The flag is reset too because a leftover true makes sync3AdmConfig call the 3adm
        // setter again.
        config()->conf_status.clear();
        config()->sub_modules_changed = false;
        config()->load();
        // The two refer to each other: the service asks the host for permission, and during the
        // user check the host calls back into the service.
        service.setHostContext(&host);
        host.status = &service;
    }

    // Declared before service, so it is destroyed after it and is still alive while the service is
    // being torn down.
    Host host;
    VelmoStatusService service;
};

// ---- module classes ---------------------------------------------------------

TEST_F(StatusInProcess, FactoryGivesOneObjectPerModule)
{
    // These are module numbers, which differ from the plug-in's sub-module numbers: 3adm is module
    // 2 but sub-module 4, and box is module 3 but sub-module 10.
    const std::map<int, std::string> names = {{0, "velmo"}, {1, "selinux"}, {2, "3adm"},
                                              {3, "box"},   {4, "apparmor"}, {7, "audit"}};
    for (const auto &n : names) {
        SecurityModuleBase *m = createSecurityModule(n.first);
        ASSERT_NE(m, nullptr) << n.first;
        // The same pointer on every request is what lets later tests call a method through one
        // createSecurityModule(4) and read error_text through another.
        EXPECT_EQ(m, createSecurityModule(n.first));
        EXPECT_EQ(m->module_name, n.second);
    }
    for (int none : {5, 6, 8, -1})
        EXPECT_EQ(createSecurityModule(none), nullptr) << none;
    SecurityModuleBase *velmo = createSecurityModule(0);
    // 3 has no name for velmo, while 4 is the permissive state. An unknown number gives a text,
    // not an error.
    EXPECT_EQ(velmo->get_status_name(3), "未知");
    EXPECT_EQ(velmo->get_status_name(4), "启用(Permissive)");
    EXPECT_EQ(createSecurityModule(1)->depend_packages,
              (std::vector<std::string>{"libselinux", "policycoreutils", "chpolicy", "libsemanage",
                                        "selinux-policy-targeted"}));
    // This class has its own names: 2 is unknown here, although its getstatus() can return 2.
    EXPECT_EQ(SecurityModulePkgsign().get_status_name(2), "未知");
}

// Current and configured status of every module from its sources.
TEST_F(StatusInProcess, StatusesFromTheirSources)
{
    // One row: setup changes the sources after a fresh SetUp, then current is compared with
    // getstatus() and configured with getconfstatus().
    struct Case {
        const char *what;
        std::function<void()> setup;
        int module;
        int current;
        int configured;
    };
    // Raw values are mapped, not passed on. For velmo only 2 and 4 come through, so a plug-in
    // answer of 1 reads as 0, and so does a failed read. For 3adm only a raw 1 counts as on and
    // becomes 2, so a raw 2 reads as 0. For SELinux the enforce file gives "1" as 1, "0" as 4 and
    // no file as 0.
    const Case cases[] = {
        {"velmo enforcing", [] {}, 0, 2, 2},
        {"velmo permissive", [] { model()->setVelmoStatus(4, 1); }, 0, 4, 4},
        {"velmo answers 1", [] { model()->setVelmoStatus(1, 1); }, 0, 0, 0},
        {"velmo off now only", [] { model()->setVelmoStatus(0, 2); }, 0, 0, 2},
        {"velmo read fails", [] { scene_standin::setFault("*", "outer -1"); }, 0, 0, 0},
        {"selinux no enforce file", [] {}, 1, 0, 1},
        {"selinux permissive", [] { setEnforce("0\n"); }, 1, 4, 1},
        {"selinux enforcing", [] { setEnforce("1\n"); }, 1, 1, 1},
        {"3adm on", [] { model()->setSubModuleStatus(4, 1, 0, false); }, 2, 2, 2},
        {"3adm 2 is not on", [] { model()->setSubModuleStatus(4, 2, 0, false); }, 2, 0, 0},
        {"3adm off", [] {}, 2, 0, 0},
        {"box on", [] { model()->setSubModuleStatus(10, 1, 0, false); }, 3, 2, 2},
        {"box off", [] {}, 3, 0, 0},
        {"apparmor on", [] { setApparmorEnabled("Y\n"); setGrub("", "quiet apparmor=1"); }, 4, 2, 2},
        {"apparmor off", [] { setApparmorEnabled("N\n"); setGrub("", "apparmor=0"); }, 4, 0, 0},
        {"apparmor absent", [] {}, 4, 0, 0},
        {"apparmor on in the boot configuration",
         [] {
             // The last apparmor= on the boot line decides, so "apparmor=0 apparmor=1" means on,
             // and it beats the 0 in the defaults file. The current status stays 0 because it
             // comes from the running kernel's setting.
             setBootGrubCfg("quiet apparmor=0 apparmor=1");
             setGrub("", "apparmor=0");
         },
         4, 0, 2},
        {"apparmor off in the boot configuration",
         [] {
             // The reverse: the boot line's 0 beats the 1 in the defaults file.
             setBootGrubCfg("apparmor=0");
             setGrub("", "apparmor=1");
         },
         4, 0, 0},
        {"apparmor only in the defaults file",
         [] {
             // The boot line does not mention apparmor, so the defaults file is used and gives 2.
             setBootGrubCfg("quiet");
             setGrub("", "apparmor=1");
         },
         4, 0, 2},
        {"audit running",
         [] {
             // The current status is taken from the text that systemctl prints. The configured
             // status needs both audit=1 and the wants link; the next two cases take away one of
             // them each.
             setSystemctlHook("echo '   Active: active (running) since today'");
             setGrub("", "audit=1");
             writeFile("/etc/systemd/system/multi-user.target.wants/auditd.service", "");
         },
         7, 2, 2},
        {"audit stopped, no wants link",
         [] {
             // The hook exits with 0, so it is the printed "inactive (dead)" that gives 0. With
             // audit=1 still set, the missing link alone makes the configured status 0.
             setSystemctlHook("echo '   Active: inactive (dead)'; exit 0");
             setGrub("", "audit=1");
             removePath("/etc/systemd/system/multi-user.target.wants/auditd.service");
         },
         7, 0, 0},
        {"audit off for the next start",
         [] {
             // Running now, and the link exists, but audit=0 makes the configured status 0:
             // current 2, configured 0.
             setSystemctlHook("echo 'Active: active (running)'");
             setGrub("", "audit=0");
             writeFile("/etc/systemd/system/multi-user.target.wants/auditd.service", "");
         },
         7, 2, 0},
        {"audit status fails", [] { setSystemctlHook("exit 3"); }, 7, -800, 0},
    };
    for (const Case &c : cases) {
        // Called by hand so that no case inherits files, faults or plug-in states from the one
        // before it.
        SetUp();
        c.setup();
        SecurityModuleBase *m = createSecurityModule(c.module);
        EXPECT_EQ(m->getstatus(), c.current) << c.what;
        // Only the SELinux cases reload the configuration before asking. The AppArmor and audit
        // cases changed the grub settings after SetUp's load() and still get the new answer
        // without a reload.
        if (c.module == 1) {
            config()->load();
        }
        EXPECT_EQ(m->getconfstatus(), c.configured) << c.what;
        scene_standin::clearFaults();
    }
    // A failed systemctl gives -800 and also leaves its reason in error_text, which callers read
    // from the module object afterwards.
    setSystemctlHook("exit 3");
    SecurityModuleBase *audit = createSecurityModule(7);
    audit->getstatus();
    EXPECT_EQ(audit->error_text, "systemctl status auditd.service failed");
}

TEST_F(StatusInProcess, PrerequisiteChecks)
{
    SecurityModuleBase *velmo = createSecurityModule(0);
    SecurityModuleBase *audit = createSecurityModule(7);
    // Without nolt_init velmo reports -800, while SELinux finds its symbol and audit needs none of
    // the missing ones.
    setKallsyms({"selinux_init"});
    EXPECT_EQ(velmo->check_kernel_config(), -800);
    EXPECT_EQ(velmo->error_text, "\nvelmo: Current kernel does not support\n");
    EXPECT_EQ(createSecurityModule(1)->check_kernel_config(), 0);
    EXPECT_EQ(audit->check_kernel_config(), 0);
    // The symbol is found inside a longer text, so a kernel symbol that merely contains
    // "nolt_init" satisfies the check.
    setKallsyms({"x nolt_init_late"});
    EXPECT_EQ(velmo->check_kernel_config(), 0);

    // velmo-utils alone is not enough, and adding velmo-daemon makes the check pass; an extra
    // package does no harm. A failure here leaves error_text as it was, unlike the kernel check.
    velmo->error_text = "before";
    EXPECT_EQ(velmo->check_installed_packages({"velmo-utils"}), -800);
    EXPECT_EQ(velmo->error_text, "before");
    EXPECT_EQ(velmo->check_installed_packages({"velmo-utils", "velmo-daemon", "other"}), 0);

    SecurityModuleBase *selinux = createSecurityModule(1);
    removePath("/usr/sbin/restorecon");
    EXPECT_EQ(selinux->check_depend_files(), -800);
    EXPECT_EQ(selinux->error_text, "file /usr/sbin/restorecon no exist!\n");
    // Put back as an executable file, both to see the check pass again and because later tests
    // share this file system.
    writeFile("/usr/sbin/restorecon", "", 0755);
    EXPECT_EQ(selinux->check_depend_files(), 0);
}

// The pending SELinux file, byte for byte, and the relabel marker.
TEST_F(StatusInProcess, SelinuxWriters)
{
    // All three writers go through the same pending file. The policy name comes from the stored
    // type: 1 is targeted, 2 is zomcs and 3 is zomls.
    SecurityModuleBase *selinux = createSecurityModule(1);
    // do_enable takes the mode from the stored status of module 1: 4 writes permissive and 1
    // writes enforcing. It also creates the relabel marker.
    config()->conf_status[1] = 4;
    config()->setSelinuxPolicyType(2);
    EXPECT_EQ(selinux->do_enable(), 0);
    EXPECT_EQ(readFile(kPending), "SELINUX=permissive\nSELINUXTYPE=zomcs\n");
    EXPECT_TRUE(exists(kMarker));

    config()->conf_status[1] = 1;
    config()->setSelinuxPolicyType(1);
    EXPECT_EQ(selinux->do_enable(), 0);
    EXPECT_EQ(readFile(kPending), "SELINUX=enforcing\nSELINUXTYPE=targeted\n");

    // apply_config keeps the mode line of a pending switch.
    config()->setSelinuxPolicyType(3);
    EXPECT_EQ(selinux->apply_config(), 0);
    EXPECT_EQ(readFile(kPending), "SELINUX=enforcing\nSELINUXTYPE=zomls\n");

    // do_disable writes "disabled" although the stored status of module 1 is still 1; only the
    // policy line follows the configuration. It also takes the relabel marker away.
    EXPECT_EQ(selinux->do_disable(), 0);
    EXPECT_FALSE(exists(kMarker));
    EXPECT_EQ(readFile(kPending), "SELINUX=disabled\nSELINUXTYPE=zomls\n");
    // No marker to remove is fine.
    EXPECT_EQ(selinux->do_disable(), 0);

    // Without a pending switch only the policy line is written.
    removePath(kPending);
    config()->setSelinuxPolicyType(1);
    EXPECT_EQ(selinux->apply_config(), 0);
    EXPECT_EQ(readFile(kPending), "SELINUXTYPE=targeted\n");
    // A first line that is no mode line is dropped.
    writeFile(kPending, "garbage\nSELINUX=enforcing\n");
    // Only the first line is looked at, so the valid mode line in second place is lost as well.
    EXPECT_EQ(selinux->apply_config(), 0);
    EXPECT_EQ(readFile(kPending), "SELINUXTYPE=targeted\n");

    // A directory in place of the pending file: -800, nothing replaced.
    removePath(kPending);
    ASSERT_EQ(mkdir(kPending, 0755), 0);
    // The file inside shows that a failed write did not clear the directory away. The marker is
    // removed first so that its absence at the end proves the failed do_enable did not create it.
    writeFile(std::string(kPending) + "/keep", "x");
    removePath(kMarker);
    EXPECT_EQ(selinux->do_enable(), -800);
    // The texts are compared exactly: the one from do_enable has no blank after "Open", the one
    // from do_disable has one.
    EXPECT_EQ(selinux->error_text, "Open/etc/selinux/.reset_selinux_configfile error");
    EXPECT_EQ(selinux->apply_config(), -800);
    EXPECT_EQ(selinux->do_disable(), -800);
    EXPECT_EQ(selinux->error_text, "Open /etc/selinux/.reset_selinux_configfile error");
    EXPECT_EQ(readFile(std::string(kPending) + "/keep"), "x");
    EXPECT_FALSE(exists(kMarker));
    removePath(kPending);
}

TEST_F(StatusInProcess, Admin3DisableWritesTheFlagFile)
{
    SecurityModuleBase *admin3 = createSecurityModule(2);
    EXPECT_EQ(admin3->check_system_config(0), 0);
    // The directory is removed first to show that do_disable creates it when it is missing.
    removePath("/etc/velmo/tmp");
    EXPECT_EQ(admin3->do_disable(), 0);
    EXPECT_EQ(readFile("/etc/velmo/tmp/.3adm_status"), "0\n");
    removePath("/etc/velmo/tmp");
    // A plain file where the directory should be makes its creation fail, which gives -800 and the
    // error text instead of a flag file.
    writeFile("/etc/velmo/tmp", "a file in the way");
    EXPECT_EQ(admin3->do_disable(), -800);
    EXPECT_EQ(admin3->error_text, "create 3adm_status flag file error");
    // Removes the blocking file, which would otherwise make every later write of the flag fail.
    removePath("/etc/velmo/tmp");
}

TEST_F(StatusInProcess, ApparmorAndAuditSwitchThroughSystemctl)
{
    // Created before the calls so that since() returns only the lines they add; systemctl lines
    // logged by earlier tests stay out of the exact comparison below.
    const LogTail stubs("/var/log/velmo/stubs.log");
    EXPECT_EQ(createSecurityModule(4)->do_enable(), 0);
    EXPECT_EQ(createSecurityModule(4)->do_disable(), 0);
    EXPECT_EQ(createSecurityModule(7)->do_enable(), 0);
    EXPECT_EQ(createSecurityModule(7)->do_disable(), 0);
    EXPECT_EQ(stubs.since(), "systemctl enable apparmor.service\nsystemctl disable apparmor.service\n"
                             "systemctl enable auditd.service\nsystemctl disable auditd.service\n");
    // From here every systemctl call fails. Each module turns that into -800 and names the verb
    // and unit in its error_text.
    setSystemctlHook("exit 1");
    EXPECT_EQ(createSecurityModule(4)->do_enable(), -800);
    EXPECT_EQ(createSecurityModule(4)->error_text, "systemctl enable apparmor.service failed");
    EXPECT_EQ(createSecurityModule(7)->do_disable(), -800);
    EXPECT_EQ(createSecurityModule(7)->error_text, "systemctl disable auditd.service failed");
}

TEST_F(StatusInProcess, Firewall)
{
    const char *conf = "/etc/tarun-firewall/tarun-firewall.conf";
    // The modes all, public and private count as on, and other values as off. The Mode line need
    // not come first, and a commented-out one is ignored, so the last row gives 0.
    const std::pair<const char *, int> cases[] = {
        {"Zone=x\nMode=all\n", 2}, {"Mode=off\n", 0}, {"Mode=public\n", 2}, {"Mode=private\n", 2},
        {"Mode=other\n", 0},       {"# Mode=all\n", 0},
    };
    SecurityModuleFirewall firewall;
    for (const auto &c : cases) {
        writeFile(conf, c.first);
        // Both methods must give the same answer, because the configuration file is the source of
        // either status.
        EXPECT_EQ(firewall.getstatus(), c.second) << c.first;
        EXPECT_EQ(firewall.getconfstatus(), c.second) << c.first;
    }
    removePath(conf);
    EXPECT_EQ(firewall.getstatus(), 0);
    // The script appends its arguments, so the file shows both calls and their order: enabling
    // passes "-s on", disabling "-s off".
    writeFile("/usr/local/bin/tarun-firewall", "#!/bin/sh\necho \"$@\" >> /run/velmo-firewall.calls\n", 0755);
    EXPECT_EQ(firewall.do_enable(), 0);
    EXPECT_EQ(firewall.do_disable(), 0);
    EXPECT_EQ(readFile("/run/velmo-firewall.calls"), "-s on\n-s off\n");
}

TEST_F(StatusInProcess, PackageSignatures)
{
    const LogTail log(kLog);
    const std::string lib = "/usr/lib/libtarun_signtool.so";
    // Copies the library to a second name and renames it into place. An earlier copy may still be
    // mapped by this process, and writing over its file could crash it; the rename gives the new
    // library a file of its own. With a null argument the library is only removed.
    auto install = [&](const char *from) {
        removePath(lib);
        if (from) {
            fs::copy_file(from, lib + ".new");
            rename((lib + ".new").c_str(), lib.c_str());
        }
    };
    // Drops recorded calls of an earlier run, since the call list is compared as a whole below.
    removePath("/run/velmo-signtool");
    SecurityModulePkgsign pkgsign;
    install(nullptr);
    // A library that cannot be loaded gives -805; one that loads but lacks the wanted function
    // gives -800.
    EXPECT_EQ(pkgsign.getstatus(), -805);
    EXPECT_EQ(pkgsign.do_enable(), -805);
    install(SIGNTOOL_EMPTY_LIB);
    EXPECT_EQ(pkgsign.getstatus(), -800);
    EXPECT_EQ(pkgsign.do_disable(), -800);
    install(SIGNTOOL_LIB);
    // The library's answer is translated: 1 becomes 0, 2 becomes 3, 3 becomes 2, and another value
    // such as 7 becomes -800. The configured status is the same as the current one.
    for (const auto &c : std::vector<std::pair<int, int>>{{1, 0}, {2, 3}, {3, 2}, {7, -800}}) {
        writeFile("/run/velmo-signtool/info", std::to_string(c.first));
        EXPECT_EQ(pkgsign.getstatus(), c.second) << c.first;
        EXPECT_EQ(pkgsign.getconfstatus(), c.second) << c.first;
    }
    // Only 0 is success. The other results all become -800, so the log is the one place where -3,
    // -4 and -9 can be told apart.
    for (const auto &c : std::vector<std::pair<int, int>>{{0, 0}, {-3, -800}, {-4, -800}, {-9, -800}}) {
        writeFile("/run/velmo-signtool/control", std::to_string(c.first));
        EXPECT_EQ(pkgsign.do_enable(), c.second) << c.first;
        EXPECT_EQ(pkgsign.do_disable(), c.second) << c.first;
    }
    // Enabling passes 2 and disabling passes 1. Four rows with two calls each give these eight
    // lines; the earlier attempts without a usable function add none.
    EXPECT_EQ(readFile("/run/velmo-signtool/calls"), "2\n1\n2\n1\n2\n1\n2\n1\n");
    const std::string since = log.since();
    // Each line is searched for separately, so their order is not checked. The prefix shows that
    // every method logs under its own name.
    for (const char *line : {
             "[SecurityModulePkgsign] getstatus: dlopen lib [libtarun_signtool.so] error\n",
             "[SecurityModulePkgsign] do_enable: dlopen lib [libtarun_signtool.so] error\n",
             "[SecurityModulePkgsign] getstatus: get func ptr [get_dpkg_file_info] error\n",
             "[SecurityModulePkgsign] do_disable: get func ptr [control_dpkg_file] error\n",
             "[SecurityModulePkgsign] getstatus: get pkgsign status error, ret = 7\n",
             "[SecurityModulePkgsign] do_enable: Invalid parameter\n",
             "[SecurityModulePkgsign] do_disable: The signature verification plugin is not enabled\n",
             "[SecurityModulePkgsign] do_enable: other error, ret = -9\n"})
        EXPECT_NE(since.find(line), std::string::npos) << line << "\n---\n" << since;
    install(nullptr);
}

// ---- configuration ------------------------------------------------------------

TEST_F(StatusInProcess, LoadRules)
{
    // "nolt" missing from the security line: velmo configured off whatever
    // the plug-in says; 3adm is read regardless of the line.
    model()->setSubModuleStatus(4, 1, 0, false);
    // The plug-in still has velmo configured as 2, yet the answer is 0 because "nolt" is not in
    // the list. "apparmor" is, so module 4 gives 2.
    setGrub("security= lsm=selinux,apparmor");
    setSelinuxConfig("permissive", "zomls");
    config()->load();
    EXPECT_EQ(config()->getModuleConfigStatus(0), 0);
    EXPECT_EQ(config()->getModuleConfigStatus(1), 4);
    EXPECT_EQ(config()->getModuleConfigStatus(2), 2);
    EXPECT_EQ(config()->getModuleConfigStatus(4), 2);
    EXPECT_EQ(config()->getSelinuxPolicyType(), 3);
    // The stored line is the whole line of the file, with the variable name, the quotes and the
    // newline.
    EXPECT_EQ(config()->grub_security_line, "GRUB_CMDLINE_LINUX_SECURITY=\"security= lsm=selinux,apparmor\"\n");

    // A pending switch wins over the configuration file; a directory there does not count.
    setGrub("security=box lsm=nolt,selinux");
    // The two files disagree on purpose of the check: enforcing with an unknown policy here,
    // permissive with targeted in the pending file. The results 4 and 1 show that both mode and
    // policy came from the pending one.
    setSelinuxConfig("enforcing", "something");
    writeFile(kPending, "SELINUX=permissive\nSELINUXTYPE=targeted\n");
    config()->load();
    EXPECT_EQ(config()->getModuleConfigStatus(0), 2);
    EXPECT_EQ(config()->getModuleConfigStatus(1), 4);
    EXPECT_EQ(config()->getModuleConfigStatus(4), 0); // no "apparmor" in the line
    EXPECT_EQ(config()->getSelinuxPolicyType(), 1);
    removePath(kPending);
    ASSERT_EQ(mkdir(kPending, 0755), 0);
    config()->load();
    EXPECT_EQ(config()->getModuleConfigStatus(1), 1);
    removePath(kPending);

    // Modules only setModuleConfigStatus stores keep their entries.
    ASSERT_TRUE(config()->setModuleConfigStatus(1, 7, 2, -1, -1));
    // With both files gone, velmo and SELinux fall to 0 and the stored line becomes empty, while
    // the 2 stored for module 7 survives the reload.
    removePath("/etc/default/grub");
    removePath("/etc/selinux/config");
    config()->load();
    EXPECT_EQ(config()->getModuleConfigStatus(7), 2);
    EXPECT_EQ(config()->getModuleConfigStatus(0), 0);
    EXPECT_EQ(config()->getModuleConfigStatus(1), 0);
    EXPECT_EQ(config()->grub_security_line, "");
    EXPECT_EQ(config()->getModuleVelmoConfStatus(5), -800);
}

TEST_F(StatusInProcess, ComputeSecurityLevel)
{
    // Each row is velmo, SELinux, 3adm and the expected level: 0 off, 1 default, 2 strict, 3
    // custom. Off is (0,0,0), default is (2,0,0) and strict is (2,1,2). Every other row is custom,
    // including those with a permissive 4 or the error -800.
    const int cases[][4] = {
        {2, 1, 2, 2}, {2, 1, 0, 3}, {2, 0, 0, 1}, {2, 0, 2, 3}, {0, 0, 0, 0},
        {4, 0, 0, 3}, {0, 0, -800, 3}, {0, 1, 0, 3}, {4, 1, 2, 3}, {2, 4, 0, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SecurityModuleConfig::computeSecurityLevel(c[0], c[1], c[2]), c[3])
            << c[0] << "," << c[1] << "," << c[2];
    config()->conf_status.clear();
    // Missing entries count as 0, so an empty map gives the level "off".
    EXPECT_EQ(config()->getConfigSecurityLevel(), 0);
    config()->conf_status = {{0, 2}, {1, 1}, {2, 2}};
    EXPECT_EQ(config()->getConfigSecurityLevel(), 2);
    // The current level is computed from live sources, not from the map: velmo is 2 from SetUp,
    // the enforce file gives 1 and 3adm is on, hence 2.
    setEnforce("1");
    model()->setSubModuleStatus(4, 1, 0, false);
    EXPECT_EQ(config()->getSecurityLevel(), 2);
}

// Stored statuses and the plug-in calls they make (setters only, in order).
TEST_F(StatusInProcess, SetModuleConfigStatus)
{
    // The sub-modules written together with velmo, in call order. The order is not numeric (10
    // comes before 6) and is checked, because the calls are compared as a sequence.
    const std::vector<int> list = {0, 1, 2, 3, 5, 7, 10, 6, 11, 14};
    // Builds the expected setter calls of a full walk: one for each listed sub-module, with the
    // status that the function gives for it and the add-on value 1.
    auto pairs = [&](std::function<int(int)> status) {
        std::vector<SceneCallRecord> out;
        for (int sub : list)
            out.push_back({subSetter(sub), status(sub), 1});
        return out;
    };
    // Appends the framework's own status call, which comes after the sub-modules and carries the
    // value 0.
    auto withVelmo = [](std::vector<SceneCallRecord> calls, int status) {
        calls.push_back({"nolt_plugin_set_current_status", status, 0});
        return calls;
    };
    // args holds the kind of switch (1 for a level, 2 for a single module), the module, its
    // status, and a sub-module with its status, or -1 and -1 for none.
    struct Case {
        const char *what;
        int velmoNow;
        int args[5];
        bool result;
        std::vector<SceneCallRecord> calls;
    };
    // A module switch while velmo is already on skips the sub-modules. Otherwise the whole list is
    // written: a named sub-module gets its status and the rest get 0, so (10, 1) turns on only 10.
    // With no name, or a status out of range such as 3, all but 7 are turned on; switching velmo
    // off writes 0 everywhere. 3adm writes only its own setter, and the remaining modules are
    // stored without a plug-in call.
    const Case cases[] = {
        {"module switch while velmo is on", 2, {2, 0, 2, -1, -1}, true, withVelmo({}, 2)},
        {"level switch while velmo is on", 2, {1, 0, 2, -1, -1}, true,
         withVelmo(pairs([](int s) { return s == 7 ? 0 : 1; }), 2)},
        {"one sub-module while velmo is off", 0, {2, 0, 2, 10, 1}, true,
         withVelmo(pairs([](int s) { return s == 10 ? 1 : 0; }), 2)},
        {"a sub-module not in the list", 0, {2, 0, 2, 4, 1}, true, withVelmo(pairs([](int) { return 0; }), 2)},
        {"sub-module status out of range", 0, {2, 0, 4, 10, 3}, true,
         withVelmo(pairs([](int s) { return s == 7 ? 0 : 1; }), 4)},
        {"velmo off", 2, {1, 0, 0, -1, -1}, true, withVelmo(pairs([](int) { return 0; }), 0)},
        {"3adm on", 2, {1, 2, 2, -1, -1}, true, {{subSetter(4), 1, 2}}},
        {"3adm off", 2, {2, 2, 0, -1, -1}, true, {{subSetter(4), 0, 2}}},
        {"3adm 1 refused", 2, {1, 2, 1, -1, -1}, false, {}},
        {"apparmor 5 refused", 2, {1, 4, 5, -1, -1}, false, {}},
        {"apparmor 4", 2, {1, 4, 4, -1, -1}, true, {}},
        {"audit any status", 2, {1, 7, 9, -1, -1}, true, {}},
        {"selinux", 2, {2, 1, 4, -1, -1}, true, {}},
        {"module 8 refused", 2, {1, 8, 0, -1, -1}, false, {}},
    };
    for (const Case &c : cases) {
        // Set before the journal is restarted, so this preparation does not appear among the
        // expected calls.
        model()->setVelmoStatus(c.velmoNow, 1);
        config()->conf_status.clear();
        scene_standin::startJournal();
        EXPECT_EQ(config()->setModuleConfigStatus(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]), c.result)
            << c.what;
        EXPECT_EQ(setterCalls(), c.calls) << c.what;
        // An accepted status can be read back; a refused one must leave no entry at all, which a
        // count shows more strictly than a returned 0 would.
        if (c.result)
            EXPECT_EQ(config()->getModuleConfigStatus(c.args[1]), c.args[2]) << c.what;
        else
            EXPECT_EQ(config()->conf_status.count(c.args[1]), 0u) << c.what;
    }
    // A failing sub-module setter stops the walk: nothing is stored and the
    // framework status is not touched.
    model()->setVelmoStatus(0, 1);
    config()->conf_status.clear();
    // Sub-module 2 is third in the list, after 0 and 1. The journal also holds the failing call,
    // so three calls are expected and the last is the one that failed.
    scene_standin::setFault(subSetter(2), "inner -5");
    scene_standin::startJournal();
    const LogTail log(kLog);
    EXPECT_FALSE(config()->setModuleConfigStatus(1, 0, 2, -1, -1));
    const auto calls = setterCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back().function, subSetter(2));
    EXPECT_EQ(config()->conf_status.count(0), 0u);
    scene_standin::setFault("nolt_plugin_set_current_status", "inner -5");
    EXPECT_FALSE(config()->setModuleConfigStatus(2, 0, 2, -1, -1)); // velmo is off: list then status
    scene_standin::clearFaults();
    // The faults have to be cleared for this to succeed. With velmo on, the module switch below
    // skips the sub-modules and reaches the failing status setter directly.
    model()->setVelmoStatus(2, 1);
    scene_standin::setFault("nolt_plugin_set_current_status", "inner -5");
    EXPECT_FALSE(config()->setModuleConfigStatus(2, 0, 4, -1, -1));
    scene_standin::clearFaults();
    const std::string since = log.since();
    // The plug-in's inner -5 shows up in the log as -1105, together with the number and status
    // being set.
    EXPECT_NE(since.find("set velmo sub module [2] status [1] error, ret = -1105"), std::string::npos) << since;
    EXPECT_NE(since.find("[VelmoStatusCommon] setModuleConfigStatus: set velmo status [4] error, ret = -1105"),
              std::string::npos)
        << since;
    // SetUp cleared this flag, so it was the sub-module walks above that set it.
    EXPECT_TRUE(config()->sub_modules_changed);
}

TEST_F(StatusInProcess, SyncRules)
{
    // 3adm configured on with velmo and SELinux but the targeted policy:
    // 3adm is configured off.
    config()->conf_status = {{0, 2}, {1, 1}, {2, 2}};
    // Policy type 1 is targeted, which 3adm cannot run with. sync3AdmConfig returns 1 when it
    // changes the stored status, 0 when it does not and -1 when the setter fails.
    config()->setSelinuxPolicyType(1);
    EXPECT_EQ(config()->sync3AdmConfig(), 1);
    EXPECT_EQ(config()->getModuleConfigStatus(2), 0);
    EXPECT_EQ(setterCalls(), (std::vector<SceneCallRecord>{{subSetter(4), 0, 2}}));
    // With zomcs it stays.
    config()->conf_status = {{0, 2}, {1, 1}, {2, 2}};
    config()->setSelinuxPolicyType(2);
    scene_standin::startJournal();
    EXPECT_EQ(config()->sync3AdmConfig(), 0);
    EXPECT_TRUE(setterCalls().empty());
    // 3adm off: repeated only after the velmo sub-modules were rewritten.
    config()->conf_status = {{0, 2}, {1, 0}, {2, 0}};
    // 3adm is already off and the flag is false, so there is nothing to repeat and no setter call
    // is made.
    EXPECT_EQ(config()->sync3AdmConfig(), 0);
    EXPECT_TRUE(setterCalls().empty());
    // Writing the velmo sub-modules may call for the 3adm setting to be applied again, so the
    // setter runs, but the result stays 0 because the stored status is the same.
    config()->sub_modules_changed = true;
    EXPECT_EQ(config()->sync3AdmConfig(), 0);
    EXPECT_EQ(setterCalls(), (std::vector<SceneCallRecord>{{subSetter(4), 0, 2}}));
    // The flag is still set after the successful sync, so the setter is called once more and its
    // failure comes back as -1.
    scene_standin::setFault(subSetter(4), "inner -5");
    EXPECT_EQ(config()->sync3AdmConfig(), -1);
    scene_standin::clearFaults();

    // 3adm on does not go with targeted, so type 1 is raised to 2 (zomcs) and the result 1 reports
    // the change.
    config()->conf_status = {{2, 2}};
    config()->setSelinuxPolicyType(1);
    EXPECT_EQ(config()->syncSelinuxPolicy(), 1);
    EXPECT_EQ(config()->getSelinuxPolicyType(), 2);
    config()->conf_status = {{2, 0}};
    config()->setSelinuxPolicyType(1);
    EXPECT_EQ(config()->syncSelinuxPolicy(), 0);
    // The policy is already right, but with a pending file the result is 1 instead of 0, even
    // though the type stays 1.
    writeFile(kPending, "SELINUX=enforcing\n");
    EXPECT_EQ(config()->syncSelinuxPolicy(), 1);
    EXPECT_EQ(config()->getSelinuxPolicyType(), 1);
    // With 3adm off, another policy is set back to targeted: 3 becomes 1, this time without a
    // pending file.
    config()->setSelinuxPolicyType(3);
    removePath(kPending);
    EXPECT_EQ(config()->syncSelinuxPolicy(), 1);
    EXPECT_EQ(config()->getSelinuxPolicyType(), 1);

    // The sub-module number 15 is out of range, and a first argument of 1 is refused; the valid
    // call below uses 0.
    EXPECT_EQ(config()->getVelmoSubModuleStatus(0, 15), -800);
    EXPECT_EQ(config()->getVelmoSubModuleStatus(1, 0), -800);
    model()->setSubModuleStatus(3, 1, 0, false);
    EXPECT_EQ(config()->getVelmoSubModuleStatus(0, 3), 1);
    EXPECT_EQ(config()->readLoadedSelinuxPolicy(), 1); // no sestatus here
}

// ---- the status service's own operations ----------------------------------------

TEST_F(StatusInProcess, LevelTextForTheSwitchingTool)
{
    // The text is compared character by character, so the padding blanks and the line ends in
    // these pieces count.
    const std::string header = "-----------------------------------------------------\n"
                               "  安全模块     |     当前状态     |     默认状态       \n"
                               "-----------------------------------------------------\n";
    const std::string velmoOn = "  Velmo          启用(Enforcing)    启用(Enforcing)  \n";
    const std::string selinuxOn = "  SELinux        启用(Enforcing)    启用(Enforcing)  \n";
    const std::string adm3On = "  3Adm               启用               启用             \n";
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::string text;
    };
    // Modules whose status is off get no row, and the level "off" has no table at all. The custom
    // cases show this best: SELinux alone gives a table with a single row. In the permissive case
    // the current column changes while the default column still says enforcing.
    const Case cases[] = {
        {"off", [] { model()->setVelmoStatus(0, 1); }, "\n当前安全级别 : 关闭(off)\n"},
        {"default", [] {}, "\n当前安全级别 : 推荐(default)\n" + header + velmoOn},
        {"strict",
         [] {
             setEnforce("1");
             model()->setSubModuleStatus(4, 1, 0, false);
         },
         "\n当前安全级别 : 安全优先(strict)\n" + header + velmoOn + selinuxOn + adm3On},
        {"custom, permissive",
         [] {
             model()->setVelmoStatus(4, 1);
             setEnforce("0");
         },
         "\n当前安全级别 : 用户自定义(custom)\n" + header +
             "  Velmo          启用(Permissive)   启用(Enforcing)  \n"
             "  SELinux        启用(Permissive)   启用(Enforcing)  \n"},
        {"custom, SELinux alone", [] { model()->setVelmoStatus(0, 1); setEnforce("1"); },
         "\n当前安全级别 : 用户自定义(custom)\n" + header + selinuxOn},
    };
    for (const Case &c : cases) {
        SetUp();
        c.setup();
        QString text;
        EXPECT_EQ(service.getSecurityLevelForLevelgate(text), 0) << c.what;
        EXPECT_EQ(text.toStdString(), c.text) << c.what;
    }
}

TEST_F(StatusInProcess, ReadersAndTheFactory)
{
    const LogTail log(kLog);
    // Numbers for which the factory has no class give -800 and a log line naming the number.
    for (int none : {5, 6, 9, -1})
        EXPECT_EQ(service.getSecurityModuleStatus(none), -800) << none;
    EXPECT_NE(log.since().find("[VelmoStatusService] getSecurityModuleStatus: Failed to create security module [5] "
                               "class instance\n"),
              std::string::npos);
    setEnforce("0");
    // The enforce file "0" reads as 4, and a permissive SELinux beside velmo 2 makes the current
    // level 3.
    EXPECT_EQ(service.getSecurityModuleStatus(1), 4);
    EXPECT_EQ(service.getSecurityLevel(), 3);
    EXPECT_EQ(service.getConfigSecurityLevel(), 3); // velmo 2, SELinux 1, 3adm 0
    // The test does not reload anything, so the service reads the changed file itself: velmo 2,
    // SELinux 0 and 3adm 0 give level 1.
    setSelinuxConfig("disabled", "targeted");
    EXPECT_EQ(service.getConfigSecurityLevel(), 1);
    EXPECT_EQ(service.getVelmoConfigStatus(), 2);
    // The service reports a failed read as -800, whereas the velmo module class turns it into 0.
    scene_standin::setFault("nolt_plugin_get_conf_status", "outer -3");
    EXPECT_EQ(service.getVelmoConfigStatus(), -800);
    scene_standin::clearFaults();

    // Sub-modules: 0 while velmo is off, without asking; the configured status whatever.
    model()->setSubModuleStatus(4, 1, 0, false);
    model()->setVelmoStatus(0, 1);
    scene_standin::startJournal();
    // Sub-module 4 is on, but velmo is off, so the answer is 0. The empty journal shows that the
    // sub-module's getter was not called.
    EXPECT_EQ(service.getSubModuleStatus(4), 0);
    EXPECT_TRUE(scene_standin::journalOf("velmo_scene_plugin_admctl_get_status").empty());
    EXPECT_EQ(service.getSubModuleConfigStatus(4), 1);
    // Only a successful "off" cuts the question short. When the framework status cannot be read,
    // the sub-module is asked anyway and its 1 is returned.
    scene_standin::setFault("nolt_plugin_get_current_status", "outer -1");
    EXPECT_EQ(service.getSubModuleStatus(4), 1);
    scene_standin::clearFaults();
    model()->setVelmoStatus(2, 1);
    scene_standin::setFault("velmo_scene_plugin_admctl_get_status", "inner -2");
    EXPECT_EQ(service.getSubModuleStatus(4), -800);
    scene_standin::clearFaults();
    EXPECT_EQ(service.getSubModuleConfigStatus(12), -800);
}

// The setter's permission step runs under the lock and reaches the two
// unlocked readers in-process: no deadlock, and the lock is free afterwards.
TEST_F(StatusInProcess, LockedSetterReachesUnlockedReaders)
{
    // Turned on so that the nested answers differ from each other and from the zeros they start
    // with: 1 for the sub-module, 2 for velmo.
    model()->setSubModuleStatus(4, 1, 0, false);
    host.nested.clear();
    // The name is invalid, yet the host was asked: the permission check comes before the check of
    // the name.
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("nothing")), -800);
    EXPECT_EQ(host.nested, (QVector<int>{1, 2}));
    // The host's refusal is returned unchanged, not turned into -800.
    host.refuse = -500;
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("targeted")), -500);
    host.refuse = 0;
    EXPECT_EQ(service.getSecurityLevel(), 3); // the lock was released on both exits
}

TEST_F(StatusInProcess, SetSelinuxPolicy)
{
    const LogTail log(kLog);
    // 3adm configured off: only targeted, and nothing is stored otherwise.
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("zomls")), -800);
    EXPECT_FALSE(exists(kPending));
    EXPECT_EQ(config()->getSelinuxPolicyType(), 1);
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("Targeted")), -800);
    EXPECT_NE(log.since().find("When the adm3 are turned off, it is impossible to switch strategies other than "
                               "targeted ones"),
              std::string::npos);
    EXPECT_NE(log.since().find("[VelmoStatusService] setSelinuxPolicy: selinux policy name [Targeted] error"),
              std::string::npos);

    // Success with a pending switch: its mode line stays.
    writeFile(kPending, "SELINUX=permissive\nSELINUXTYPE=zomcs\n");
    // The zomcs of the pending file is replaced, and the relabel marker is created because the
    // policy changes. No flag file appears, as 3adm was already off.
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("targeted")), 0);
    EXPECT_EQ(readFile(kPending), "SELINUX=permissive\nSELINUXTYPE=targeted\n");
    EXPECT_TRUE(exists(kMarker));
    EXPECT_FALSE(exists("/etc/velmo/tmp/.3adm_status"));

    // 3adm configured on, SELinux configured off: the sync turns 3adm off.
    removePath(kPending);
    removePath(kMarker);
    // The policy is checked against 3adm as configured before the sync, so zomcs is accepted. The
    // sync then finds SELinux off, calls the 3adm setter with 0 and writes the flag file.
    model()->setSubModuleStatus(4, 1, 0, false);
    setSelinuxConfig("disabled", "targeted");
    scene_standin::startJournal();
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("zomcs")), 0);
    EXPECT_EQ(readFile(kPending), "SELINUXTYPE=zomcs\n");
    EXPECT_EQ(readFile("/etc/velmo/tmp/.3adm_status"), "0\n");
    EXPECT_EQ(setterCalls(), (std::vector<SceneCallRecord>{{subSetter(4), 0, 2}}));

    // 3adm, velmo and SELinux configured on with zomls: 3adm stays.
    removePath(kPending);
    removePath("/etc/velmo/tmp/.3adm_status");
    // The case before turned 3adm off, so it is turned on again, and the journal is restarted
    // afterwards to keep this call out of the check.
    model()->setSubModuleStatus(4, 1, 0, false);
    setSelinuxConfig("enforcing", "targeted");
    scene_standin::startJournal();
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("zomls")), 0);
    EXPECT_EQ(readFile(kPending), "SELINUXTYPE=zomls\n");
    EXPECT_TRUE(setterCalls().empty());
    EXPECT_FALSE(exists("/etc/velmo/tmp/.3adm_status"));

    // The pending file cannot be written: -800, the error text logged.
    removePath(kPending);
    ASSERT_EQ(mkdir(kPending, 0755), 0);
    // A second tail, so that the error text is searched for only in what this last call logs.
    const LogTail log2(kLog);
    EXPECT_EQ(service.setSelinuxPolicy(QStringLiteral("targeted")), -800);
    EXPECT_NE(log2.since().find("[VelmoStatusService] setSelinuxPolicy: Open/etc/selinux/.reset_selinux_configfile "
                                "error\n"),
              std::string::npos)
        << log2.since();
    removePath(kPending);
}

TEST_F(StatusInProcess, RunSetenforce)
{
    // The single env line in each record shows that the program gets this PATH and no other
    // variable of the test's environment.
    const std::string env = "env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin\n";
    removePath("/run/velmo-setenforce.rec");
    // The statuses are translated for the program: 1 becomes the argument 1 and 4 becomes 0. Both
    // calls land in one record file, in order.
    EXPECT_TRUE(service.runSetenforce(1));
    EXPECT_TRUE(service.runSetenforce(4));
    EXPECT_EQ(readFile("/run/velmo-setenforce.rec"),
              "argv setenforce\nargv 1\n" + env + "end\nargv setenforce\nargv 0\n" + env + "end\n");
    removePath("/run/velmo-setenforce.rec");
    // Other statuses are refused before a program is started, which the missing record file
    // proves.
    for (int status : {0, 2, -1})
        EXPECT_FALSE(service.runSetenforce(status)) << status;
    EXPECT_FALSE(exists("/run/velmo-setenforce.rec"));

    // The runtime switch and its configuration line.
    setSelinuxConfig("disabled", "targeted");
    // Here 1 means success and 0 failure. Only the mode line is rewritten; the comment line and
    // the policy stay.
    EXPECT_EQ(service.setSelinuxModuleState(4), 1);
    EXPECT_EQ(readFile("/etc/selinux/config"), "# SELinux\nSELINUX=permissive\nSELINUXTYPE=targeted\n");
    const LogTail log(kLog);
    EXPECT_EQ(service.setSelinuxModuleState(0), 0);
    // Makes the recorder exit with 1. The configuration file then keeps "permissive", so the file
    // is changed only after setenforce has succeeded.
    writeFile("/run/velmo-setenforce.exit", "1");
    EXPECT_FALSE(service.runSetenforce(1));
    EXPECT_EQ(service.setSelinuxModuleState(1), 0);
    EXPECT_EQ(readFile("/etc/selinux/config"), "# SELinux\nSELINUX=permissive\nSELINUXTYPE=targeted\n");
    removePath("/run/velmo-setenforce.exit");
    // Without a SELINUX= line there is nothing to rewrite, so the result is 0 although setenforce
    // itself worked, and the file is left as it is.
    writeFile("/etc/selinux/config", "SELINUXTYPE=targeted\n");
    EXPECT_EQ(service.setSelinuxModuleState(1), 0);
    EXPECT_EQ(readFile("/etc/selinux/config"), "SELINUXTYPE=targeted\n");
    const std::string since = log.since();
    EXPECT_NE(since.find("[VelmoStatusService] setSelinuxModuleState: execute setenforce failed\n"),
              std::string::npos);
    EXPECT_NE(since.find("setSelinuxModuleState: 修改selinux配置文件[/etc/selinux/config]失败\n"), std::string::npos)
        << since;
    // A program that cannot be started.
    removePath("/usr/sbin/setenforce");
    EXPECT_FALSE(service.runSetenforce(1));
    // The recorder is installed only by the suite setup, so it has to be put back for the tests
    // that follow.
    installSetenforceRecorder(SETENFORCE_RECORDER);
}

// ---- the switching-tool client ------------------------------------------------

class LevelgateClient : public StatusInProcess
{
protected:
    // The caller is a shared object, so its proxy is dropped after each test; otherwise the next
    // one could not see the state without a proxy.
    void TearDown() override { LevelgateClientCaller::instance()->deleteInterface(); }
};

TEST_F(LevelgateClient, TextsAndPasswords)
{
    // Each script line names path, interface, method and reply. The 7 is an arbitrary return value
    // that must come through printToClient unchanged.
    velmo_test::TestPeer tool("com.tarun.levelgate",
                              "reply /client com.tarun.levelgate.client printStr (7,)\n"
                              "reply /client com.tarun.levelgate.client getPassword (0, 'S3cret-Pw')\n");
    ASSERT_TRUE(tool.start());
    const LogTail log(kLog);
    // No proxy yet: -804, the password untouched.
    std::string password = "unchanged";
    EXPECT_EQ(printToClient("lost\n"), -804);
    EXPECT_EQ(readPasswordFromClient(password), -804);
    EXPECT_EQ(password, "unchanged");

    // Called twice to show that a second call does no harm.
    LevelgateClientCaller::instance()->createInterface();
    LevelgateClientCaller::instance()->createInterface();
    EXPECT_EQ(printToClient("第一 step\n"), 7);
    EXPECT_EQ(printToClient("second\n"), 7);
    EXPECT_EQ(readPasswordFromClient(password), 0);
    EXPECT_EQ(password, "S3cret-Pw");
    // A nonzero code from the tool is handed on together with the password; the string is replaced
    // even though the result is 5.
    tool.setScript("reply /client * getPassword (5, 'Other-Pw')\nreply /client * printStr ('text',)\n");
    EXPECT_EQ(readPasswordFromClient(password), 5);
    EXPECT_EQ(password, "Other-Pw");
    EXPECT_EQ(printToClient("third\n"), 0); // not an int
    // An empty password in a successful reply is a real answer and overwrites the old one.
    tool.setScript("reply /client * getPassword (0, '')\n");
    EXPECT_EQ(readPasswordFromClient(password), 0);
    EXPECT_EQ(password, "");
    // An error reply gives -600 and, unlike a reply with a nonzero code, leaves the string alone.
    tool.setScript("error /client * getPassword com.tarun.levelgate.Error.Cancelled cancelled\n");
    password = "kept";
    EXPECT_EQ(readPasswordFromClient(password), -600);
    EXPECT_EQ(password, "kept");

    // Only the printStr calls are collected. "lost" is missing from the expected list because it
    // was sent before there was a proxy.
    std::vector<std::string> texts;
    for (const auto &c : tool.calls()) {
        if (c.method == "printStr")
            texts.push_back(c.args);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"('第一 step\\n',)", "('second\\n',)", "('third\\n',)"}));
    const std::string since = log.since();
    EXPECT_NE(since.find("[LevelgateClientCaller] clientPrintStr: member variable [m_pInterface] is not "
                         "initialized\n"),
              std::string::npos);
    EXPECT_NE(since.find("[LevelgateClientCaller] clientGetPassword: Method call failed: cancelled, err_name: "
                         "com.tarun.levelgate.Error.Cancelled\n"),
              std::string::npos)
        << since;
    // Neither password may appear in the log, whether the tool's code was 0 or 5.
    EXPECT_EQ(since.find("S3cret"), std::string::npos);
    EXPECT_EQ(since.find("Other-Pw"), std::string::npos);

    LevelgateClientCaller::instance()->deleteInterface();
    EXPECT_EQ(printToClient("after\n"), -804);
}

TEST_F(LevelgateClient, AbsentAndNonRootTools)
{
    // Creating the interface works without a tool on the bus; the absence shows only in the calls,
    // as -600.
    LevelgateClientCaller::instance()->createInterface();
    const LogTail log(kLog);
    std::string password = "unchanged";
    EXPECT_EQ(printToClient("one\n"), -600);
    EXPECT_EQ(printToClient("two\n"), -600);
    EXPECT_EQ(readPasswordFromClient(password), -600);
    EXPECT_EQ(password, "unchanged");
    const std::string since = log.since();
    // Counts the log lines by searching on from the last hit. Two prints and one password request
    // must give three lines, so repeated failures are not merged.
    size_t lines = 0;
    for (size_t at = since.find("Method call failed:"); at != std::string::npos;
         at = since.find("Method call failed:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << since;
    EXPECT_NE(since.find("err_name: org.freedesktop.DBus.Error.NameHasNoOwner"), std::string::npos) << since;

    // A tool running as another user is never addressed.
    velmo_test::TestPeer tool("com.tarun.levelgate", "reply /client * getPassword (0, 'pw')\nreply * * * (0,)\n",
                              "nobody");
    ASSERT_TRUE(tool.start());
    const LogTail log2(kLog);
    EXPECT_EQ(printToClient("secret progress\n"), -600);
    EXPECT_EQ(readPasswordFromClient(password), -600);
    EXPECT_EQ(password, "unchanged");
    // Besides the -600, the peer itself must have seen nothing: neither the text nor the request
    // reached it.
    EXPECT_TRUE(tool.calls().empty());
    EXPECT_NE(log2.since().find("err_name: org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << log2.since();
    tool.stop();
    // A temporary that is never started; creating it is enough to restore the policy for the
    // following tests.
    velmo_test::TestPeer("com.tarun.levelgate"); // the test policy back to root
}

TEST_F(LevelgateClient, TimeOut)
{
    // The tool receives the call but never answers, so the test really waits, for about half a
    // minute.
    velmo_test::TestPeer tool("com.tarun.levelgate", "noreply /client * printStr\n");
    ASSERT_TRUE(tool.start());
    LevelgateClientCaller::instance()->createInterface();
    // A steady clock is used so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printToClient("slow\n"), -600);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower limit lies above the usual 25 second D-Bus default, so the test fails if the
    // client's own longer time-out is lost. The upper one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(40));
    // One recorded call means that a timed-out text is not sent again.
    EXPECT_EQ(tool.calls().size(), 1u);
}

} // namespace

// Qt's application object must exist before the tests use the bus, and it lives until main
// returns.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Drops the proxy while the application object still exists, instead of leaving it to the
    // destruction of static objects after main.
    LevelgateClientCaller::instance()->deleteInterface();
    return result;
}
