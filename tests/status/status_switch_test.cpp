// The boot parameters, the three-administrator accounts, the level switch
// with its rollback, the module switch and the need-reboot questions,
// in-process inside the test world: account files, GRUB and SELinux files at
// their production paths, the modules' packages in the world's rpm database,
// recording stubs with hooks, the scene stand-in, and the recording test peer
// as the switching tool.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// Most tests here compare text that appears in these files after a LogTail mark: the service log,
// the stub call log and chpasswd's collected input. The paths are absolute production-style ones
// that the tests overwrite or delete, which is why the fixture refuses to run unless inWorld()
// says so.
const char kLog[] = "/run/velmo-switch.log";
const char kSceneDir[] = "/run/velmo-switch-scene";
const char kStubs[] = "/var/log/velmo/stubs.log";
const char kChpasswdIn[] = "/var/log/velmo/stubs.chpasswd.stdin";
const char kPending[] = "/etc/selinux/.reset_selinux_config";
const char kPklaSource[] = "/usr/share/velmo-daemon/data/velmo.pkla";
const char kPklaInstalled[] = "/etc/polkit-1/localauthority/10-vendor.d/velmo.pkla";
const char kAdmFlag[] = "/etc/velmo/tmp/.3adm_status";
const char kStatusFlag[] = "/etc/velmo/tmp/.status";
const char kSecurityConf[] = "/etc/security.conf";
const char kBootCfg[] = "/boot/grub2/grub.cfg";
const char kEtcGrub[] = "/etc/default/grub";
// The two passwords differ so that a test can tell from chpasswd's input which source was used:
// the default setting file or the switching tool's getPassword answer. expectNoPasswordsLeaked
// searches for both values, so they must stay distinctive enough not to turn up in a log by
// chance.
const char kPassword[] = "Thr0waway-Default";
const char kToolPassword[] = "T00l-Given-Pw";

// The model is a process-wide instance, so a status set by one test is still there for the next.
// SetUp writes the statuses again for this reason.
VelmoStatusModel *model()
{
    return VelmoStatusModel::instance();
}

SecurityModuleConfig *config()
{
    return SecurityModuleConfig::instance();
}

// The boot configuration with one kernel line; `rewritten` as the GRUB
// functions write it back (no line break after the last line).
std::string bootCfg(const std::string &words, bool rewritten = false)
{
    // The missing line break is a marker: a file that compares equal to the rewritten form has
    // been through the GRUB functions, while an untouched one still ends in a newline.
    if (rewritten)
        return "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 " + words + "\n}";
    return "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 " + words + "\n}\n";
}

// Mind two traps when calling this: the command line comes first and the security line second, the
// reverse of setGrub, and `rewritten` defaults to true here while it defaults to false in bootCfg.
// Thus setGrub("old", "quiet") leaves the text etcGrub("quiet", "old", false).
std::string etcGrub(const std::string &cmdline, const std::string &security, bool rewritten = true)
{
    if (rewritten)
        return "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"" + cmdline + "\"\nGRUB_CMDLINE_LINUX_SECURITY=\"" + security +
            "\"";
    return "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"" + cmdline + "\"\nGRUB_CMDLINE_LINUX_SECURITY=\"" + security +
        "\"\n";
}

// The lines appended to the stubs' log since the mark.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A final newline adds no empty entry and empty text gives an empty list, so "no commands ran"
    // compares equal to {}. For example "a\nb\n" gives {"a", "b"}; the loop stops when start
    // reaches 4, the size. An empty line in the middle would be kept as an empty entry.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

bool has(const std::vector<std::string> &all, const std::string &one)
{
    return std::find(all.begin(), all.end(), one) != all.end();
}

// The texts the tool was shown, decoded back from the journal's GVariant form.
std::vector<std::string> shown(const velmo_test::TestPeer &tool)
{
    std::vector<std::string> out;
    for (const auto &c : tool.calls()) {
        // The journal also holds getPassword calls. They are left out, so the result is the texts
        // in the order they were printed and nothing about the password exchange.
        if (c.method != "printStr")
            continue;
        std::string a = c.args; // "('text',)"
        // Two characters go at the front, the bracket and the quote, and three at the back, the
        // quote, the comma and the bracket, which makes five. For ('OK\n',) with its escaped line
        // break, 9 characters long, substr(2, 4) leaves O, K, backslash and n.
        a = a.substr(2, a.size() - 5);
        std::string decoded;
        for (size_t i = 0; i < a.size(); ++i) {
            // A backslash consumes the character after it: n becomes a line break and anything
            // else stands for itself, which covers escaped quotes and backslashes. The size check
            // keeps a backslash at the very end from reading past the text, and it is then copied
            // as it is.
            if (a[i] == '\\' && i + 1 < a.size()) {
                ++i;
                decoded += a[i] == 'n' ? '\n' : a[i];
            } else {
                decoded += a[i];
            }
        }
        out.push_back(decoded);
    }
    return out;
}

std::string joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const std::string &t : texts)
        all += t;
    return all;
}

// The four checks of a module to enable, each passing.
std::string checksOk(const std::string &name)
{
    // The order is part of the expectation: kernel, package, files, then configuration. A module
    // to be closed goes through the configuration check alone, so it can be turned off even when
    // its package or files are gone.
    return "Checking kernel configuration for '" + name + "' ... OK\n" +
        "Checking package installation status for '" + name + "' ... OK\n" +
        "Checking file installation status for '" + name + "' ... OK\n" +
        "Checking system configuration status for enabling '" + name + "' ... OK\n";
}

std::string closingOk(const std::string &name)
{
    return "Checking system configuration status for closing '" + name + "' ... OK\n";
}

// Each test starts from the same known level 1 state. gtest calls SetUp once per test, but the
// table tests call it again by hand before each case, so everything in it must be repeatable and
// must undo what a case can leave behind.
class Switch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!inWorld())
            return;
        startInProcessWorld(kLog, kSceneDir);
        // A fatal assertion inside startInProcessWorld returns from that function only, so the
        // result has to be asked for here. Without this check the packages would be installed into
        // a world that had not started.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(installModulePackages());
        installAccountHooks();
    }

    void SetUp() override
    {
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // Level 1: velmo enforcing with its sub-modules, SELinux and 3adm off.
        scene_standin::clearFaults();
        model()->setVelmoStatus(2, 1);
        for (int sub = 0; sub <= 14; ++sub)
            model()->setSubModuleStatus(sub, 0, 0, false);
        // The journal starts after the statuses are seeded, so that setterCalls() holds what the
        // test did and not the sixteen setter calls made just above.
        scene_standin::startJournal();
        setKallsyms({"nolt_init", "selinux_init"});
        setEnforce(nullptr);
        setApparmorEnabled(nullptr);
        setSystemctlHook("");
        for (const char *tool : {"chpasswd", "usermod", "systemctl", "reboot", "passwd", "useradd", "groupadd",
                                 "mkhomedir_helper"})
            failTool(tool, false);
        // The hooks are written again after the failures are lifted. A case may have replaced one,
        // as the account table does with a useradd that exits 0 and creates nothing, and that must
        // not reach the next case.
        installAccountHooks();
        // The first argument is the security line and the second the kernel command line. The
        // audit=0 word is there so that a switch which turns audit on has a word to change.
        setGrub("security=box lsm=nolt", "quiet audit=0");
        writeFile(kBootCfg, bootCfg("lsm=capability,nolt security=box"));
        setSelinuxConfig("disabled", "targeted");
        writeFile("/usr/sbin/restorecon", "#!/bin/sh\n", 0755);
        removePath(kPending);
        removePath("/.autorelabel");
        removePath(kAdmFlag);
        removePath(kStatusFlag);
        removePath(kSecurityConf);
        seedAccounts(true);
        writeFile("/etc/velmo/db/velmo.db", "");
        writeFile(kPklaSource, "[x]\n");
        removePath(kPklaInstalled);
        std::error_code ec;
        // EnableAccounts removes this directory to make the link fail, so it has to be created
        // again for the cases that follow.
        fs::create_directories("/etc/polkit-1/localauthority/10-vendor.d", ec);
        // The second line shows that the first line alone is the password: the chpasswd input
        // expected later holds kPassword with nothing of "second line" in it.
        setDefaultAdminPassword(std::string(kPassword) + "\nsecond line\n");
        writeFile(kChpasswdIn, "");
        // The configuration and the 3adm module are shared objects that outlive the fixture. A
        // status map or saved status left from an earlier case would change which words are
        // written to GRUB or whether passwords are set at all.
        config()->conf_status.clear();
        config()->sub_modules_changed = false;
        config()->setSelinuxPolicyType(1);
        // With the automatic password off, the passwords are asked from the tool. Cases that want
        // the default password must turn it on after SetUp, since SetUp sets it back to 0.
        admin3()->set_auto_password(0);
        admin3()->set_skip_password(0);
        admin3()->saved_status = 0;
        // The service and the host point at each other, and both are members of the fixture, so
        // they are new for each test but shared by all cases inside one. That is why sm and refuse
        // are reset here too.
        service.setHostContext(&host);
        host.status = &service;
        host.sm = 0;
        host.refuse = 0;
    }

    // The client's connection is dropped before the fixture's members are destroyed, so it does
    // not outlive the test peer it talks to.
    void TearDown() override { LevelgateClientCaller::instance()->deleteInterface(); }

    // The passwords of this test appear nowhere but chpasswd's input.
    void expectNoPasswordsLeaked(const std::vector<std::string> &texts = {})
    {
        // The two logs are read whole and not from a mark, so a password written by any earlier
        // step still in them is found too. The caller passes the texts shown to the tool, as those
        // are in no log file; with none given that last check passes trivially.
        for (const char *secret : {kPassword, kToolPassword}) {
            EXPECT_EQ(readFile(kLog).find(secret), std::string::npos) << secret;
            EXPECT_EQ(readFile(kStubs).find(secret), std::string::npos) << secret;
            EXPECT_EQ(joined(texts).find(secret), std::string::npos) << secret;
        }
    }

    // The cast holds because module number 2 is the 3adm module. The tests also rely on getting
    // the same object at each call: they clear error_text through one call, run the check through
    // another and read the text through a third.
    SecurityModuleAdmin3 *admin3() { return static_cast<SecurityModuleAdmin3 *>(createSecurityModule(2)); }

    Host host;
    VelmoStatusService service;
};

// ---- boot parameters ----------------------------------------------------------------

TEST_F(Switch, SaveToGrubCfgTable)
{
    struct Case {
        const char *what;
        // The keys are module numbers: 0 velmo, 1 SELinux, 2 3adm, 4 AppArmor and 7 audit. A
        // module missing from the map leaves its parameter alone; the last case has no entry 4, so
        // no apparmor word appears in its kernel line.
        std::map<int, int> conf;
        const char *bootWords;
        const char *cmdline;
        const char *security;     // expected security line of /etc/default/grub
        const char *expectedCmd;  // expected GRUB_CMDLINE_LINUX
        const char *expectedBoot; // expected kernel line words
    };
    // The kernel line and GRUB_CMDLINE_LINUX follow different rules. A word already present is
    // changed in place in both, but a missing one is appended to the kernel line only: in
    // "everything off" the line gains apparmor=0 while the command line stays "quiet". The lsm
    // list keeps unrelated names, so turning nolt on makes "yama" into "nolt,yama".
    const Case cases[] = {
        {"strict with audit", {{0, 2}, {1, 1}, {2, 2}, {4, 0}, {7, 2}}, "lsm=capability,selinux", "quiet audit=0 apparmor=1",
         "security=box lsm=capability,nolt,selinux", "quiet audit=1 apparmor=0",
         "lsm=capability,nolt,selinux apparmor=0 audit=1 security=box"},
        {"everything off", {{0, 0}, {1, 0}, {2, 0}, {4, 0}}, "lsm=nolt,selinux security=box", "quiet",
         "security= lsm=", "quiet", "lsm= security= apparmor=0"},
        {"apparmor only", {{0, 0}, {1, 0}, {2, 0}, {4, 2}}, "lsm=apparmor,nolt", "apparmor=0",
         "security= lsm=apparmor", "apparmor=1", "lsm=apparmor apparmor=1 security="},
        {"-800 counts as on", {{0, -800}, {1, 0}, {4, 0}}, "lsm=yama", "", "security=box lsm=nolt,yama", "",
         "lsm=nolt,yama apparmor=0 security=box"},
        {"audit off removes its word", {{0, 2}, {7, 0}}, "lsm=audit,nolt audit=1", "audit=1",
         "security=box lsm=nolt", "audit=0", "lsm=nolt audit=0 security=box"},
    };
    for (const Case &c : cases) {
        config()->conf_status = c.conf;
        // The placeholder "old" must be gone afterwards, which shows that the whole security line
        // is replaced and not merged with its former content.
        setGrub("old", c.cmdline);
        writeFile(kBootCfg, bootCfg(c.bootWords));
        std::string error;
        EXPECT_TRUE(config()->saveToGrubCfg(error)) << c.what << ": " << error;
        EXPECT_EQ(readFile(kEtcGrub), etcGrub(c.expectedCmd, c.security)) << c.what;
        EXPECT_EQ(readFile(kBootCfg), bootCfg(c.expectedBoot, true)) << c.what;
    }
    // No kernel line: nothing is written, one log line.
    config()->conf_status = {{0, 2}};
    setGrub("old", "quiet");
    writeFile(kBootCfg, "menuentry 'x' {\n}\n");
    const LogTail log(kLog);
    std::string error;
    EXPECT_FALSE(config()->saveToGrubCfg(error));
    EXPECT_EQ(error, "file [/boot/grub2/grub.cfg] not find grub boot param line");
    // The false matters: the file still has its final newline, so it was not even written back
    // with equal content.
    EXPECT_EQ(readFile(kEtcGrub), etcGrub("quiet", "old", false));
    EXPECT_NE(log.since().find("[VelmoStatusCommon] saveToGrubCfg: get grub lsm param error: file "
                               "[/boot/grub2/grub.cfg] not find grub boot param line\n"),
              std::string::npos)
        << log.since();
}

// ---- accounts -------------------------------------------------------------------------

TEST_F(Switch, AccountChecksTable)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        bool ok;
        const char *error;
        // The list is compared whole and in order, so an unexpected extra command fails the case
        // just as a missing one does. An empty list states that the check changed nothing through
        // the tools.
        std::vector<std::string> commands; // stub calls, in order
        const char *logLine;
    };
    // Several cases are near misses that a prefix or substring comparison would accept: home
    // /home/secadm2 for /home/secadm, uid 6000 for 600 and gid 7000 for 700. The creation case
    // also fixes the order: both groups are made before the first user, because useradd -g needs
    // its group to exist.
    const Case cases[] = {
        {"accounts in order", [] {}, true, "", {}, nullptr},
        {"missing accounts are created past the decoys", [] { seedAccounts(false); }, true, "",
         {"groupadd -g 600 secadm", "groupadd -g 700 auditadm", "useradd -m -d /home/secadm -g 600 -u 600 secadm",
          "usermod -a -Gtss secadm", "useradd -m -d /home/auditadm -g 700 -u 700 auditadm",
          "usermod -a -G adm auditadm", "usermod -a -G syslog auditadm"},
         nullptr},
        {"group id taken by another name",
         [] { writeFile("/etc/group", "root:x:0:\nother:x:600:\n"); }, false, "Error occurred by secadm user", {},
         "check_group: The user group [secadm] does not match the GID [600] information"},
        {"wrong home",
         [] {
             // An unrelated account is appended and secadm's home is then changed to
             // /home/secadm2, so the expected failure comes from the home field while uid and gid
             // still match.
             seedAccounts(true);
             writeFile("/etc/passwd", readFile("/etc/passwd") + "x:x:1:1::/:/bin/sh\n");
             run("sed -i 's|^secadm:x:600:600::/home/secadm:|secadm:x:600:600::/home/secadm2:|' /etc/passwd");
         },
         false, "secadm user is illegal", {}, "User [secadm] exists, but homedir is not [/home/secadm]"},
        {"uid 6000 is not 600",
         [] { run("sed -i 's|^secadm:x:600:|secadm:x:6000:|' /etc/passwd"); }, false, "secadm user is illegal", {},
         "User with ID [600] is not [secadm]"},
        {"group id differs",
         [] { run("sed -i 's|^auditadm:x:700:700:|auditadm:x:700:7000:|' /etc/passwd"); }, false,
         "auditadm user is illegal", {}, "User [auditadm] not in group [700]"},
        {"a creation that does not show up",
         [] {
             // The replaced useradd reports success without adding an account. The check must look
             // the account up again instead of trusting the exit code, and it stops there: the
             // expected commands end with secadm's usermod and auditadm is not tried.
             seedAccounts(false);
             writeFile("/etc/velmo-world/stub.d/useradd", "#!/bin/sh\nexit 0\n", 0755);
         },
         false, "secadm user is illegal", {"groupadd -g 600 secadm", "groupadd -g 700 auditadm",
                                          "useradd -m -d /home/secadm -g 600 -u 600 secadm", "usermod -a -Gtss secadm"},
         "check_user: create user [secadm] failed"},
        {"missing home is made", [] { removePath("/home/auditadm"); }, true, "", {"mkhomedir_helper auditadm"},
         nullptr},
        {"home cannot be made",
         [] {
             // Both steps are needed. The missing directory makes the check call mkhomedir_helper,
             // and the failing helper then turns a repairable state into an error.
             removePath("/home/secadm");
             failTool("mkhomedir_helper", true);
         },
         false, "secadm user's home directory does not exist, creating the home directory failed",
         {"mkhomedir_helper secadm"}, "create user [secadm] home dir failed"},
        {"no authority file", [] { removePath(kPklaSource); }, false, "Polkit configuration file does not exist", {},
         nullptr},
    };
    for (const Case &c : cases) {
        // The order is fixed: SetUp first, as it would undo the case's changes, then prepare, then
        // the marks, so that the commands run by prepare are not counted as the module's.
        SetUp();
        c.prepare();
        const LogTail stubs(kStubs);
        const LogTail log(kLog);
        // The module object is shared between cases, so a text left by a failed case would
        // otherwise show up in the next one that passes and is expected to have none.
        admin3()->error_text.clear();
        EXPECT_EQ(admin3()->check_system_config(1), c.ok ? 0 : -800) << c.what;
        EXPECT_EQ(admin3()->error_text, c.error) << c.what;
        EXPECT_EQ(lines(stubs.since()), c.commands) << c.what;
        if (c.logLine)
            EXPECT_NE(log.since().find(c.logLine), std::string::npos) << c.what << "\n" << log.since();
        if (!c.ok && c.error[0] != '\0')
            EXPECT_NE(log.since().find(std::string("check_system_3adm: ") + c.error + "\n"), std::string::npos)
                << c.what;
    }
    // This runs in the state left by the last case, with the authority file still removed. The
    // check for switching 3adm off passes all the same, so the mode can be left without that file.
    EXPECT_EQ(admin3()->check_system_config(0), 0);
    std::string field;
    SetUp();
    // Fields count from 0 in name:x:uid:gid:comment:home:shell, so 5 is the home and 7 is one past
    // the end, answered with -100. The name must match whole: "secad", a prefix of secadm, gives
    // -2.
    EXPECT_EQ(getPasswdField(field, "secadm", 5), 0);
    EXPECT_EQ(field, "/home/secadm");
    EXPECT_EQ(getPasswdField(field, "secad", 2), -2);
    EXPECT_EQ(getPasswdField(field, "secadm", 7), -100);
}

TEST_F(Switch, EnableAccounts)
{
    // These two commands close a successful run whether or not passwords were set, since the
    // accounts must be unlocked and given a login shell in both cases.
    const std::string tail[] = {"usermod -U -s /bin/bash secadm", "usermod -U -s /bin/bash auditadm"};
    // Default password: every account gets it through chpasswd's input and
    // must change it at the next login.
    {
        admin3()->saved_status = 0;
        admin3()->set_auto_password(1);
        const LogTail stubs(kStubs);
        EXPECT_EQ(admin3()->do_enable(), 0) << admin3()->error_text;
        // The three lines come from three separate chpasswd calls, as the stub adds to the same
        // file. SetUp empties it, so the content belongs to this run alone.
        EXPECT_EQ(readFile(kChpasswdIn), std::string("root:") + kPassword + "\nsecadm:" + kPassword +
                      "\nauditadm:" + kPassword + "\n");
        EXPECT_EQ(lines(stubs.since()),
                  (std::vector<std::string>{"chpasswd", "passwd -e root", "setfacl -m u:secadm:rw /etc/velmo/db/velmo.db",
                                            "setfacl -m u:secadm:x /etc/velmo/db",
                                            "chpasswd", "passwd -e secadm", "chpasswd", "passwd -e auditadm",
                                            tail[0], tail[1]}));
        EXPECT_EQ(readFile(kAdmFlag), "1\n");
        struct stat a, b;
        ASSERT_EQ(stat(kPklaSource, &a), 0);
        ASSERT_EQ(stat(kPklaInstalled, &b), 0);
        // The same inode number shows that the installed authority file is linked to the packaged
        // one and not copied, so the two cannot drift apart.
        EXPECT_EQ(a.st_ino, b.st_ino);
        expectNoPasswordsLeaked();
    }
    // The mode was on: no passwords, no ACL; an existing authority file stays.
    {
        SetUp();
        writeFile(kPklaInstalled, "mine\n");
        // This value is what tells do_enable that the mode was already on. It is set after SetUp,
        // which puts it back to 0.
        admin3()->saved_status = 2;
        const LogTail stubs(kStubs);
        EXPECT_EQ(admin3()->do_enable(), 0);
        EXPECT_EQ(lines(stubs.since()), (std::vector<std::string>{tail[0], tail[1]}));
        EXPECT_EQ(readFile(kChpasswdIn), "");
        EXPECT_EQ(readFile(kPklaInstalled), "mine\n");
        admin3()->saved_status = 0;
    }
    // Passwords from the tool, one per account, after its prompt.
    {
        SetUp();
        // The tool's answers start with a status, 0 for success, and getPassword adds the password
        // as its second value. The script gives the same answer at each request, so all three
        // accounts end up with the same password.
        velmo_test::TestPeer tool("com.tarun.levelgate",
                                  std::string("reply /client * printStr (0,)\nreply /client * getPassword (0, '") +
                                      kToolPassword + "')\n");
        ASSERT_TRUE(tool.start());
        // The peer has to be running under its bus name before the client connects to it, so
        // start() comes first.
        LevelgateClientCaller::instance()->createInterface();
        EXPECT_EQ(admin3()->do_enable(), 0) << admin3()->error_text;
        EXPECT_EQ(readFile(kChpasswdIn), std::string("root:") + kToolPassword + "\nsecadm:" + kToolPassword +
                      "\nauditadm:" + kToolPassword + "\n");
        EXPECT_EQ(shown(tool), (std::vector<std::string>{"root User password needs to be manually set\n",
                                                         "secadm User password needs to be manually set\n",
                                                         "auditadm User password needs to be manually set\n",
                                                         "usermod user secadm ...... ",
                                                         "usermod user auditadm ...... ",
                                                         "Creating 3adm_status flag file ...... "}));
        expectNoPasswordsLeaked(shown(tool));
    }
    // Failures: (setting, tool answer, failing tool) -> error text.
    struct Case {
        // The names are read by the loop: one starting with "setting" also requires the log to
        // name the default password file. A new case about that file should keep the prefix to get
        // this check.
        const char *what;
        std::function<void()> prepare;
        bool autoPwd;
        const char *toolScript; // nullptr: no connection
        const char *error;
    };
    // root is the first account handled, so each failure in this table stops there and carries
    // this prefix.
    const std::string root = "Unable to enable root account: ";
    const Case cases[] = {
        {"no tool connection", [] {}, false, nullptr, "User password setting error"},
        {"empty password from the tool", [] {}, false, "reply /client * getPassword (0, '')\nreply * * * (0,)\n",
         "User password setting error"},
        {"tool refuses", [] {}, false, "reply /client * getPassword (3, 'x')\nreply * * * (0,)\n",
         "User password setting error"},
        {"setting missing", [] { removePath("/etc/velmo/default_admin_password"); }, true, nullptr,
         "User password setting error"},
        {"setting empty", [] { setDefaultAdminPassword("\nrest\n"); }, true, nullptr, "User password setting error"},
        {"setting readable by its group", [] { setDefaultAdminPassword(std::string(kPassword) + "\n", 0640); }, true,
         nullptr, "User password setting error"},
        {"setting not of root",
         [] { chown("/etc/velmo/default_admin_password", 65534, 0); }, true, nullptr,
         "User password setting error"},
        {"chpasswd fails", [] { failTool("chpasswd", true); }, true, nullptr,
         "Error setting password, unable to change password"},
        {"passwd -e fails", [] { failTool("passwd", true); }, true, nullptr,
         "Error setting password, unable to set account expiration time"},
    };
    for (const Case &c : cases) {
        SetUp();
        c.prepare();
        admin3()->set_auto_password(c.autoPwd ? 1 : 0);
        std::unique_ptr<velmo_test::TestPeer> tool;
        if (c.toolScript) {
            // The peer lives for one iteration only. Its declaration outside this block keeps it
            // alive through do_enable, and deleteInterface at the end of the loop drops the
            // connection before the peer is destroyed.
            tool.reset(new velmo_test::TestPeer("com.tarun.levelgate", c.toolScript));
            ASSERT_TRUE(tool->start());
            LevelgateClientCaller::instance()->createInterface();
        }
        const LogTail log(kLog);
        EXPECT_EQ(admin3()->do_enable(), -800) << c.what;
        EXPECT_EQ(admin3()->error_text, root + c.error) << c.what;
        // The flag file is written after the accounts are ready, so a failed run must not leave
        // one that says the mode is on.
        EXPECT_FALSE(exists(kAdmFlag)) << c.what;
        if (std::string(c.what).rfind("setting", 0) == 0)
            EXPECT_NE(log.since().find("/etc/velmo/default_admin_password"), std::string::npos) << c.what;
        if (!c.autoPwd)
            EXPECT_NE(log.since().find("Failed to obtain the user [root] password from the terminal"),
                      std::string::npos)
                << c.what;
        EXPECT_EQ(readFile(kChpasswdIn).find("root::"), std::string::npos) << c.what;
        LevelgateClientCaller::instance()->deleteInterface();
    }
    expectNoPasswordsLeaked();
    // Login shell and flag file failures.
    SetUp();
    // Pretending that the mode was already on skips the password steps, which leaves the login
    // shell change as the first thing that can fail.
    admin3()->saved_status = 2;
    failTool("usermod", true);
    EXPECT_EQ(admin3()->do_enable(), -800);
    EXPECT_EQ(admin3()->error_text, "set secadm account login shell error");
    // The authority directory missing: the link fails with the system's reason.
    SetUp();
    admin3()->saved_status = 2;
    removePath("/etc/polkit-1/localauthority/10-vendor.d");
    EXPECT_EQ(admin3()->do_enable(), -800);
    EXPECT_EQ(admin3()->error_text, "update Polkit configuration error: No such file or directory");
    admin3()->saved_status = 0;
}

// ---- level switch ----------------------------------------------------------------------

const char kRollback[] = "An error occurred while switching the system security level. Rollback operation\n";

// The rollback from the fixture's level 1: velmo back on, SELinux and 3adm off.
std::string rollbackFromLevel1(const std::string &restore = "OK\n")
{
    // The checks for the module to turn on come first, then those for the modules to turn off, and
    // the actual changes follow in the same order. Audit has no line because the rollback does not
    // touch it. `restore` is the outcome of the last step, which one failure case needs to be an
    // error.
    return checksOk("Velmo") + closingOk("SELinux") + closingOk("3Adm") + "Enabling 'Velmo' ... OK\n" +
        "Disabling 'SELinux' ... OK\n" + "Disabling '3Adm' ... OK\n" + "Restoring system startup configuration... " +
        restore;
}

class LevelSwitch : public Switch
{
protected:
    void startTool(const std::string &password = kToolPassword)
    {
        // reset() destroys the previous peer before start() runs, so the bus name is free again
        // when a test calls startTool a second time. The tests do not call createInterface after
        // this; the connection is made by the service call under test.
        tool.reset(new velmo_test::TestPeer("com.tarun.levelgate",
                                            "reply /client * printStr (0,)\nreply /client * getPassword (0, '" +
                                                password + "')\n"));
        ASSERT_TRUE(tool->start());
    }
    // Joining the texts checks their wording and order without depending on how a line such as
    // "Enabling 'Velmo' ... OK" is split over several printStr calls.
    std::string transcript() { return joined(shown(*tool)); }

    std::unique_ptr<velmo_test::TestPeer> tool;
};

TEST_F(LevelSwitch, ToStrictFromDefault)
{
    startTool();
    const LogTail stubs(kStubs);
    EXPECT_EQ(service.setSecurityLevelForLevelgate(2, 0, 0), 0);
    // All four modules are checked before the first one is enabled, so a failed check comes before
    // any enabling step. The password prompts and account texts appear between the checks and
    // "Enabling '3Adm' ... OK" because that result is printed once do_enable has returned.
    const std::string expected = checksOk("Velmo") + checksOk("SELinux") + checksOk("3Adm") + checksOk("audit") +
        "Enabling 'Velmo' ... OK\n" + "Enabling 'SELinux' ... OK\n" +
        "root User password needs to be manually set\n" + "secadm User password needs to be manually set\n" +
        "auditadm User password needs to be manually set\n" + "usermod user secadm ...... " +
        "usermod user auditadm ...... " + "Creating 3adm_status flag file ...... " + "Enabling '3Adm' ... OK\n" +
        "Enabling 'audit' ... OK\n" + "Updating system startup configuration... OK\n" +
        "Writing system security configuration... OK\n";
    EXPECT_EQ(transcript(), expected);
    EXPECT_EQ(config()->conf_status, (std::map<int, int>{{0, 2}, {1, 1}, {2, 2}, {4, 0}, {7, 2}}));
    EXPECT_EQ(model()->getSubModuleConfigStatus(4), 1);
    EXPECT_EQ(readFile(kSecurityConf), "mode=strict");
    // The new SELinux mode goes to a pending file, not into the current configuration; the fixture
    // removes this file, so its content comes from this switch.
    EXPECT_EQ(readFile(kPending), "SELINUX=enforcing\nSELINUXTYPE=zomcs\n");
    EXPECT_EQ(readFile(kEtcGrub), etcGrub("quiet audit=1", "security=box lsm=capability,nolt,selinux"));
    // The words already on the line, lsm and security, keep their places, and the two missing
    // ones, apparmor and audit, are appended.
    EXPECT_EQ(readFile(kBootCfg), bootCfg("lsm=capability,nolt,selinux security=box apparmor=0 audit=1", true));
    EXPECT_EQ(readFile(kAdmFlag), "1\n");
    EXPECT_FALSE(exists(kStatusFlag));
    EXPECT_TRUE(exists(kPklaInstalled));
    EXPECT_EQ(readFile(kChpasswdIn), std::string("root:") + kToolPassword + "\nsecadm:" + kToolPassword +
                  "\nauditadm:" + kToolPassword + "\n");
    // Unlike with the default password there is no "passwd -e": a password typed in for the
    // account does not have to be changed at the next login. The list also holds no reboot, as the
    // last argument was 0.
    EXPECT_EQ(lines(stubs.since()),
              (std::vector<std::string>{"chpasswd", "setfacl -m u:secadm:rw /etc/velmo/db/velmo.db",
                                            "setfacl -m u:secadm:x /etc/velmo/db", "chpasswd",
                                        "chpasswd", "usermod -U -s /bin/bash secadm",
                                        "usermod -U -s /bin/bash auditadm", "systemctl enable auditd.service"}));
    expectNoPasswordsLeaked(shown(*tool));
}

TEST_F(LevelSwitch, ToNoneAndToDefault)
{
    startTool();
    // The stub log is emptied instead of marked, because the check for a reboot below reads the
    // whole file.
    writeFile(kStubs, "");
    EXPECT_EQ(service.setSecurityLevelForLevelgate(0, 1, 2), 0);
    EXPECT_EQ(transcript(), closingOk("Velmo") + closingOk("SELinux") + closingOk("3Adm") + closingOk("audit") +
                  "Disabling 'Velmo' ... OK\n" + "Disabling 'SELinux' ... OK\n" + "Disabling '3Adm' ... OK\n" +
                  "Disabling 'audit' ... OK\n" + "Updating system startup configuration... OK\n" +
                  "Writing system security configuration... OK\n");
    EXPECT_EQ(config()->conf_status, (std::map<int, int>{{0, 0}, {1, 0}, {2, 0}, {4, 0}, {7, 0}}));
    EXPECT_EQ(readFile(kSecurityConf), "mode=none");
    EXPECT_EQ(readFile(kStatusFlag), "0\n");
    EXPECT_EQ(readFile(kAdmFlag), "0\n");
    EXPECT_EQ(readFile(kPending), "SELINUX=disabled\nSELINUXTYPE=targeted\n");
    EXPECT_EQ(readFile(kBootCfg), bootCfg("lsm=capability security= apparmor=0 audit=0", true));
    EXPECT_EQ(readFile(kChpasswdIn), "");
    // The last argument was 2, and only 1 is seen to cause a reboot in these tests.
    EXPECT_FALSE(has(lines(readFile(kStubs)), "reboot"));

    // Back to level 1 (velmo is off now) with a reboot.
    SetUp();
    startTool();
    // With velmo off beforehand, the status of 2 read at the end must come from the switch and not
    // from the fixture.
    model()->setVelmoStatus(0, 1);
    const LogTail stubs(kStubs);
    EXPECT_EQ(service.setSecurityLevelForLevelgate(1, 0, 1), 0);
    EXPECT_EQ(transcript(), checksOk("Velmo") + checksOk("audit") + closingOk("SELinux") + closingOk("3Adm") +
                  "Enabling 'Velmo' ... OK\n" + "Enabling 'audit' ... OK\n" + "Disabling 'SELinux' ... OK\n" +
                  "Disabling '3Adm' ... OK\n" + "Updating system startup configuration... OK\n" +
                  "Writing system security configuration... OK\n");
    EXPECT_EQ(readFile(kSecurityConf), "mode=default");
    EXPECT_FALSE(exists(kStatusFlag));
    EXPECT_TRUE(has(lines(stubs.since()), "reboot"));
    EXPECT_EQ(model()->getVelmoStatus(), 2);

    // A reboot that fails: the switch stays, -802.
    SetUp();
    startTool();
    failTool("reboot", true);
    const LogTail log(kLog);
    // The level has been written completely when the reboot is tried, so its failure is no reason
    // for a rollback. The separate code -802 tells the caller that only the restart is left, and
    // the last text asks the user to restart by hand.
    EXPECT_EQ(service.setSecurityLevelForLevelgate(1, 0, 1), -802);
    EXPECT_EQ(shown(*tool).back(), "执行[/usr/sbin/reboot]命令失败，请手动重启系统！\n");
    EXPECT_EQ(readFile(kSecurityConf), "mode=default");
    EXPECT_NE(log.since().find("setSecurityLevelForLevelgate: Failed to execute command [/usr/sbin/reboot]\n"),
              std::string::npos);
}

// One forced failure per stage, each followed by the rollback to level 1.
TEST_F(LevelSwitch, FailuresRollBack)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        // Only the end of the transcript is compared, so a case can leave out the texts that come
        // before its failure, such as the checks that passed.
        std::string failure; // the switch's last texts before the rollback
        std::string rollback;
    };
    const std::string grubError = "file [/boot/grub2/grub.cfg] not find grub boot param line";
    // In the first case the fault stays active, so the rollback hits it as well and ends with its
    // own failure text. The missing package and file do not stop the rollback, because turning
    // SELinux off does not check for them. Without a kernel line the rollback restores the modules
    // but fails at its final step.
    const Case cases[] = {
        {"configuration write, met again by the rollback",
         [] { scene_standin::setFault(subSetter(4), "inner -5"); }, "Enable 3Adm failed\n",
         "Rollback security failed...\n"},
        {"missing package",
         [] {
             ASSERT_TRUE(removePackage("selinux-policy-targeted"));
             // The text printed after "Failed" is the module's error_text, so it is given a known
             // value here; otherwise it would depend on what ran before.
             createSecurityModule(1)->error_text = "(none)";
         },
         checksOk("Velmo") + "Checking kernel configuration for 'SELinux' ... OK\n" +
             "Checking package installation status for 'SELinux' ... Failed\n(none)\n",
         rollbackFromLevel1()},
        {"missing dependency file", [] { removePath("/usr/sbin/restorecon"); },
         "Checking file installation status for 'SELinux' ... Failed\nfile /usr/sbin/restorecon no exist!\n\n",
         rollbackFromLevel1()},
        {"account check", [] { writeFile("/etc/group", "root:x:0:\nother:x:600:\n"); },
         "Checking system configuration status for enabling '3Adm' ... Failed\nError occurred by secadm user\n",
         rollbackFromLevel1()},
        {"chpasswd fails", [] { failTool("chpasswd", true); },
         "Enabling '3Adm' ... Failed\nUnable to enable root account: Error setting password, unable to change "
         "password\n",
         rollbackFromLevel1()},
        {"boot configuration without a kernel line", [] { writeFile(kBootCfg, "menuentry 'x' {\n}\n"); },
         "Updating system startup configuration... Failed\nError updating system startup configuration: " +
             grubError + "\n",
         rollbackFromLevel1("Failed\nError restoring system startup configuration: " + grubError + "\n")},
    };
    for (const Case &c : cases) {
        SetUp();
        startTool();
        c.prepare();
        const LogTail stubs(kStubs);
        // A reboot is requested on purpose, so that its absence further down shows that a failed
        // switch does not restart the system.
        EXPECT_EQ(service.setSecurityLevelForLevelgate(2, 0, 1), -800) << c.what;
        const std::string all = transcript();
        const std::string tail = c.failure + kRollback + c.rollback;
        // The sizes are unsigned. If the transcript were shorter than the expected tail, the
        // subtraction below would wrap and substr would throw, hiding the text that explains the
        // failure.
        ASSERT_GE(all.size(), tail.size()) << c.what << "\n" << all;
        EXPECT_EQ(all.substr(all.size() - tail.size()), tail) << c.what << "\n" << all;
        EXPECT_FALSE(exists(kSecurityConf)) << c.what;
        EXPECT_FALSE(has(lines(stubs.since()), "reboot")) << c.what;
        scene_standin::clearFaults();
        // SetUp restores files and statuses but not the rpm database, whose packages are installed
        // once for the whole suite. Without this the later cases would fail at the package check.
        reinstallPackage("selinux-policy-targeted");
        // This picks out the case whose rollback failed. The statuses are then only partly
        // restored, so nothing is claimed about them.
        if (c.rollback.rfind("Rollback", 0) == 0)
            continue;
        // The configured statuses are back; audit keeps the failed switch's.
        EXPECT_EQ(config()->conf_status, (std::map<int, int>{{0, 2}, {1, 0}, {2, 0}, {4, 0}, {7, 2}})) << c.what;
        // Skips the "boot configuration" case by the first letter of its name: its grub.cfg has no
        // kernel line, so there are no written parameters to compare. Other case names must not
        // start with b. In the rest selinux is gone from the lsm list while audit=1 remains,
        // matching the status map.
        if (c.what[0] != 'b') {
            EXPECT_EQ(readFile(kEtcGrub), etcGrub("quiet audit=1", "security=box lsm=capability,nolt")) << c.what;
            EXPECT_EQ(readFile(kBootCfg), bootCfg("lsm=capability,nolt security=box apparmor=0 audit=1", true))
                << c.what;
        }
    }
}

TEST_F(LevelSwitch, RefusalsAndUnknownLevel)
{
    startTool();
    const LogTail log(kLog);
    EXPECT_EQ(service.setSecurityLevelForLevelgate(3, 0, 0), -800);
    // An unknown level is noticed before any module check, so the rollback notice is the very
    // first text. The rollback still runs in full although nothing had been changed.
    EXPECT_EQ(transcript(), kRollback + rollbackFromLevel1());
    EXPECT_NE(log.since().find("executeSetSecurityLevelForLevelgate: unknown security level [3]\n"), std::string::npos);

    SetUp();
    startTool();
    host.sm = 1;
    EXPECT_EQ(service.setSecurityLevelForLevelgate(2, 0, 0), -502);
    EXPECT_EQ(shown(*tool), (std::vector<std::string>{"It is forbidden to modify security mode in sm scene\n"}));
    EXPECT_EQ(service.setSecurityLevelForQorDefender(2, 0), -502);
    // The count is still 1 from the call before, so the second entry point refused with the same
    // code without sending a text.
    EXPECT_EQ(shown(*tool).size(), 1u);
    host.sm = 0;

    SetUp();
    startTool();
    // The host's refusal code is returned unchanged, which is why the result is this same -500.
    host.refuse = -500;
    EXPECT_EQ(service.setSecurityLevelForLevelgate(2, 0, 0), -500);
    EXPECT_EQ(shown(*tool), (std::vector<std::string>{"There is no permission to set security level\n"}));
    EXPECT_EQ(service.setSecurityLevelForQorDefender(2, 0), -500);
    EXPECT_FALSE(exists(kSecurityConf));
}

TEST_F(LevelSwitch, Silent)
{
    // No text is expected, but a listening tool is needed: without one an empty list would prove
    // nothing.
    startTool();
    const LogTail stubs(kStubs);
    EXPECT_EQ(service.setSecurityLevelForQorDefender(2, 2), 0);
    EXPECT_TRUE(shown(*tool).empty());
    EXPECT_EQ(readFile(kSecurityConf), "mode=strict");
    EXPECT_EQ(readFile(kChpasswdIn), "");
    // The accounts are unlocked, but there is no chpasswd, passwd or setfacl: the silent switch
    // cannot ask for passwords, so it sets none.
    EXPECT_EQ(lines(stubs.since()),
              (std::vector<std::string>{"usermod -U -s /bin/bash secadm", "usermod -U -s /bin/bash auditadm",
                                        "systemctl enable auditd.service"}));
    EXPECT_EQ(readFile(kBootCfg), bootCfg("lsm=capability,nolt,selinux security=box apparmor=0 audit=1", true));

    // A failed configuration write stops it: GRUB and the level file stay.
    SetUp();
    scene_standin::setFault("nolt_plugin_set_current_status", "inner -5");
    const LogTail log(kLog);
    // Both files are read after SetUp and before the switch, so the comparison needs no knowledge
    // of their content. The configuration write comes before the GRUB update, and its failure must
    // leave them as they were.
    const std::string grub = readFile(kEtcGrub);
    const std::string boot = readFile(kBootCfg);
    EXPECT_EQ(service.setSecurityLevelForQorDefender(0, 0), -800);
    EXPECT_EQ(readFile(kEtcGrub), grub);
    EXPECT_EQ(readFile(kBootCfg), boot);
    EXPECT_FALSE(exists(kSecurityConf));
    EXPECT_FALSE(exists(kStatusFlag));
    EXPECT_NE(log.since().find("setSecurityLevelForQorDefender: Disable velmo failed\n"), std::string::npos)
        << log.since();
    scene_standin::clearFaults();

    // Level 0 with a reboot; a failing reboot answers -802.
    SetUp();
    writeFile(kStubs, "");
    EXPECT_EQ(service.setSecurityLevelForQorDefender(0, 1), 0);
    EXPECT_EQ(readFile(kStatusFlag), "0\n");
    EXPECT_TRUE(has(lines(readFile(kStubs)), "reboot"));
    SetUp();
    failTool("reboot", true);
    EXPECT_EQ(service.setSecurityLevelForQorDefender(1, 1), -802);
    // The reboot stub still fails and a reboot is requested, yet the answer is -800 and not -802:
    // the unknown level is rejected before a reboot is considered.
    EXPECT_EQ(service.setSecurityLevelForQorDefender(7, 1), -800);
}

// ---- need-reboot questions ------------------------------------------------------------

TEST_F(Switch, NeedRebootTables)
{
    struct State {
        int velmo, selinux, admin3;
    };
    // `selinux` is a plain on or off here: 1 writes an enforcing value, 0 removes the enforce
    // file. Velmo takes its real status, so 4 can be tested as well as 2.
    auto apply = [](const State &s) {
        model()->setVelmoStatus(s.velmo, 1);
        setEnforce(s.selinux ? "1" : nullptr);
        model()->setSubModuleStatus(4, s.admin3, 0, false);
    };
    struct Case {
        State state;
        int level;
        int expected;
    };
    // The answers follow one pattern: 1 when velmo is on and 3adm is not in the state the level
    // wants. {2,1,1} to level 2 gives 0 as 3adm is already on, and to level 1 gives 1 as it must
    // go off. With velmo off the answer is 0 for each level tried.
    const Case cases[] = {
        {{2, 0, 0}, 2, 1}, {{2, 1, 1}, 2, 0}, {{2, 1, 1}, 1, 1}, {{0, 0, 0}, 1, 0}, {{0, 0, 0}, 2, 0},
        {{2, 1, 0}, 2, 1}, {{2, 1, 0}, 1, 0}, {{0, 1, 0}, 2, 0}, {{4, 0, 0}, 2, 1}, {{4, 0, 0}, 1, 0}, {{2, 0, 1}, 0, 1},
    };
    for (const Case &c : cases) {
        apply(c.state);
        EXPECT_EQ(service.checkSetSecurityLevelNeedReboot(c.level), c.expected)
            << c.state.velmo << c.state.selinux << c.state.admin3 << " -> " << c.level;
    }
    struct ModuleCase {
        int admin3, module, status, expected;
    };
    // A reboot is needed when 3adm is on and velmo or SELinux is to be turned off. Setting SELinux
    // to 4 keeps it active, and turning 3adm itself off gives 0 as well.
    const ModuleCase moduleCases[] = {
        {1, 1, 0, 1}, {1, 0, 0, 1}, {1, 2, 0, 0}, {1, 1, 4, 0}, {0, 1, 0, 0}, {0, 0, 0, 0},
    };
    for (const ModuleCase &c : moduleCases) {
        apply({2, 1, c.admin3});
        EXPECT_EQ(service.checkSetSecurityModuleStatusNeedReboot(c.module, c.status), c.expected)
            << c.admin3 << " " << c.module << "," << c.status;
    }
    // With velmo off the 3adm sub-module reads 0.
    apply({0, 1, 1});
    EXPECT_EQ(service.checkSetSecurityModuleStatusNeedReboot(1, 0), 0);
}

// ---- module switch ---------------------------------------------------------------------

TEST_F(Switch, ModuleSwitchTable)
{
    // setenforce needs its own recorder, since the SELinux case checks the exact arguments it was
    // given and not just that it ran.
    installSetenforceRecorder(SETENFORCE_RECORDER);
    struct Case {
        const char *what;
        std::function<void()> prepare;
        int args[6]; // module, status, subModule, subModuleStatus, effectiveTime, reboot
        int result;
        const char *logLine;
        std::function<void(const std::string &stubs)> check;
    };
    // A refused or needless request must leave no trace: no tool run, no setter called and no
    // level file. It relies on the journal being restarted after the case's preparation.
    auto nothingChanged = [](const std::string &stubs) {
        EXPECT_EQ(stubs, "");
        EXPECT_TRUE(setterCalls().empty());
        EXPECT_FALSE(exists(kSecurityConf));
    };
    // An effectiveTime of 2 means run time only and 1 means persistent. The names are not just
    // labels: the loop turns the host's sm flag on for a name starting with "sm scene".
    const Case cases[] = {
        {"module 5", [] {}, {5, 2, -1, -1, 1, 0}, -800, "Failed to create selinux or adm3 object", nothingChanged},
        {"module 6 at run time", [] {}, {6, 2, -1, -1, 2, 0}, -800, "Failed to create selinux or adm3 object",
         nothingChanged},
        {"run time to off while on", [] {}, {0, 0, -1, -1, 2, 0}, -801,
         "cannot be switched to a temporary disable status", nothingChanged},
        {"run time to off while off", [] {}, {1, 0, -1, -1, 2, 0}, 0, nullptr, nothingChanged},
        {"run time SELinux while it is off", [] {}, {1, 4, -1, -1, 2, 0}, -800,
         "selinux is currently in disabled status and cannot be switched to a temporary status", nothingChanged},
        {"run time SELinux 1 to 4", [] { setEnforce("1"); }, {1, 4, -1, -1, 2, 0}, 0, nullptr,
         [&](const std::string &stubs) {
             nothingChanged(stubs);
             // The 26 characters are "argv setenforce", "argv 0" and "env" with the two line
             // breaks between them: 15 + 1 + 6 + 1 + 3. Ending at "env" shows that 0 was the only
             // argument. The configuration file checked next keeps its text, as the change is for
             // run time only.
             EXPECT_EQ(readFile("/run/velmo-setenforce.rec").substr(0, 26), "argv setenforce\nargv 0\nenv");
             EXPECT_EQ(readFile("/etc/selinux/config"), "# SELinux\nSELINUX=disabled\nSELINUXTYPE=targeted\n");
         }},
        {"run time 3adm", [] {}, {2, 2, -1, -1, 2, 0}, 0, nullptr, nothingChanged},
        {"run time audit", [] {}, {7, 2, -1, -1, 2, 1}, 0, nullptr,
         [](const std::string &stubs) {
             // The request asks for a reboot, but there is no reboot line: a run time change does
             // not need one.
             EXPECT_EQ(stubs, "systemctl status auditd.service\n"); // its status read only
             EXPECT_TRUE(setterCalls().empty());
         }},
        {"velmo 2 to 4 persistent: only the mode", [] {}, {0, 4, -1, -1, 1, 1}, 0, nullptr,
         [](const std::string &stubs) {
             EXPECT_EQ(stubs, "");
             // The single call shows that a move between two active statuses leaves the
             // sub-modules alone. No GRUB or level update follows, and the requested reboot does
             // not happen.
             EXPECT_EQ(setterCalls(), (std::vector<SceneCallRecord>{{"nolt_plugin_set_current_status", 4, 0}}));
             EXPECT_EQ(model()->getVelmoStatus(), 4);
             EXPECT_FALSE(exists(kSecurityConf));
         }},
        {"velmo as configured", [] {}, {0, 2, -1, -1, 1, 1}, 0, nullptr, nothingChanged},
        {"SELinux enforcing to permissive", [] { setEnforce("1"); setSelinuxConfig("enforcing", "targeted"); },
         {1, 4, -1, -1, 0, 1}, 0, nullptr,
         [](const std::string &stubs) {
             EXPECT_EQ(stubs, "");
             EXPECT_EQ(readFile("/etc/selinux/config"), "# SELinux\nSELINUX=permissive\nSELINUXTYPE=targeted\n");
         }},
        {"velmo off while 3adm is configured on",
         [] {
             // 3adm is configured on and its authority file installed, so that there is something
             // to take down: turning velmo off must turn 3adm off with it.
             model()->setSubModuleStatus(4, 1, 2, false);
             writeFile(kPklaInstalled, "x\n");
         },
         {0, 0, -1, -1, 1, 0}, 0, nullptr,
         [](const std::string &stubs) {
             EXPECT_EQ(stubs, "");
             EXPECT_EQ(model()->getSubModuleConfigStatus(4), 0);
             EXPECT_EQ(readFile(kAdmFlag), "0\n");
             EXPECT_EQ(readFile(kStatusFlag), "0\n");
             EXPECT_FALSE(exists(kPklaInstalled));
             EXPECT_EQ(readFile(kSecurityConf), "mode=none");
             // The nolt name is gone from the list and security is empty. No audit word is
             // appended, because this switch does not cover the audit module.
             EXPECT_EQ(readFile(kBootCfg), bootCfg("lsm=capability security= apparmor=0", true));
         }},
        {"audit on with a reboot", [] {}, {7, 2, -1, -1, 1, 1}, 0, nullptr,
         [](const std::string &stubs) {
             // The order counts: the present state is read first, and the reboot comes last, after
             // the GRUB and level files have been written.
             EXPECT_EQ(lines(stubs), (std::vector<std::string>{"systemctl status auditd.service",
                                                               "systemctl enable auditd.service", "reboot"}));
             EXPECT_EQ(readFile(kEtcGrub), etcGrub("quiet audit=1", "security=box lsm=capability,nolt"));
             EXPECT_EQ(readFile(kSecurityConf), "mode=default");
         }},
        {"audit on, reboot fails", [] { failTool("reboot", true); }, {7, 2, -1, -1, 1, 1}, -802,
         "setSecurityModuleStatus: Failed to execute command [/usr/sbin/reboot]",
         [](const std::string &) { EXPECT_EQ(readFile(kSecurityConf), "mode=default"); }},
        {"audit on, systemctl fails", [] { failTool("systemctl", true); }, {7, 2, -1, -1, 1, 0}, -800,
         "setSecurityModuleStatus: systemctl enable auditd.service failed",
         [](const std::string &) { EXPECT_FALSE(exists(kSecurityConf)); }},
        {"3adm on without a tool",
         [] {
             // SELinux is set up as enforcing with the zomcs policy beforehand, so that the
             // request gets as far as the password step. There it fails, since no tool is
             // connected and the automatic password is off.
             setEnforce("1");
             setSelinuxConfig("enforcing", "zomcs");
             setGrub("security=box lsm=nolt,selinux", "quiet");
         },
         {2, 2, -1, -1, 1, 0}, -800, "setSecurityModuleStatus: Unable to enable root account: User password setting error",
         [](const std::string &) {
             // The sub-module status is written before the account work, so it reads 1 even though
             // the passwords failed. The flag file comes later and is absent.
             EXPECT_EQ(model()->getSubModuleConfigStatus(4), 1);
             EXPECT_FALSE(exists(kAdmFlag));
         }},
        {"velmo on with one sub-module", [] { model()->setVelmoStatus(0, 1); }, {0, 2, 10, 1, 1, 0}, 0, nullptr,
         [](const std::string &) {
             const auto calls = setterCalls();
             // The sub-modules, velmo, then 3adm configured off with them.
             ASSERT_EQ(calls.size(), 12u);
             // With a valid pair only the named sub-module gets the given status and the other
             // nine get 0.
             for (size_t i = 0; i < 10; ++i)
                 EXPECT_EQ(calls[i].param1, calls[i].function == subSetter(10) ? 1 : 0) << calls[i];
             EXPECT_EQ(calls[10], (SceneCallRecord{"nolt_plugin_set_current_status", 2, 0}));
             EXPECT_EQ(calls[11], (SceneCallRecord{subSetter(4), 0, 2}));
             EXPECT_EQ(readFile(kSecurityConf), "mode=default");
         }},
        {"sub-module pair out of range", [] { model()->setVelmoStatus(0, 1); }, {0, 2, 15, 1, 1, 0}, 0, nullptr,
         [](const std::string &) {
             const auto calls = setterCalls();
             ASSERT_EQ(calls.size(), 12u);
             // The pair (15, 1) is outside the sub-module range and is ignored without an error.
             // The defaults apply instead: 1 for each of the ten except number 7, which gets 0.
             for (size_t i = 0; i < 10; ++i)
                 EXPECT_EQ(calls[i].param1, calls[i].function == subSetter(7) ? 0 : 1) << calls[i];
         }},
        {"sm scene refuses velmo", [] { }, {0, 0, -1, -1, 1, 0}, -502,
         "It is forbidden to modify security module status in sm scene", nothingChanged},
    };
    for (const Case &c : cases) {
        SetUp();
        c.prepare();
        host.sm = std::string(c.what).rfind("sm scene", 0) == 0 ? 1 : 0;
        removePath("/run/velmo-setenforce.rec");
        const LogTail stubs(kStubs);
        const LogTail log(kLog);
        // Restarted after prepare, because some cases set statuses through the model themselves
        // and those calls would spoil the exact counts and the "nothing changed" checks.
        scene_standin::startJournal();
        EXPECT_EQ(service.setSecurityModuleStatus(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]),
                  c.result)
            << c.what;
        if (c.logLine)
            EXPECT_NE(log.since().find(c.logLine), std::string::npos) << c.what << "\n" << log.since();
        // The check functions do not know which case they belong to, so the trace adds the case
        // name to their failures.
        SCOPED_TRACE(c.what);
        c.check(stubs.since());
    }
    host.sm = 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object is created before the tests because the Qt code they use expects one
    // to exist.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The connection is released while the application object is still alive, since `app` is
    // destroyed when main returns. The result is kept first, so the exit code stays that of the
    // tests.
    LevelgateClientCaller::instance()->deleteInterface();
    return result;
}
