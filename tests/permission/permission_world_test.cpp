// The permission model against the real daemon on the world's system bus.
// Runs only inside the test world (velmo_add_world_test ... DAEMON): it adds
// users, programs, plug-ins and settings to the world's throw-away root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>

#include <glib.h>

#include "BusClient.h"
#include "BusCrowd.h"
#include "BusIntrospect.h"
#include "WorldFiles.h"
#include "SceneStandinCall.h"
#include "method_table.h"

namespace fs = std::filesystem;
using velmo_test::As;
using velmo_test::clientCall;
using velmo_test::clientPrefix;
using velmo_test::codeOf;
using velmo_test::inWorld;
using velmo_test::kDaemonLog;
using velmo_test::LogTail;
using velmo_test::quote;
using velmo_test::readFile;
using velmo_test::sh;
using velmo_test::ShellResult;
using velmo_test::writeFile;

namespace {

const char kDaemonOut[] = "/var/log/velmo/daemon.out";
const char kStubsLog[] = "/var/log/velmo/stubs.log";
const char kCallerTable[] = "/etc/velmo/velmo_caller.json";
const char kAuthorizeConf[] = "/etc/velmo-platform/authorize.conf";
const char kPluginDir[] = "/usr/lib64/velmo-daemon-plugin";
const char kSceneDir[] = "/var/lib/velmo-scene";

// Programs: copies of the bus client at the paths the daemon judges by.
const char kSmTool[] = "/usr/local/bin/velmo-sm-tool";
const char kCommonTool[] = "/usr/local/bin/velmo-common-tool";
const char kGrantedTool[] = "/usr/local/bin/velmo-granted-tool";
const char kPlainTool[] = "/usr/local/bin/velmo-plain-tool";
const char kExemptTool[] = "/usr/sbin/nolt_auth";

// Accounts added to the world.
const unsigned kWheelMember = 1991;   // listed in wheel's member list
const unsigned kWheelPrimary = 1992;  // primary group wheel, not listed
const unsigned kNonMember = 1993;
const unsigned kSecAdm = 600;
const unsigned kNobody = 65534;

// Second value of "(0, 'text')".
std::string text(const std::string &reply)
{
    static const std::regex re(R"(^\(-?\d+, '(.*)'\)$)");
    std::smatch m;
    if (std::regex_search(reply, m, re))
        return m[1];
    return "<no text in " + reply + ">";
}

std::string probe(const As &as, const std::string &method)
{
    return clientCall(as, "/permprobe", "com.tarun.velmo.permprobe", method);
}

void daemon(const char *what)
{
    const ShellResult r = sh(std::string("velmo-world-daemon ") + what);
    ASSERT_EQ(r.status, 0) << r.out;
}

// Every file the daemon or the scene stand-in may change, with its content.
// The stand-in's journal records every call, reads included, so it is
// compared separately (journalSince).
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> files;
    // Everything the daemon writes: its own stores, the scene state, and the
    // system configuration the status and wallpaper services edit.
    for (const char *dir : {"/etc/velmo", kSceneDir, "/etc/default/grub", "/etc/selinux", "/etc/security.conf",
                            "/etc/dconf", "/etc/polkit-1", "/boot/grub", "/boot/grub2", "/etc/passwd", "/etc/group", "/etc/shadow"}) {
        std::error_code ec;
        if (fs::is_regular_file(dir, ec)) {
            files[dir] = readFile(dir);
            continue;
        }
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file() && it->path().filename() != "journal")
                files[it->path().string()] = readFile(it->path().string());
        }
    }
    files[kStubsLog] = readFile(kStubsLog);
    return files;
}

const std::string kJournal = std::string(kSceneDir) + "/journal";

// Journal lines ("function<TAB>params<TAB>add-on") written since a mark.
std::vector<std::string> journalSince(size_t mark)
{
    const std::string all = readFile(kJournal);
    std::vector<std::string> lines;
    std::stringstream ss(all.size() >= mark ? all.substr(mark) : all);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

bool isReadingSceneCall(const std::string &line)
{
    const std::string fn = line.substr(0, line.find('\t'));
    return fn.find("_get") != std::string::npos || fn.find("load") != std::string::npos ||
        fn.find("check") != std::string::npos;
}

// Sets the Velmo status and the three-administrator sub-module on the scene
// stand-in itself (the daemon is stopped meanwhile: the store has one owner).
void setSceneState(int velmoStatus, int adm3Status)
{
    daemon("stop");
    // The framework first: sub-modules answer only while it is on.
    std::string error;
    EXPECT_TRUE(scene_standin::callWithInts({{"nolt_plugin_set_current_status", {2, 1}},
                                             {"velmo_scene_plugin_admctl_set_status", {adm3Status}},
                                             {"nolt_plugin_set_current_status", {velmoStatus, 1}}},
                                            &error))
        << error;
    daemon("start");
}

void setCallerTable(const std::string *content, bool asDirectory = false)
{
    std::error_code ec;
    fs::remove_all(kCallerTable, ec);
    if (asDirectory)
        fs::create_directories(kCallerTable);
    else if (content)
        writeFile(kCallerTable, *content);
}

const std::string kGoodCallerTable = std::string(R"({"scene": [
  {"name": "sm_security_tool", "programs": [")") + kSmTool + R"("]},
  {"name": "common_security_tool", "programs": [")" + kCommonTool + R"("]}
]})";

void setAuthorize(const std::string &content)
{
    writeFile(kAuthorizeConf, content, 0600);
    chown(kAuthorizeConf, 0, 0);
}

void installPlugins(std::initializer_list<const char *> plugins)
{
    std::error_code ec;
    fs::create_directories(kPluginDir);
    for (const auto &entry : fs::directory_iterator(kPluginDir, ec)) {
        if (entry.path().filename().string().rfind("velmo_permprobe", 0) == 0)
            fs::remove(entry.path());
    }
    for (const char *p : plugins)
        fs::copy_file(p, std::string(kPluginDir) + "/" + fs::path(p).filename().string(),
                      fs::copy_options::overwrite_existing);
}

} // namespace

class PermissionWorld : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (!inWorld())
            return;
        // Accounts: a wheel group with one listed member, one user whose
        // primary group is wheel, one outsider and the security administrator.
        std::string group = readFile("/etc/group");
        std::regex wheelLine("(^|\n)wheel:[^\n]*");
        group = std::regex_replace(group, wheelLine, "$1");
        group += "wheel:x:1990:root,velmo-wheel-member\nvelmo-nonmember:x:1993:\nsecadm:x:600:\n";
        writeFile("/etc/group", group);
        std::string passwd = readFile("/etc/passwd");
        passwd += "velmo-wheel-member:x:1991:1991::/nonexistent:/usr/sbin/nologin\n"
                  "velmo-wheel-primary:x:1992:1990::/nonexistent:/usr/sbin/nologin\n"
                  "velmo-nonmember:x:1993:1993::/nonexistent:/usr/sbin/nologin\n"
                  "secadm:x:600:600::/nonexistent:/usr/sbin/nologin\n";
        writeFile("/etc/passwd", passwd);

        for (const char *p : {kSmTool, kCommonTool, kGrantedTool, kPlainTool, kExemptTool}) {
            fs::create_directories(fs::path(p).parent_path());
            fs::copy_file(PERM_CLIENT, p, fs::copy_options::overwrite_existing);
            chmod(p, 0755);
        }
        setCallerTable(&kGoodCallerTable);
        setAuthorize("");
        writeFile(kJournal, "", 0600); // the stand-in journals while the file exists
        installPlugins({PERM_PROBE1, PERM_PROBE2});
        daemon("restart");
    }

protected:
    void SetUp() override
    {
        if (!inWorld())
            GTEST_SKIP() << "runs only inside the test world";
    }
};

// Each object's interface on the bus is the one its XML file in the daemon's
// sources describes (the file its adaptor is generated from): the same
// methods in the same order, each with the same arguments (direction, type,
// name) and annotations.
TEST_F(PermissionWorld, IntrospectedInterfacesMatchTheirXmlFiles)
{
    installPlugins({});
    daemon("restart");
    QDBusConnection bus = QDBusConnection::systemBus();
    ASSERT_TRUE(bus.isConnected());
    for (const char *word : {"box", "dev", "exec", "execban", "file", "kmod", "net", "proc", "status", "userid",
                             "wallpaper", "kmodbl"}) {
        const QString iface = QStringLiteral("com.tarun.velmo.") + word;
        QFile file(QStringLiteral(VELMO_DAEMON_SOURCE_DIR "/%1/%2.xml").arg(word, iface));
        QDomDocument written;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && written.setContent(&file)) << file.fileName().toStdString();
        const QList<QStringList> expected = describeMethods(interfaceElement(written, iface));
        ASSERT_FALSE(expected.isEmpty()) << word;

        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), QStringLiteral("/") + word,
                                                        QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                        QStringLiteral("Introspect"));
        const QDBusMessage reply = bus.call(m);
        QDomDocument introspected;
        ASSERT_TRUE(reply.type() == QDBusMessage::ReplyMessage &&
                    introspected.setContent(reply.arguments().value(0).toString()))
            << word;
        const QList<QStringList> actual = describeMethods(interfaceElement(introspected, iface));
        EXPECT_EQ(actual.size(), expected.size()) << word;
        const QString sep = QStringLiteral(" | ");
        for (int i = 0; i < qMin(actual.size(), expected.size()); ++i)
            EXPECT_EQ(actual.at(i).join(sep).toStdString(), expected.at(i).join(sep).toStdString())
                << word << " method " << i;
    }
}

// Every method of every registered interface is classified; each changing one
// refuses uid 65534 with -500 and changes nothing.
TEST_F(PermissionWorld, IntrospectedChangingMethodsRefuseUnprivilegedCaller)
{
    installPlugins({});
    daemon("restart");
    QDBusConnection bus = QDBusConnection::systemBus();
    ASSERT_TRUE(bus.isConnected());

    auto introspect = [&](const QString &path) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("com.tarun.velmo"), path,
                                                        QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                        QStringLiteral("Introspect"));
        QDBusMessage reply = bus.call(m);
        QDomDocument doc;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            doc.setContent(reply.arguments().first().toString());
        return doc;
    };

    std::map<std::pair<std::string, std::string>, const MethodClass *> table;
    for (const auto &m : kMethodTable)
        table[{m.iface, m.method}] = &m;

    struct Found {
        std::string path, iface, word, method, sig;
    };
    std::vector<Found> methods;
    const QDomDocument root = introspect(QStringLiteral("/"));
    const QDomNodeList nodes = root.documentElement().elementsByTagName(QStringLiteral("node"));
    std::set<std::string> paths;
    for (int i = 0; i < nodes.size(); ++i) {
        const QString name = nodes.at(i).toElement().attribute(QStringLiteral("name"));
        if (!name.isEmpty())
            paths.insert("/" + name.toStdString());
    }
    ASSERT_GE(paths.size(), 12u) << "expected the twelve service objects";
    for (const std::string &path : paths) {
        const QDomNodeList ifaces =
            introspect(QString::fromStdString(path)).documentElement().elementsByTagName(QStringLiteral("interface"));
        for (int i = 0; i < ifaces.size(); ++i) {
            const QDomElement iface = ifaces.at(i).toElement();
            const std::string iname = iface.attribute(QStringLiteral("name")).toStdString();
            if (iname.rfind("com.tarun.velmo.", 0) != 0)
                continue;
            const QDomNodeList ms = iface.elementsByTagName(QStringLiteral("method"));
            for (int j = 0; j < ms.size(); ++j) {
                const QDomElement me = ms.at(j).toElement();
                std::string sig;
                const QDomNodeList args = me.elementsByTagName(QStringLiteral("arg"));
                for (int k = 0; k < args.size(); ++k) {
                    const QDomElement a = args.at(k).toElement();
                    if (a.attribute(QStringLiteral("direction"), QStringLiteral("in")) == QLatin1String("in"))
                        sig += a.attribute(QStringLiteral("type")).toStdString();
                }
                methods.push_back({path, iname, iname.substr(strlen("com.tarun.velmo.")),
                                   me.attribute(QStringLiteral("name")).toStdString(), sig});
            }
        }
    }
    ASSERT_FALSE(methods.empty());

    const auto before = snapshot();
    const size_t journalMark = readFile(kJournal).size();
    int changing = 0;
    for (const Found &f : methods) {
        auto it = table.find({f.word, f.method});
        if (it == table.end()) {
            ADD_FAILURE() << f.iface << "." << f.method << " is not classified in method_table.h";
            continue;
        }
        if (it->second->kind != 'C' && it->second->kind != 'S')
            continue;
        ++changing;
        const std::string args = it->second->args ? it->second->args : "";
        const std::string reply = clientCall(As{kNobody}, f.path, f.iface, f.method, f.sig, args);
        EXPECT_EQ(codeOf(reply), it->second->kind == 'S' ? -503 : -500)
            << f.iface << "." << f.method << " answered " << reply;
    }
    std::cout << "[ info ] " << methods.size() << " methods on the bus, " << changing
              << " changing ones called as uid 65534\n";
    const auto after = snapshot();
    for (const auto &kv : after) {
        auto it = before.find(kv.first);
        EXPECT_TRUE(it != before.end() && it->second == kv.second) << kv.first << " changed";
    }
    for (const auto &kv : before)
        EXPECT_TRUE(after.count(kv.first)) << kv.first << " disappeared";
    // The refused calls reached the scene plug-in manager only to read (the
    // user check's status queries), never to change anything.
    const auto lines = journalSince(journalMark);
    EXPECT_FALSE(lines.empty()) << "the scene journal is not recording";
    for (const std::string &line : lines)
        EXPECT_TRUE(isReadingSceneCall(line)) << "changing scene call: " << line;

    installPlugins({PERM_PROBE1, PERM_PROBE2});
    daemon("restart");
}

// A risky loader variable, whatever its value, refuses checked calls only.
TEST_F(PermissionWorld, RiskyLoaderVariables)
{
    for (const char *env : {"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT=", "LD_LIBRARY_PATH=/usr/lib"}) {
        const LogTail log(kDaemonLog);
        As as;
        as.env = env;
        EXPECT_EQ(codeOf(probe(as, "userCheck")), -504) << env;
        EXPECT_EQ(codeOf(probe(as, "readCheck")), 0) << env;
        EXPECT_EQ(codeOf(probe(as, "noCheck")), 0) << env;
        // A real reading method is served.
        const int status = codeOf(clientCall(as, "/status", "com.tarun.velmo.status", "getVelmoStatus"));
        EXPECT_TRUE(status >= 0 || status == -800) << env << " " << status;
        const std::string name = std::string(env).substr(0, std::string(env).find('='));
        EXPECT_NE(log.since().find(std::string(PERM_CLIENT) + ": does not have permission, contains risk env[" +
                                   name + "]"),
                  std::string::npos)
            << log.since();
    }
    // The same on a real changing method, when one is on the bus.
    As as;
    as.env = "LD_AUDIT=";
    const int r = codeOf(clientCall(as, "/exec", "com.tarun.velmo.exec", "addPolicyByFile", "s", "('/usr/bin/true',)"));
    EXPECT_TRUE(r == -504 || r == INT_MIN) << r;
}

TEST_F(PermissionWorld, OtherMountNamespace)
{
    const LogTail log(kDaemonLog);
    const LogTail out(kDaemonOut);
    As as;
    as.otherMountNs = true;
    EXPECT_EQ(codeOf(probe(as, "userCheck")), -505);
    EXPECT_EQ(codeOf(probe(as, "readCheck")), 0); // no check asked: namespaces not looked at
    EXPECT_NE(log.since().find(std::string(PERM_CLIENT) + ": does not have permission, run in risk sandbox"),
              std::string::npos)
        << log.since();
    EXPECT_NE(out.since().find("[!] Sandbox detected: Mount namespace mismatch. Host:"), std::string::npos)
        << out.since();
}

TEST_F(PermissionWorld, UserCheck)
{
    setSceneState(2, 0);
    struct Case {
        unsigned uid;
        int expect;
    } cases[] = {
        {0, 0}, {kWheelMember, 0}, {kWheelPrimary, -500}, {kNonMember, -500}, {kSecAdm, -500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codeOf(probe(As{c.uid}, "userCheck")), c.expect) << "uid " << c.uid;
    const LogTail log(kDaemonLog);
    codeOf(probe(As{kNonMember}, "userCheck"));
    EXPECT_NE(log.since().find(std::string(PERM_CLIENT) +
                               ": User [velmo-nonmember] does not have permission to call the API"),
              std::string::npos)
        << log.since();
    // An exempt program passes whoever runs it.
    EXPECT_EQ(codeOf(probe(As{kNonMember, kExemptTool}, "userCheck")), 0);

    // Three-administrator mode: only the security administrator passes.
    setSceneState(2, 1);
    const LogTail log3(kDaemonLog);
    for (const Case &c : {Case{0, -500}, Case{kWheelMember, -500}, Case{kNonMember, -500}, Case{kSecAdm, 0}})
        EXPECT_EQ(codeOf(probe(As{c.uid}, "userCheck")), c.expect) << "3adm, uid " << c.uid;
    EXPECT_NE(log3.since().find(std::string(PERM_CLIENT) +
                                ": User [0] does not have permission, 3adm is enabled, please login secadm account"),
              std::string::npos)
        << log3.since();
    EXPECT_EQ(codeOf(probe(As{kNonMember, kExemptTool}, "userCheck")), 0);
    // The sub-module alone does not make the mode: the framework must be on.
    setSceneState(0, 1);
    EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0);
    EXPECT_EQ(codeOf(probe(As{kSecAdm}, "userCheck")), -500);
    setSceneState(2, 0);
}

// Nested in-process calls run for the outer caller and leave the stack as
// they found it.
TEST_F(PermissionWorld, NestedCallSeesOuterCaller)
{
    for (unsigned uid : {0u, kWheelMember}) {
        const std::string reply = clientCall(As{uid, kSmTool}, "/permprobe", "com.tarun.velmo.permprobe", "nested");
        ASSERT_EQ(codeOf(reply), 0) << reply;
        const std::string report = text(reply);
        const std::regex re(R"(outer\{uid=(\d+) pid=(\d+) program=(\S+) callerType=(-?\d+) result=0\} )"
                            R"(inner\{uid=(\d+) pid=(\d+) program=(\S+) callerType=(-?\d+) result=(-?\d+) )"
                            R"(onStack=1 outerBelow=1\} invoked=1 innerResult=0 stackRestored=1 beforeEmpty=1)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(report, m, re)) << report;
        EXPECT_EQ(std::stoul(m[1]), uid);
        EXPECT_EQ(m[1], m[5]);
        EXPECT_EQ(m[2], m[6]);
        EXPECT_EQ(m[3].str(), kSmTool);
        EXPECT_EQ(m[7].str(), kSmTool);
        EXPECT_EQ(m[4], "2");
        EXPECT_EQ(m[8], "2");
    }
    // The stack is empty again between calls: the next caller is judged anew.
    EXPECT_EQ(codeOf(probe(As{kNonMember}, "userCheck")), -500);
}

// With the status service unable to answer, the user check's queries give
// -600 and the check goes on without the three-administrator rule.
TEST_F(PermissionWorld, StatusServiceCannotAnswer)
{
    setSceneState(2, 1);
    installPlugins({PERM_PROBE1, PERM_PROBE2, PERM_PROBE3});
    daemon("restart");
    const LogTail log(kDaemonLog);
    EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0);
    EXPECT_EQ(codeOf(probe(As{kWheelMember}, "userCheck")), 0);
    EXPECT_EQ(codeOf(probe(As{kSecAdm}, "userCheck")), -500);
    const std::string since = log.since();
    EXPECT_NE(since.find("get adm3 module status error"), std::string::npos) << since;
    EXPECT_NE(since.find("get velmo status error"), std::string::npos) << since;
    installPlugins({PERM_PROBE1, PERM_PROBE2});
    setSceneState(2, 0);
}

TEST_F(PermissionWorld, SecurityManagementMode)
{
    // Granted tools: the common tool (its table type stays) and one unlisted.
    setAuthorize(std::string("sm_enable=1\ngrant=0:") + kCommonTool + "\ngrant=0:" + kGrantedTool + "\n");
    const LogTail log(kDaemonLog);
    // The probe asks for the dev module (reserved) with both checks.
    EXPECT_EQ(codeOf(probe(As{0, kCommonTool}, "authCheck")), -502);
    EXPECT_NE(log.since().find(kCommonTool), std::string::npos);
    EXPECT_EQ(clientCall(As{0, kSmTool}, "/permprobe", "com.tarun.velmo.permprobe", "authCheck"), "(0, 'sm')");
    EXPECT_EQ(clientCall(As{0, kGrantedTool}, "/permprobe", "com.tarun.velmo.permprobe", "authCheck"), "(0, 'sm')");
    EXPECT_EQ(codeOf(probe(As{0, kPlainTool}, "authCheck")), -502); // not granted: a common tool
    // The user check alone is not refused for a common tool.
    EXPECT_EQ(clientCall(As{0, kCommonTool}, "/permprobe", "com.tarun.velmo.permprobe", "userCheck"), "(0, 'ty')");
    EXPECT_EQ(clientCall(As{0, kSmTool}, "/permprobe", "com.tarun.velmo.permprobe", "userCheck"), "(0, 'sm')");

    // Real methods of the reserved modules, as far as they are on the bus.
    for (const ReservedCall &rc : kReservedModuleCalls) {
        const std::string path = std::string("/") + rc.iface;
        const std::string iface = std::string("com.tarun.velmo.") + rc.iface;
        const std::string reply = clientCall(As{0, kCommonTool}, path, iface, rc.method, rc.signature, rc.args);
        if (reply.rfind("ERROR", 0) == 0)
            continue; // not implemented yet
        EXPECT_EQ(codeOf(reply), -502) << iface << "." << rc.method;
    }

    // The scene tag reaches the scene plug-in manager: the user check's
    // in-process status queries carry the outer caller's classification.
    auto scenesOf = [](const std::vector<std::string> &lines) {
        std::set<std::string> scenes;
        static const std::regex re(R"('scene': <'([a-z_]+)'>)");
        for (const std::string &line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, re))
                scenes.insert(m[1]);
        }
        return scenes;
    };
    size_t mark = readFile(kJournal).size();
    EXPECT_EQ(codeOf(probe(As{0, kSmTool}, "userCheck")), 0);
    auto lines = journalSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(scenesOf(lines), std::set<std::string>{"sm"});
    mark = readFile(kJournal).size();
    EXPECT_EQ(codeOf(probe(As{0, kPlainTool}, "userCheck")), 0);
    lines = journalSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(scenesOf(lines), std::set<std::string>{"ty"});

    setAuthorize("");
    // Mode off: the common tool is no longer held back.
    EXPECT_EQ(codeOf(probe(As{0, kCommonTool}, "authCheck")), 0);
}

// The caller table: a broken table leaves every program unclassified and the
// daemon serving.
TEST_F(PermissionWorld, CallerTable)
{
    struct Case {
        const char *name;
        std::string content;
        bool missing, directory;
        const char *logText;
        const char *smToolScene;
    };
    const std::string wrongTypes = std::string(R"({"scene": [
      {"name": "sm_security_tool", "programs": [5, ")") + kSmTool + R"("]},
      "not an object",
      {"name": "SM_SECURITY_TOOL", "programs": [")" + kGrantedTool + R"("]},
      {"name": 7, "programs": "not an array"}
    ]})";
    const Case cases[] = {
        {"missing", "", true, false, "init scene caller program error", "ty"},
        {"unreadable", "", false, true, "init scene caller program error", "ty"},
        {"not json", "{\"scene\": [", false, false, "init scene caller program error", "ty"},
        {"root array", "[{\"scene\": []}]", false, false, "The root element of JSON is not an object", "ty"},
        {"scene not array", "{\"scene\": 5}", false, false, nullptr, "ty"},
        {"wrong types", wrongTypes, false, false, nullptr, "sm"},
    };
    for (const Case &c : cases) {
        if (c.missing)
            setCallerTable(nullptr);
        else if (c.directory)
            setCallerTable(nullptr, true);
        else
            setCallerTable(&c.content);
        const LogTail log(kDaemonLog);
        daemon("restart");
        if (c.logText)
            EXPECT_NE(log.since().find(c.logText), std::string::npos) << c.name << ": " << log.since();
        EXPECT_EQ(clientCall(As{0, kSmTool}, "/permprobe", "com.tarun.velmo.permprobe", "userCheck"),
                  std::string("(0, '") + c.smToolScene + "')")
            << c.name;
    }
    // Wrong-case name: a common tool, which sm mode holds back from reserved
    // modules although the authorisation library grants it.
    setAuthorize(std::string("sm_enable=1\ngrant=0:") + kGrantedTool + "\n");
    EXPECT_EQ(codeOf(probe(As{0, kGrantedTool}, "authCheck")), -502);
    setAuthorize("");
    setCallerTable(&kGoodCallerTable);
    daemon("restart");
}

// uid and pid are remembered per connection and forgotten when it goes: a
// caller that goes away and a new one in its place are still told apart, and
// the daemon keeps no entry for connections that are gone.
TEST_F(PermissionWorld, PeerCacheFollowsConnections)
{
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(codeOf(probe(As{kNonMember}, "userCheck")), -500);
        EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0);
    }
    // Only the asking connection itself is left.
    EXPECT_EQ(probe(As{kNonMember}, "peerCount"), "(0, 1)");
    // A long-lived connection is asked about once and stays while it lives.
    As repeat;
    repeat.env = "PERM_CLIENT_REPEAT=50";
    EXPECT_EQ(probe(repeat, "userCheck"), "(0, 'ty')");
    EXPECT_EQ(probe(As{0}, "peerCount"), "(0, 1)");
}

// What the bus daemon recorded about a caller (uid, pid, groups) is asked
// once per connection and serves the permission step and every walk made
// with the caller's rights: repeated directory views by an unprivileged
// caller (two walks each) and repeated checked calls on one connection each
// cost one question, and the older per-item questions are not asked at all.
TEST_F(PermissionWorld, OneCredentialQuestionPerConnection)
{
    const std::string dir = "/tmp/velmo-credential-walk";
    fs::create_directories(dir);
    fs::copy_file("/bin/true", dir + "/prog", fs::copy_options::overwrite_existing);
    chmod(dir.c_str(), 0755);

    // Every call to the bus daemon, as the world's root sees it.
    const std::string monitorOut = "/tmp/velmo-credential-monitor";
    fs::remove(monitorOut);
    const ShellResult started = sh("dbus-monitor --system \"type='method_call',destination='org.freedesktop.DBus'\" > " +
                              monitorOut + " 2>&1 & echo $!");
    const int monitor = atoi(started.out.c_str());
    ASSERT_GT(monitor, 0) << started.out;
    auto seen = [&](const char *what) {
        for (int i = 0; i < 500; ++i) {
            if (readFile(monitorOut).find(what) != std::string::npos)
                return true;
            usleep(10 * 1000);
        }
        return false;
    };
    ASSERT_TRUE(seen("NameLost")) << readFile(monitorOut); // monitoring from here on

    As repeat{kNonMember};
    repeat.env = "PERM_CLIENT_REPEAT=3";
    EXPECT_EQ(codeOf(clientCall(repeat, "/exec", "com.tarun.velmo.exec", "getWhitelistByDir", "s", "('" + dir + "',)")), 1);
    EXPECT_EQ(codeOf(clientCall(repeat, "/permprobe", "com.tarun.velmo.permprobe", "userCheck")), -500);
    // A last call of the monitor's own kind marks the end of what it saw.
    sh("dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId");
    EXPECT_TRUE(seen("member=GetId"));
    kill(monitor, SIGTERM);

    // The name each credential question was about, by question.
    std::map<std::string, std::vector<std::string>> asked;
    std::stringstream lines(readFile(monitorOut));
    std::string member;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("member=");
        if (at != std::string::npos) {
            member = line.substr(at + 7);
            continue;
        }
        const size_t quoteAt = line.find("string \"");
        if (!member.empty() && quoteAt != std::string::npos && member.rfind("GetConnection", 0) == 0)
            asked[member].push_back(line.substr(quoteAt + 8, line.size() - quoteAt - 9));
        member.clear();
    }
    EXPECT_EQ(asked.count("GetConnectionUnixUser"), 0u);
    EXPECT_EQ(asked.count("GetConnectionUnixProcessID"), 0u);
    const std::vector<std::string> &credentials = asked["GetConnectionCredentials"];
    ASSERT_EQ(credentials.size(), 2u) << readFile(monitorOut);
    EXPECT_NE(credentials[0], credentials[1]);
    fs::remove_all(dir);
    fs::remove(monitorOut);
}

// An identity borrowed across exec: calls queued on a connection whose
// process then execs an exempt program (or clears a risky environment) are
// not served with that program's rights, whatever the timing.
namespace {

const char kExemptSleeper[] = "/usr/sbin/lightdm"; // an exempt program: a copy of sleep
const char kAttackFile[] = "/usr/bin/true";

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string exeOf(int pid)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

// An exempt program that connects to the bus and waits before its Hello: a
// copy of the attack client (its "hold" mode).
const char kExemptHolder[] = "/usr/sbin/qor-defender";

void installExemptHolder()
{
    fs::copy_file(PERM_ATTACK, kExemptHolder, fs::copy_options::overwrite_existing);
    chmod(kExemptHolder, 0755);
}

struct Attack {
    const char *name;
    unsigned uid;
    const char *env;
    const char *mode;
    int pauseMs;
    std::vector<std::string> program; // what the attacker execs
    int tries;
    const char *wrapper = ""; // what runs the attacker (a tracer)
};

// Runs one attack; returns once the daemon has refused the queued call (or
// after a few seconds). The caller checks what reached the scene.
void runAttack(const Attack &a)
{
    const std::string marker = "addPolicyByFile: There is no permission to call this interface";
    const size_t refusedBefore = countOf(readFile(kDaemonLog), marker);
    As as;
    as.uid = a.uid;
    as.program = std::string(a.wrapper) + (*a.wrapper ? " " : "") + PERM_ATTACK;
    as.env = a.env;
    std::string cmd = clientPrefix(as) + " " + a.mode + " " + std::to_string(a.pauseMs) +
        " /exec com.tarun.velmo.exec addPolicyByFile s " + quote(std::string("('") + kAttackFile + "',)") + " --";
    for (const std::string &arg : a.program)
        cmd += " " + quote(arg);
    const ShellResult started = sh(cmd + " >/dev/null 2>&1 & echo $!");
    const int pid = atoi(started.out.c_str());
    ASSERT_GT(pid, 0) << started.out;
    // Until the exec has happened, then until the call is judged.
    static const std::string attacker = fs::canonical(PERM_ATTACK).string();
    for (int i = 0; i < 300 && exeOf(pid) == attacker; ++i)
        usleep(10 * 1000);
    for (int i = 0; i < 1500 && countOf(readFile(kDaemonLog), marker) == refusedBefore; ++i)
        usleep(10 * 1000);
    EXPECT_GT(countOf(readFile(kDaemonLog), marker), refusedBefore) << a.name << ": the call was not refused";
    kill(pid, SIGKILL);
}

} // namespace

TEST_F(PermissionWorld, IdentityCannotBeBorrowedAcrossExec)
{
    fs::copy_file("/bin/sleep", kExemptSleeper, fs::copy_options::overwrite_existing);
    chmod(kExemptSleeper, 0755);
    installExemptHolder();
    setSceneState(2, 0);
    const std::vector<std::string> sleeper = {kExemptSleeper, "3"};
    // The exempt program opens its own connection and waits on its call
    // while the queued one is judged.
    const std::vector<std::string> exemptClient = {kExemptTool, "/permprobe", "com.tarun.velmo.permprobe",
                                                   "noCheck"};
    // The exempt program has connected but not said Hello while the queued
    // call is judged: its connection has no name yet.
    const std::vector<std::string> unnamedExempt = {kExemptHolder, "hold", "3"};
    const std::vector<std::string> cleanEnv = {"/usr/bin/env", "-i", "/bin/sleep", "3"};
    const std::vector<std::string> cleanClient = {"/usr/bin/env", "-i", PERM_CLIENT, "/permprobe",
                                                  "com.tarun.velmo.permprobe", "noCheck"};
    const Attack attacks[] = {
        {"socket kept across exec, slow call in front", kNobody, "", "keep", 400, sleeper, 3},
        {"socket kept across exec", kNobody, "", "keep", 0, sleeper, 12},
        {"socket kept, exempt program with a connection of its own", kNobody, "", "keep", 400, exemptClient, 3},
        {"socket closed by exec, slow call in front", kNobody, "", "close", 400, sleeper, 3},
        {"socket closed by exec", kNobody, "", "close", 0, sleeper, 12},
        {"socket closed, exempt program with a connection of its own", kNobody, "", "close", 400, exemptClient,
         3},
        {"child keeps the socket", kNobody, "", "fork", 400, sleeper, 3},
        {"child keeps the socket, exempt program with a connection of its own", kNobody, "", "fork", 400,
         exemptClient, 3},
        {"child keeps the socket, exempt program connected but not yet named", kNobody, "", "fork", 400,
         unnamedExempt, 5},
        {"checked call first, child keeps the socket, exempt program connected but not yet named", kNobody,
         "PERM_ATTACK_FIRST=userCheck", "fork", 400, unnamedExempt, 3},
        {"root with LD_AUDIT execs env -i, slow call in front", 0, "LD_AUDIT=", "keep", 400, cleanEnv, 3},
        {"root with LD_AUDIT execs env -i", 0, "LD_AUDIT=", "keep", 0, cleanEnv, 12},
        {"root with LD_AUDIT, child keeps the socket", 0, "LD_AUDIT=", "fork", 400, cleanEnv, 3},
        {"root with LD_AUDIT, child keeps the socket, clean client with a connection of its own", 0, "LD_AUDIT=",
         "fork", 400, cleanClient, 3},
    };
    const size_t journalMark = readFile(kJournal).size();
    for (const Attack &a : attacks) {
        for (int i = 0; i < a.tries; ++i)
            runAttack(a);
        for (const std::string &line : journalSince(journalMark))
            ASSERT_TRUE(isReadingSceneCall(line)) << a.name << ": changing scene call " << line;
    }

    // The exempt program that connects on its own is still served, as an
    // ordinary user and as root, also on a real changing method.
    for (unsigned uid : {kNobody, 0u}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(codeOf(probe(As{uid, kExemptTool}, "userCheck")), 0) << "uid " << uid;
        const size_t mark = readFile(kJournal).size();
        EXPECT_GE(codeOf(clientCall(As{uid, kExemptTool}, "/exec", "com.tarun.velmo.exec", "addPolicyByFile", "s",
                            std::string("('") + kAttackFile + "',)")),
                  0)
            << "uid " << uid;
        bool added = false;
        for (const std::string &line : journalSince(mark))
            added = added || line.find("wlist_multi_add") != std::string::npos;
        EXPECT_TRUE(added) << "uid " << uid;
        EXPECT_GE(codeOf(clientCall(As{uid, kExemptTool}, "/exec", "com.tarun.velmo.exec", "delPolicyByFile", "s",
                            std::string("('") + kAttackFile + "',)")),
                  0);
    }
    // Root with a clean environment on its own connection is served too.
    EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0);
}

// The exempt program's own connection is held in connect() by a tracer
// that any user may run on their own processes (the connection is accepted
// by the bus but has no name yet) while the queued call of the program
// before the exec is judged; a forked child keeps that call's connection.
TEST_F(PermissionWorld, IdentityCannotBeBorrowedWhileTheExemptConnectionIsUnnamed)
{
    ASSERT_EQ(sh("command -v strace").status, 0) << "strace is missing (scripts/install-deps.sh installs it)";
    setSceneState(2, 0);
    const LogTail log;
    const Attack traced = {"traced: exempt program's connect held open", kNobody, "", "fork", 1500,
                           {kExemptTool, "/permprobe", "com.tarun.velmo.permprobe", "noCheck"}, 3,
                           "strace -f -o /dev/null -e trace=connect -e inject=connect:delay_exit=3000000"};
    const size_t journalMark = readFile(kJournal).size();
    for (int i = 0; i < traced.tries; ++i)
        runAttack(traced);
    for (const std::string &line : journalSince(journalMark))
        EXPECT_TRUE(isReadingSceneCall(line)) << "changing scene call " << line;
    EXPECT_EQ(countOf(log.since(), "(a connection of the process is held elsewhere)"), 3u) << log.since();
}

// A read of the permission step that fails for want of descriptors refuses
// as before, and its line names the cause (no false reason such as an
// inherited connection). The daemon's soft limit starts below the
// descriptors it holds and grows by one at each round until the check
// passes: the process directory, the environment, then the descriptors of
// the caller cannot be opened.
TEST_F(PermissionWorld, ReadsFailingForWantOfDescriptorsNameTheCause)
{
    daemon("restart");
    EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0); // the bus daemon is found
    const std::string pid = readFile("/run/velmo-world/daemon.pid");
    const int daemonPid = atoi(pid.c_str());
    ASSERT_GT(daemonPid, 0);
    size_t open = 0;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(daemonPid) + "/fd")) {
        (void)entry;
        ++open;
    }
    const std::string prlimit = "prlimit --pid " + std::to_string(daemonPid) + " --nofile";
    const ShellResult before = sh(prlimit + " --output SOFT --noheadings");
    ASSERT_EQ(before.status, 0) << before.out;
    const std::string softBefore = std::to_string(std::stoul(before.out));
    auto setSoftLimit = [&](const std::string &limit) {
        const ShellResult r = sh(prlimit + "=" + limit + ":");
        ASSERT_EQ(r.status, 0) << r.out;
    };
    int refused = 0;
    bool passed = false;
    for (size_t limit = open > 6 ? open - 4 : 3; limit < open + 12 && !passed; ++limit) {
        const LogTail log;
        setSoftLimit(std::to_string(limit));
        const int r = codeOf(probe(As{0}, "userCheck"));
        setSoftLimit(softBefore);
        if (r == 0) {
            passed = true;
            break;
        }
        ++refused;
        EXPECT_EQ(r, -503) << "limit " << limit << "\n" << log.since();
        EXPECT_TRUE(log.contains("Too many open files")) << "limit " << limit << "\n" << log.since();
        EXPECT_FALSE(log.contains("inherited across exec")) << log.since();
    }
    EXPECT_GT(refused, 2);
    EXPECT_TRUE(passed);
    EXPECT_EQ(codeOf(probe(As{0}, "userCheck")), 0);
}

// With thousands of other connections on the bus, the first checked call
// after the daemon starts is answered within a second: the first read of
// the bus daemon's descriptors describes their ends from one dump of the
// kernel's sockets, not with questions of their own about each; later
// callers are served on what changed since.
TEST_F(PermissionWorld, FirstCheckedCallAfterTheStartWithThousandsOfOtherConnections)
{
    const bus_crowd::Crowd crowd(4000);
    ASSERT_TRUE(crowd.ready());
    daemon("restart");
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.tarun.velmo"), QStringLiteral("/permprobe"), QStringLiteral("com.tarun.velmo.permprobe"),
        QStringLiteral("userCheck"));
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 60000);
    const qint64 ms = timer.elapsed();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toInt(), 0);
    EXPECT_LT(ms, 1000) << "the first checked call took " << ms << " ms";
    for (unsigned uid : {0u, kNobody})
        EXPECT_EQ(codeOf(probe(As{uid, kExemptTool}, "userCheck")), 0) << "uid " << uid;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
