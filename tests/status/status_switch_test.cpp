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
const char kPassword[] = "Thr0waway-Default";
const char kToolPassword[] = "T00l-Given-Pw";

VelmoStatusModel *model()
{
    return VelmoStatusModel::instance();
}

SecurityModuleConfig *config()
{
    return SecurityModuleConfig::instance();
}

std::string subSetter(int sub)
{
    return VelmoStatusModel::getSetSubModuleStatusPluginFunctionName(sub).toStdString();
}

// The boot configuration with one kernel line; `rewritten` as the GRUB
// functions write it back (no line break after the last line).
std::string bootCfg(const std::string &words, bool rewritten = false)
{
    if (rewritten)
        return "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 " + words + "\n}";
    return "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 " + words + "\n}\n";
}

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
        if (c.method != "printStr")
            continue;
        std::string a = c.args; // "('text',)"
        a = a.substr(2, a.size() - 5);
        std::string decoded;
        for (size_t i = 0; i < a.size(); ++i) {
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
    return "Checking kernel configuration for '" + name + "' ... OK\n" +
        "Checking package installation status for '" + name + "' ... OK\n" +
        "Checking file installation status for '" + name + "' ... OK\n" +
        "Checking system configuration status for enabling '" + name + "' ... OK\n";
}

std::string closingOk(const std::string &name)
{
    return "Checking system configuration status for closing '" + name + "' ... OK\n";
}

class Switch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!inWorld())
            return;
        startInProcessWorld(kLog, kSceneDir);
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
        scene_standin::startJournal();
        setKallsyms({"nolt_init", "selinux_init"});
        setEnforce(nullptr);
        setApparmorEnabled(nullptr);
        setSystemctlHook("");
        for (const char *tool : {"chpasswd", "usermod", "systemctl", "reboot", "passwd", "useradd", "groupadd",
                                 "mkhomedir_helper"})
            failTool(tool, false);
        installAccountHooks();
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
        fs::create_directories("/etc/polkit-1/localauthority/10-vendor.d", ec);
        setDefaultAdminPassword(std::string(kPassword) + "\nsecond line\n");
        writeFile(kChpasswdIn, "");
        config()->conf_status.clear();
        config()->sub_modules_changed = false;
        config()->setSelinuxPolicyType(1);
        admin3()->set_auto_password(0);
        admin3()->set_skip_password(0);
        admin3()->saved_status = 0;
        service.setHostContext(&host);
        host.status = &service;
        host.sm = 0;
        host.refuse = 0;
    }

    void TearDown() override { LevelgateClientCaller::instance()->deleteInterface(); }

    // The passwords of this test appear nowhere but chpasswd's input.
    void expectNoPasswordsLeaked(const std::vector<std::string> &texts = {})
    {
        for (const char *secret : {kPassword, kToolPassword}) {
            EXPECT_EQ(readFile(kLog).find(secret), std::string::npos) << secret;
            EXPECT_EQ(readFile(kStubs).find(secret), std::string::npos) << secret;
            EXPECT_EQ(joined(texts).find(secret), std::string::npos) << secret;
        }
    }

    SecurityModuleAdmin3 *admin3() { return static_cast<SecurityModuleAdmin3 *>(createSecurityModule(2)); }

    Host host;
    VelmoStatusService service;
};

// ---- boot parameters ----------------------------------------------------------------

TEST_F(Switch, SaveToGrubCfgTable)
{
    struct Case {
        const char *what;
        std::map<int, int> conf;
        const char *bootWords;
        const char *cmdline;
        const char *security;     // expected security line of /etc/default/grub
        const char *expectedCmd;  // expected GRUB_CMDLINE_LINUX
        const char *expectedBoot; // expected kernel line words
    };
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
    const Mark log(kLog);
    std::string error;
    EXPECT_FALSE(config()->saveToGrubCfg(error));
    EXPECT_EQ(error, "file [/boot/grub2/grub.cfg] not find grub boot param line");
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
        std::vector<std::string> commands; // stub calls, in order
        const char *logLine;
    };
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
             seedAccounts(true);
             writeFile("/etc/passwd", readFile("/etc/passwd") + "x:x:1:1::/:/bin/sh\n");
             sh("sed -i 's|^secadm:x:600:600::/home/secadm:|secadm:x:600:600::/home/secadm2:|' /etc/passwd");
         },
         false, "secadm user is illegal", {}, "User [secadm] exists, but homedir is not [/home/secadm]"},
        {"uid 6000 is not 600",
         [] { sh("sed -i 's|^secadm:x:600:|secadm:x:6000:|' /etc/passwd"); }, false, "secadm user is illegal", {},
         "User with ID [600] is not [secadm]"},
        {"group id differs",
         [] { sh("sed -i 's|^auditadm:x:700:700:|auditadm:x:700:7000:|' /etc/passwd"); }, false,
         "auditadm user is illegal", {}, "User [auditadm] not in group [700]"},
        {"a creation that does not show up",
         [] {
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
             removePath("/home/secadm");
             failTool("mkhomedir_helper", true);
         },
         false, "secadm user's home directory does not exist, creating the home directory failed",
         {"mkhomedir_helper secadm"}, "create user [secadm] home dir failed"},
        {"no authority file", [] { removePath(kPklaSource); }, false, "Polkit configuration file does not exist", {},
         nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        c.prepare();
        const Mark stubs(kStubs);
        const Mark log(kLog);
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
    EXPECT_EQ(admin3()->check_system_config(0), 0);
    std::string field;
    SetUp();
    EXPECT_EQ(getPasswdField(field, "secadm", 5), 0);
    EXPECT_EQ(field, "/home/secadm");
    EXPECT_EQ(getPasswdField(field, "secad", 2), -2);
    EXPECT_EQ(getPasswdField(field, "secadm", 7), -100);
}

TEST_F(Switch, EnableAccounts)
{
    const std::string tail[] = {"usermod -U -s /bin/bash secadm", "usermod -U -s /bin/bash auditadm"};
    // Default password: every account gets it through chpasswd's input and
    // must change it at the next login.
    {
        admin3()->saved_status = 0;
        admin3()->set_auto_password(1);
        const Mark stubs(kStubs);
        EXPECT_EQ(admin3()->do_enable(), 0) << admin3()->error_text;
        EXPECT_EQ(readFile(kChpasswdIn), std::string("root:") + kPassword + "\nsecadm:" + kPassword +
                      "\nauditadm:" + kPassword + "\n");
        EXPECT_EQ(lines(stubs.since()),
                  (std::vector<std::string>{"chpasswd", "passwd -e root", "setfacl -m u:secadm:rw /etc/velmo/db/velmo.db",
                                            "chpasswd", "passwd -e secadm", "chpasswd", "passwd -e auditadm",
                                            tail[0], tail[1]}));
        EXPECT_EQ(readFile(kAdmFlag), "1\n");
        struct stat a, b;
        ASSERT_EQ(stat(kPklaSource, &a), 0);
        ASSERT_EQ(stat(kPklaInstalled, &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        expectNoPasswordsLeaked();
    }
    // The mode was on: no passwords, no ACL; an existing authority file stays.
    {
        SetUp();
        writeFile(kPklaInstalled, "mine\n");
        admin3()->saved_status = 2;
        const Mark stubs(kStubs);
        EXPECT_EQ(admin3()->do_enable(), 0);
        EXPECT_EQ(lines(stubs.since()), (std::vector<std::string>{tail[0], tail[1]}));
        EXPECT_EQ(readFile(kChpasswdIn), "");
        EXPECT_EQ(readFile(kPklaInstalled), "mine\n");
        admin3()->saved_status = 0;
    }
    // Passwords from the tool, one per account, after its prompt.
    {
        SetUp();
        velmo_test::TestPeer tool("com.tarun.levelgate",
                                  std::string("reply /client * printStr (0,)\nreply /client * getPassword (0, '") +
                                      kToolPassword + "')\n");
        ASSERT_TRUE(tool.start());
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
        const char *what;
        std::function<void()> prepare;
        bool autoPwd;
        const char *toolScript; // nullptr: no connection
        const char *error;
    };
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
            tool.reset(new velmo_test::TestPeer("com.tarun.levelgate", c.toolScript));
            ASSERT_TRUE(tool->start());
            LevelgateClientCaller::instance()->createInterface();
        }
        const Mark log(kLog);
        EXPECT_EQ(admin3()->do_enable(), -800) << c.what;
        EXPECT_EQ(admin3()->error_text, root + c.error) << c.what;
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    LevelgateClientCaller::instance()->deleteInterface();
    return result;
}
