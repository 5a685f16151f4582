// The proc service against the real daemon on the world's system bus, with
// the scene plug-in manager stand-in behind it: protection by path and by
// pid, the blacklist, exceptions and self-protection exceptions.

#include "SceneStandin.h"
#include "VelmoDbusTypes.h"
#include "WorldBus.h"
#include "WorldShell.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDomDocument>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using velmo_test::run;

// Holds the programs and directories the cases name. The suite deletes and rebuilds it at its
// start, so nothing else may be kept there.
const std::string kFix = "/tmp/velmo-proc";
const QString kProgA = QString::fromStdString(kFix + "/prog-a");
const QString kProgB = QString::fromStdString(kFix + "/prog-b");
const QString kBanned = QString::fromStdString(kFix + "/banned/tool");
const QString kDir = QString::fromStdString(kFix + "/dir");
// The path the service itself reads. Tests rewrite and delete the file while the service runs, and
// the next call already answers by the new state.
const char kBlackList[] = "/etc/velmo/proc/proc_blacklist";
// Common start of the plug-in's function names. It picks lines out of the journal and, joined with
// a function, names the target of a fault.
const QString kTask = QStringLiteral("velmo_scene_plugin_taskctl_");

const WorldObject kProc("/proc", "com.tarun.velmo.proc");

int callInt(const char *method, const QVariantList &args = {})
{
    return kProc.callInt(method, args);
}

// For methods with two results: returns the integer answer and puts the second value into out.
template <typename T>
int callOut(const char *method, const QVariantList &args, T &out)
{
    return kProc.callOut(method, args, out);
}

// These wrappers carry the D-Bus type codes as names, so an argument list reads like the
// signatures in the introspection test: {s(path), i(1)} fits "<s<i".
QVariant s(const QString &v) { return QVariant(v); }
QVariant i(int v) { return QVariant(v); }
QVariant as(const QStringList &l) { return QVariant::fromValue(l); }
// The list is streamed into a QDBusArgument and so goes out as an array of 32-bit integers, the
// "ai" of the pid batches.
QVariant ai(const QVector<int> &pids)
{
    QDBusArgument arg;
    arg << pids;
    return QVariant::fromValue(arg);
}

// The task-control calls of the journal: "function<TAB>params".
std::vector<std::string> taskCalls()
{
    std::vector<std::string> out;
    for (const std::string &line : scene_standin::journal()) {
        if (line.rfind(kTask.toStdString(), 0) != 0)
            continue;
        const size_t tab = line.find('\t');
        const size_t tab2 = line.find('\t', tab + 1);
        // Cuts off the prefix and whatever follows a second tab, leaving for example
        // "add_by_path", a tab and the parameters. Without a second tab the length comes out huge,
        // and substr stops at the end of the line.
        out.push_back(line.substr(kTask.size(), tab2 - kTask.size()));
    }
    return out;
}

// Changing calls only (readers left out).
std::vector<std::string> changingCalls()
{
    std::vector<std::string> out;
    for (const std::string &call : taskCalls()) {
        // The whole call is searched, parameters included, so a path or package name used in a
        // test must not contain "get_", or its changing call would vanish from the result.
        if (call.find("get_") == std::string::npos)
            out.push_back(call);
    }
    return out;
}

// A running process of a program; ended with the object.
class Process
{
public:
    // Returns once the child is seen running the program, or after about two seconds without that;
    // the outcome is not reported.
    explicit Process(const QString &program)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const QByteArray path = program.toUtf8();
            // The programs are copies of sleep, so "600" keeps one alive for ten minutes, far
            // longer than a test needs.
            execl(path.constData(), path.constData(), "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Wait until the child runs the program.
        const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
        // Between fork and exec the link still names the test program, and the service would
        // resolve the pid to the wrong path. 200 rounds of 10 ms bound the wait.
        for (int n = 0; n < 200; ++n) {
            char buf[4096] = {};
            // readlink writes no NUL, so the text is built from the returned length.
            const ssize_t len = readlink(exe.c_str(), buf, sizeof buf - 1);
            if (len > 0 && program == QString::fromUtf8(buf, static_cast<int>(len)))
                break;
            usleep(10000);
        }
    }
    ~Process() { end(); }
    // May be called early and again by the destructor. Resetting m_pid matters, since kill with -1
    // would signal every process it may reach. waitpid removes the zombie, after which the pid no
    // longer names a process.
    void end()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The protection list lives in the running service and outlasts a single test, so every test first
// has to bring it to a known state.
class ProcWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The types must be registered before the first call that carries one of them, and SetUp
        // already reads a VelmoProcDataDbusVec.
        registerVelmoDbusTypes();
        qDBusRegisterMetaType<QVector<int>>();
        ASSERT_EQ(run("rm -rf " + kFix + " && mkdir -p " + kFix + "/banned " + kFix + "/dir /etc/velmo/proc"), 0);
        // Real copies, because links would all resolve to the one sleep program and the service
        // could not tell them apart by path.
        for (const QString &p : {kProgA, kProgB, kBanned})
            ASSERT_EQ(run("cp /bin/sleep " + p.toStdString()), 0);
    }

    void SetUp() override
    {
        // Faults go first: one left in place could spoil the clean-up calls below.
        scene_standin::clearFaults();
        // The blanks around the banned path and the comment line are there on purpose: the service
        // has to trim the one and skip the other.
        writeBlackList({"# test blacklist", "  " + kBanned.toStdString() + "  ", "/nowhere/pattern/*"});
        // Start from an empty protection list.
        VelmoProcDataDbusVec all;
        callOut("getAllPolicy", {}, all);
        QStringList paths;
        for (const VelmoProcDataDbus &p : all)
            paths << p.path;
        if (!paths.isEmpty())
            callInt("delPolicyByMultiFile", {as(paths)});
        // Started last, so that the clean-up calls do not show up in the journal a test looks at.
        scene_standin::startJournal();
    }

    void TearDown() override { scene_standin::clearFaults(); }

    // Replaces the whole file. Every line ends in CR LF, so an entry matches only if the reader
    // drops the CR as well.
    static void writeBlackList(const std::vector<std::string> &lines)
    {
        std::ofstream out(kBlackList, std::ios::trunc);
        for (const std::string &l : lines)
            out << l << "\r\n";
    }
};

} // namespace

TEST_F(ProcWorld, InterfaceListsTheMethodsInOrder)
{
    // Asks the running service for its own description, so the test sees what callers on the bus
    // see.
    QDBusMessage msg = QDBusMessage::createMethodCall("com.tarun.velmo", "/proc", "org.freedesktop.DBus.Introspectable",
                                                      "Introspect");
    const QDBusMessage reply = QDBusConnection::systemBus().call(msg);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(reply.arguments().at(0).toString()));
    // The document can hold the standard D-Bus interfaces too, so the search goes by name and not
    // by position.
    QDomElement iface = doc.documentElement().firstChildElement("interface");
    while (!iface.isNull() && iface.attribute("name") != "com.tarun.velmo.proc")
        iface = iface.nextSiblingElement("interface");
    ASSERT_FALSE(iface.isNull());

    QStringList methods;
    QStringList annotated;
    for (QDomElement m = iface.firstChildElement("method"); !m.isNull(); m = m.nextSiblingElement("method")) {
        QString sig;
        // '<' marks an input and '>' an output, in the order of the XML. A method that answers an
        // integer and takes a string becomes "delPolicyByFile>i<s".
        for (QDomElement a = m.firstChildElement("arg"); !a.isNull(); a = a.nextSiblingElement("arg"))
            sig += (a.attribute("direction") == "in" ? "<" : ">") + a.attribute("type");
        methods << m.attribute("name") + sig;
        // Only the last part of the annotation name is kept, such as In0 or Out1, which tells the
        // argument it describes.
        for (QDomElement a = m.firstChildElement("annotation"); !a.isNull(); a = a.nextSiblingElement("annotation"))
            annotated << m.attribute("name") + ":" + a.attribute("name").section('.', -1) + "=" + a.attribute("value");
    }
    const QStringList expected = {
        "addPolicyByMultiFileAndType>i<as<i", "addPolicyByFileAndType>i<s<i", "addPolicyByMultiPidAndType>i<ai<i",
        "addPolicyByPidAndType>i<i<i", "updatePolicyByFileAndType>i<s<i", "updatePolicyByPidAndType>i<i<i",
        "delPolicyByMultiFile>i<as", "delPolicyByFile>i<s", "delPolicyByMultiPid>i<ai", "delPolicyByPid>i<i",
        "addMultiExceptPolicyByFile>i<s<i<as", "addExceptPolicyByFile>i<s<i<s",
        "addMultiExceptPolicyByPid>i<i<i<as", "addExceptPolicyByPid>i<i<i<s",
        "delMultiExceptPolicyByFile>i<s<i<as", "delExceptPolicyByFile>i<s<i<s",
        "delMultiExceptPolicyByPid>i<i<i<as", "delExceptPolicyByPid>i<i<i<s", "addSelfProtectExceptPolicy>i<i<s",
        "delSelfProtectExceptPolicy>i<i<s", "checkFileInBlackList>i<s", "getAllBlackList>i>as",
        "checkFileInPolicy>i<s", "getAllPolicy>i>a(si)", "getPolicyByType>i<i>as", "checkInExceptPolicy>i<s<s",
        "getAllExceptPolicy>i>a(sas)"};
    // Compares the complete list, so an added, missing, moved or retyped method fails the test.
    EXPECT_EQ(methods, expected);
    // Qt needs a type name where the signature alone does not give one: ai, a(si) and a(sas). The
    // plain string lists carry no annotation.
    EXPECT_EQ(annotated, QStringList({"addPolicyByMultiPidAndType:In0=QVector<int>",
                                      "delPolicyByMultiPid:In0=QVector<int>", "getAllPolicy:Out1=VelmoProcDataDbusVec",
                                      "getAllExceptPolicy:Out1=VelmoExceptDataDbusVec"}));
}

TEST_F(ProcWorld, BlackList)
{
    QStringList entries;
    // The answer is the number of entries; the comment line is not counted.
    EXPECT_EQ(callOut("getAllBlackList", {}, entries), 2);
    EXPECT_EQ(entries, QStringList({kBanned, "/nowhere/pattern/*"}));
    EXPECT_EQ(callInt("checkFileInBlackList", {s(kBanned)}), 1);
    EXPECT_EQ(callInt("checkFileInBlackList", {s("/x/nowhere/pattern/y")}), 1);
    EXPECT_EQ(callInt("checkFileInBlackList", {s(kProgA)}), 0);

    // A listed program is refused by adds and updates, with no plug-in call.
    LogTail log;
    EXPECT_EQ(callInt("addPolicyByFileAndType", {s(kBanned), i(1)}), 5);
    // The banned program is not protected either, which would give 1 for an update. The 5 shows
    // that the blacklist is asked first.
    EXPECT_EQ(callInt("updatePolicyByFileAndType", {s(kBanned), i(1)}), 5);
    EXPECT_TRUE(log.has("E 10 [proc] addPolicyByFileAndType: 该进程[" + kBanned.toStdString() +
                        "]是黑名单进程, 不允许设置策略"));
    EXPECT_TRUE(changingCalls().empty());

    // Without the file: -4 from both readers, and adds go on.
    unlink(kBlackList);
    entries.clear();
    EXPECT_EQ(callOut("getAllBlackList", {}, entries), -4);
    EXPECT_EQ(callInt("checkFileInBlackList", {s(kBanned)}), -4);
    EXPECT_TRUE(log.has(std::string("E 10 [proc] checkFileInBlackList: file[") + kBlackList + "] open fail"));
    // Leaves the program protected and the file missing; the next SetUp undoes both.
    EXPECT_EQ(callInt("addPolicyByFileAndType", {s(kBanned), i(1)}), 0);
}

TEST_F(ProcWorld, PoliciesByFile)
{
    struct Case {
        const char *what;
        std::function<int()> call;
        int answer;
        std::vector<std::string> calls; // changing plug-in calls it makes
    };
    const std::string a = kProgA.toStdString();
    // The rows are one sequence and cannot be reordered: "add again" and "update" need the add
    // before them, and "delete" needs the program still listed. An update goes out through the
    // same plug-in function as an add, with the new type. A delete makes two calls, first the
    // removal and then the clearing of the program's exceptions.
    const Case cases[] = {
        {"relative add", [] { return callInt("addPolicyByFileAndType", {s("bin/x"), i(1)}); }, -101, {}},
        {"update unlisted", [] { return callInt("updatePolicyByFileAndType", {s(kProgA), i(2)}); }, 1, {}},
        {"delete unlisted", [] { return callInt("delPolicyByFile", {s(kProgA)}); }, 2, {}},
        {"add", [] { return callInt("addPolicyByFileAndType", {s(kProgA), i(3)}); }, 0,
         {"add_by_path\t{'param1': <3>, 'param2': <'" + a + "'>}"}},
        {"add again", [] { return callInt("addPolicyByFileAndType", {s(kProgA), i(3)}); }, 1, {}},
        {"trailing slash is another path", [] { return callInt("delPolicyByFile", {s(kProgA + "/")}); }, 2, {}},
        {"update", [] { return callInt("updatePolicyByFileAndType", {s(kProgA), i(2)}); }, 0,
         {"add_by_path\t{'param1': <2>, 'param2': <'" + a + "'>}"}},
        {"delete", [] { return callInt("delPolicyByFile", {s(kProgA)}); }, 0,
         {"remove_by_path\t{'param1': <'" + a + "'>}",
          "exception_clear_resource_policy\t{'param1': <'" + a + "'>}"}},
    };
    for (const Case &c : cases) {
        // A fresh journal for each row, so that the calls compared are this row's own.
        scene_standin::startJournal();
        EXPECT_EQ(c.call(), c.answer) << c.what;
        EXPECT_EQ(changingCalls(), c.calls) << c.what;
    }

    VelmoProcDataDbusVec all;
    // The answer is the number of protected programs: 0 after the table's delete, and 1 once
    // kProgB is added.
    EXPECT_EQ(callOut("getAllPolicy", {}, all), 0);
    EXPECT_EQ(callInt("addPolicyByFileAndType", {s(kProgB), i(4)}), 0);
    EXPECT_EQ(callOut("getAllPolicy", {}, all), 1);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].path, kProgB);
    EXPECT_EQ(all[0].procType, 4);
    QStringList byType;
    EXPECT_EQ(callOut("getPolicyByType", {i(4)}, byType), 1);
    EXPECT_EQ(byType, QStringList({kProgB}));
}

TEST_F(ProcWorld, PluginFailures)
{
    // The update, delete and last add in the table rely on this entry. The faulted delete leaves
    // it in place, for the delete after the loop answers 0 and not 2.
    ASSERT_EQ(callInt("addPolicyByFileAndType", {s(kProgA), i(1)}), 0);
    struct Case {
        const char *function;
        const char *fault;
        std::function<int()> call;
        int answer;
    };
    // The plug-in's codes do not reach the caller: failed adds and updates become -1, failed
    // deletes -2 and failed reads -4. A list reply without a value counts as an empty list and
    // gives 0. In the last row kProgA is already listed, which would normally give 1; with the
    // list unreadable the add is sent on, and its failure gives -1.
    const Case cases[] = {
        {"add_by_path", "inner -5", [] { return callInt("addPolicyByFileAndType", {s(kProgB), i(1)}); }, -1},
        // The stand-in answers -2 to the type already set: an update to the same type fails.
        {"add_by_path", "inner -2", [] { return callInt("updatePolicyByFileAndType", {s(kProgA), i(1)}); }, -1},
        {"remove_by_path", "inner -3", [] { return callInt("delPolicyByFile", {s(kProgA)}); }, -2},
        {"multi_add_by_path", "outer -4", [] { return callInt("addPolicyByMultiFileAndType", {as({kProgB}), i(1)}); },
         -1},
        {"get_all_policy", "badtype", [] {
             VelmoProcDataDbusVec all;
             return callOut("getAllPolicy", {}, all);
         }, -4},
        {"get_all_policy", "novalue", [] {
             VelmoProcDataDbusVec all;
             return callOut("getAllPolicy", {}, all);
         }, 0},
        {"get_policy_by_type", "noreply", [] {
             QStringList paths;
             return callOut("getPolicyByType", {i(1)}, paths);
         }, -4},
        // An unreadable list lets the change through: the plug-in decides.
        {"get_all_policy", "outer -5", [] { return callInt("addPolicyByFileAndType", {s(kProgA), i(1)}); }, -1},
    };
    for (const Case &c : cases) {
        // One fault per row, taken away at once so that the next row meets only its own.
        scene_standin::setFault((kTask + c.function).toStdString(), c.fault);
        EXPECT_EQ(c.call(), c.answer) << c.function << " " << c.fault;
        scene_standin::clearFaults();
    }
    // Only the clearing answers -3: the program had no exceptions.
    scene_standin::setFault((kTask + "exception_clear_resource_policy").toStdString(), "inner -3");
    EXPECT_EQ(callInt("delPolicyByFile", {s(kProgA)}), 0);
    ASSERT_EQ(callInt("addPolicyByFileAndType", {s(kProgA), i(1)}), 0);
    scene_standin::setFault((kTask + "exception_clear_resource_policy").toStdString(), "inner -5");
    EXPECT_EQ(callInt("delPolicyByFile", {s(kProgA)}), -2);
    // The removal came first and is not taken back: the delete answered -2 because of the
    // clearing, yet the program is off the list.
    EXPECT_EQ(callInt("checkFileInPolicy", {s(kProgA)}), 0);
}

TEST_F(ProcWorld, BatchesByFile)
{
    // Puts kProgB on the list, so that the batches below have an item to leave out.
    ASSERT_EQ(callInt("addPolicyByFileAndType", {s(kProgB), i(1)}), 0);
    scene_standin::startJournal();
    // Relative, blacklisted and listed items are left out; a duplicate is sent twice.
    EXPECT_EQ(callInt("addPolicyByMultiFileAndType", {as({"rel", kBanned, kProgB, kProgA, kProgA}), i(2)}), 0);
    const std::string a = kProgA.toStdString(), b = kProgB.toStdString();
    EXPECT_EQ(changingCalls(),
              std::vector<std::string>({"multi_add_by_path\t{'param1': <2>, 'param2': <['" + a + "', '" + a + "']>}"}));

    scene_standin::startJournal();
    // With every item left out there is nothing to send, and the batch still answers 0.
    EXPECT_EQ(callInt("addPolicyByMultiFileAndType", {as({"rel", kBanned, kProgB}), i(2)}), 0);
    EXPECT_TRUE(changingCalls().empty());

    scene_standin::startJournal();
    scene_standin::setFault((kTask + "exception_clear_resource_policy").toStdString(), "inner -5");
    EXPECT_EQ(callInt("delPolicyByMultiFile", {as({kProgA, "rel", kProgB})}), 0);
    // One call removes both paths, then the exceptions are cleared path by path in the given
    // order. The relative item is gone, and the failure for the first path does not stop the
    // second.
    EXPECT_EQ(changingCalls(), std::vector<std::string>({"multi_remove_path\t{'param1': <['" + a + "', '" + b + "']>}",
                                                         "exception_clear_resource_policy\t{'param1': <'" + a + "'>}",
                                                         "exception_clear_resource_policy\t{'param1': <'" + b + "'>}"}));
}

TEST_F(ProcWorld, PoliciesByPid)
{
    // A program under a path longer than 255 bytes is found by its whole path.
    std::string deep = kFix;
    // Six parts of 50 letters, each with a slash, make 306 bytes. With the 15 of kFix and the 10
    // of "/prog-deep" the path has 331.
    for (int n = 0; n < 6; ++n)
        deep += "/" + std::string(50, static_cast<char>('a' + n));
    ASSERT_EQ(run("mkdir -p " + deep + " && cp /bin/sleep " + deep + "/prog-deep"), 0);
    const QString progDeep = QString::fromStdString(deep + "/prog-deep");

    // The pid of a process that really ran and has been reaped stands for one that is gone.
    Process a(kProgA), banned(kBanned), deepProc(progDeep), gone(kProgB);
    const int gonePid = gone.pid();
    gone.end();

    EXPECT_EQ(callInt("addPolicyByPidAndType", {i(gonePid), i(1)}), -400);
    EXPECT_EQ(callInt("addPolicyByPidAndType", {i(banned.pid()), i(1)}), 5);
    // The answers are those of the calls by path: 1 for updating and 2 for deleting a program that
    // is not listed.
    EXPECT_EQ(callInt("updatePolicyByPidAndType", {i(a.pid()), i(1)}), 1);
    EXPECT_EQ(callInt("delPolicyByPid", {i(a.pid())}), 2);
    EXPECT_EQ(callInt("addPolicyByPidAndType", {i(deepProc.pid()), i(1)}), 0);
    // An add by pid protects the program's path, so the lookup by path finds it and a second add
    // by pid answers 1.
    EXPECT_EQ(callInt("checkFileInPolicy", {s(progDeep)}), 1);
    EXPECT_EQ(callInt("addPolicyByPidAndType", {i(deepProc.pid()), i(1)}), 1);

    // The batch sends only the pids that passed, in order.
    scene_standin::startJournal();
    // Of the four pids, the first has no process, the second runs a blacklisted program and the
    // third is already listed; only the last is sent.
    EXPECT_EQ(callInt("addPolicyByMultiPidAndType", {ai({gonePid, banned.pid(), deepProc.pid(), a.pid()}), i(2)}), 0);
    EXPECT_EQ(changingCalls(),
              std::vector<std::string>({"multi_add_by_pid\t{'param1': <2>, 'param2': <[" + std::to_string(a.pid()) +
                                        "]>}"}));
    EXPECT_EQ(callInt("checkFileInPolicy", {s(kProgA)}), 1);

    scene_standin::startJournal();
    // The ended and the unlisted process are left out. The other two go in one removal, followed
    // by one clearing for each pid.
    EXPECT_EQ(callInt("delPolicyByMultiPid", {ai({gonePid, a.pid(), deepProc.pid(), banned.pid()})}), 0);
    const std::string pa = std::to_string(a.pid()), pd = std::to_string(deepProc.pid());
    EXPECT_EQ(changingCalls(), std::vector<std::string>(
                                   {"multi_remove_by_pid\t{'param1': <[" + pa + ", " + pd + "]>}",
                                    "exception_clear_resource_policy_by_pid\t{'param1': <" + pa + ">}",
                                    "exception_clear_resource_policy_by_pid\t{'param1': <" + pd + ">}"}));

    // A failed clearing of one pid among three makes the pid batch fail; the
    // others are still cleared. The file batch answers 0 all the same.
    Process b(kProgB);
    ASSERT_EQ(callInt("addPolicyByMultiPidAndType", {ai({a.pid(), b.pid(), deepProc.pid()}), i(1)}), 0);
    // The fault hits only calls whose parameters contain the given text. The angle brackets keep
    // the pid whole: "<12>" is not found in "<123>".
    scene_standin::addFaultWhen((kTask + "exception_clear_resource_policy_by_pid").toStdString(),
                                "<" + std::to_string(b.pid()) + ">", "inner -5");
    scene_standin::startJournal();
    EXPECT_EQ(callInt("delPolicyByMultiPid", {ai({a.pid(), b.pid(), deepProc.pid()})}), -2);
    // One removal of all three and three clearings; stopping at the failed one would leave fewer.
    EXPECT_EQ(changingCalls().size(), 4u);
    ASSERT_EQ(callInt("addPolicyByMultiFileAndType", {as({kProgA, kProgB, progDeep}), i(1)}), 0);
    // The pid fault has to go before the file batch, which gets its own fault for the same program
    // by path.
    scene_standin::clearFaults();
    scene_standin::addFaultWhen((kTask + "exception_clear_resource_policy").toStdString(),
                                "'" + kProgB.toStdString() + "'", "inner -5");
    EXPECT_EQ(callInt("delPolicyByMultiFile", {as({kProgA, kProgB, progDeep})}), 0);
    scene_standin::clearFaults();

    ASSERT_EQ(callInt("addPolicyByPidAndType", {i(a.pid()), i(1)}), 0);
    scene_standin::setFault((kTask + "exception_clear_resource_policy_by_pid").toStdString(), "inner -5");
    // A single delete by pid reports a failed clearing just as the batch by pid does.
    EXPECT_EQ(callInt("delPolicyByPid", {i(a.pid())}), -2);
}

TEST_F(ProcWorld, Exceptions)
{
    // Exceptions belong to a protected program. kProgB is left unprotected for the row that
    // expects -5.
    ASSERT_EQ(callInt("addPolicyByFileAndType", {s(kProgA), i(1)}), 0);
    const std::string a = kProgA.toStdString(), d = kDir.toStdString();
    struct Case {
        const char *what;
        std::function<int()> call;
        int answer;
    };
    // Each row is turned down before anything is changed in the plug-in. Types 1 and 2 need an
    // absolute path, and 7 is not a type. INT_MAX is above the highest pid Linux gives out, so it
    // names no process.
    const Case validation[] = {
        {"relative program", [] { return callInt("addExceptPolicyByFile", {s("rel"), i(1), s("/bin/x")}); }, -101},
        {"unprotected program", [] { return callInt("addExceptPolicyByFile", {s(kProgB), i(1), s("/bin/x")}); }, -5},
        {"relative file", [] { return callInt("addExceptPolicyByFile", {s(kProgA), i(1), s("bin/x")}); }, -101},
        {"relative dir", [] { return callInt("addExceptPolicyByFile", {s(kProgA), i(2), s("dir")}); }, -101},
        {"bad type", [] { return callInt("addExceptPolicyByFile", {s(kProgA), i(7), s("/bin/x")}); }, -801},
        {"bad type del", [] { return callInt("delExceptPolicyByFile", {s(kProgA), i(7), s("/bin/x")}); }, -801},
        {"absent", [] { return callInt("delExceptPolicyByFile", {s(kProgA), i(1), s("/bin/x")}); }, 2},
        {"no pid", [] { return callInt("addExceptPolicyByPid", {i(INT_MAX), i(1), s("/bin/x")}); }, -400},
    };
    for (const Case &c : validation) {
        scene_standin::startJournal();
        EXPECT_EQ(c.call(), c.answer) << c.what;
        EXPECT_TRUE(changingCalls().empty()) << c.what;
    }

    // A directory exception: sent as given, found in its directory form while it is one.
    scene_standin::startJournal();
    EXPECT_EQ(callInt("addExceptPolicyByFile", {s(kProgA), i(2), s(kDir + "/*")}), 0);
    EXPECT_EQ(changingCalls(), std::vector<std::string>({"exception_add\t{'param1': <1>, 'param2': <'" + a +
                                                         "'>, 'param3': <2>, 'param4': <'" + d + "/*'>}"}));
    EXPECT_EQ(callInt("checkInExceptPolicy", {s(kProgA), s(kDir)}), 1);
    EXPECT_EQ(callInt("checkInExceptPolicy", {s(kProgA), s(kDir + "/")}), 1);
    EXPECT_EQ(callInt("checkInExceptPolicy", {s(kProgA + "/"), s(kDir)}), 0);
    // The stored entry has not changed, yet the same lookup now answers 0: the directory form is
    // tried only while the path is a directory on disk.
    ASSERT_EQ(rmdir(kDir.toUtf8().constData()), 0);
    EXPECT_EQ(callInt("checkInExceptPolicy", {s(kProgA), s(kDir)}), 0);
    // The fixture tree is built once for the suite, so the directory has to be put back.
    mkdir(kDir.toUtf8().constData(), 0755);

    EXPECT_EQ(callInt("addExceptPolicyByFile", {s(kProgA), i(1), s("/usr/bin/x")}), 0);
    EXPECT_EQ(callInt("addExceptPolicyByFile", {s(kProgA), i(1), s("/usr/bin/x")}), 1);
    VelmoExceptDataDbusVec excepts;
    // kProgA has two exceptions by now, the directory and the file. The answer is 1 because
    // records are counted by protected program, each with its own list.
    EXPECT_EQ(callOut("getAllExceptPolicy", {}, excepts), 1);
    ASSERT_EQ(excepts.size(), 1);
    EXPECT_EQ(excepts[0].protectedResource, kProgA);

    // No plug-in code counts as done for exceptions.
    scene_standin::setFault((kTask + "exception_add").toStdString(), "inner -2");
    // Type 3 takes a bare name, so "pkg" passes the checks and the fault is what makes the add
    // fail.
    EXPECT_EQ(callInt("addExceptPolicyByFile", {s(kProgA), i(3), s("pkg")}), -1);
    scene_standin::setFault((kTask + "exception_remove").toStdString(), "inner -3");
    EXPECT_EQ(callInt("delExceptPolicyByFile", {s(kProgA), i(1), s("/usr/bin/x")}), -2);
    scene_standin::clearFaults();
    // Answers 0 and not 2: the faulted delete left the exception where it was.
    EXPECT_EQ(callInt("delExceptPolicyByFile", {s(kProgA), i(1), s("/usr/bin/x")}), 0);
}

TEST_F(ProcWorld, ExceptionBatches)
{
    ASSERT_EQ(callInt("addPolicyByFileAndType", {s(kProgA), i(1)}), 0);
    // Runs the protected program, so the calls by pid lead to the same entry as those by path.
    Process proc(kProgA);
    const std::string a = kProgA.toStdString(), pid = std::to_string(proc.pid());

    LogTail log;
    scene_standin::startJournal();
    // A single add with an unknown type answers -801. The batch drops the items instead and
    // answers 0, as it does for an empty list.
    EXPECT_EQ(callInt("addMultiExceptPolicyByFile", {s(kProgA), i(9), as({"/a", "/b"})}), 0);
    EXPECT_EQ(callInt("addMultiExceptPolicyByFile", {s(kProgA), i(1), as({})}), 0);
    EXPECT_TRUE(changingCalls().empty());
    const std::string bad = "E 10 [proc] addMultiExceptPolicyByFile: 添加例外程序时, 例外程序只允许是文件路径、目录或者软件包!";
    // Two items were refused, so the same line must appear twice in a row, once for each.
    EXPECT_NE(log.since().find(bad + "\n" + bad + "\n"), std::string::npos);

    // The relative item is dropped and the other still goes out. The journal was empty until here,
    // so it now holds this one call.
    EXPECT_EQ(callInt("addMultiExceptPolicyByFile", {s(kProgA), i(1), as({"rel", "/usr/bin/y"})}), 0);
    EXPECT_EQ(changingCalls(), std::vector<std::string>({"exception_multi_add\t{'param1': <1>, 'param2': <'" + a +
                                                         "'>, 'param3': <1>, 'param4': <['/usr/bin/y']>}"}));

    scene_standin::startJournal();
    EXPECT_EQ(callInt("addMultiExceptPolicyByPid", {i(proc.pid()), i(3), as({"pkg-a"})}), 0);
    // The call by pid passes the pid itself on to the plug-in, not the path it leads to.
    EXPECT_EQ(changingCalls(), std::vector<std::string>({"exception_multi_add_by_pid\t{'param1': <" + pid +
                                                         ">, 'param2': <3>, 'param3': <['pkg-a']>}"}));

    // Nothing left to delete: error level by pid, information by file.
    EXPECT_EQ(callInt("delMultiExceptPolicyByPid", {i(proc.pid()), i(1), as({"/not/there"})}), 0);
    EXPECT_EQ(callInt("delMultiExceptPolicyByFile", {s(kProgA), i(1), as({"/not/there"})}), 0);
    EXPECT_TRUE(log.has("E 10 [proc] delMultiExceptPolicyByPid: 没有需要删除的有效except文件!"));
    EXPECT_TRUE(log.has("I 10 [proc] delMultiExceptPolicyByFile: 没有需要删除的有效except文件!"));

    scene_standin::setFault((kTask + "exception_multi_remove_by_pid").toStdString(), "inner -5");
    // Unlike an item that is left out, a plug-in failure does reach the caller of a batch.
    EXPECT_EQ(callInt("delMultiExceptPolicyByPid", {i(proc.pid()), i(3), as({"pkg-a"})}), -2);
    scene_standin::clearFaults();
    EXPECT_EQ(callInt("delMultiExceptPolicyByPid", {i(proc.pid()), i(3), as({"pkg-a"})}), 0);
}

TEST_F(ProcWorld, SelfProtectExceptions)
{
    // Type 2, valid for a program's exceptions, is refused here just like the unknown 5. Types 1
    // and 3 are accepted, 1 with an absolute path and 3 with a bare package name.
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {i(2), s("/usr/bin")}), -801);
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {i(5), s("/usr/bin/x")}), -801);
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {i(1), s("rel")}), -101);
    // Expects the package to be absent at the start. SetUp does not clear self-protection
    // exceptions, so the last delete of this test has to leave none behind.
    EXPECT_EQ(callInt("delSelfProtectExceptPolicy", {i(3), s("velmo-pkg")}), 2);
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {i(3), s("velmo-pkg")}), 0);
    EXPECT_EQ(callInt("addSelfProtectExceptPolicy", {i(3), s("velmo-pkg")}), 1);
    scene_standin::setFault((kTask + "self_protect_exception_remove").toStdString(), "inner -5");
    EXPECT_EQ(callInt("delSelfProtectExceptPolicy", {i(3), s("velmo-pkg")}), -2);
    scene_standin::clearFaults();
    // Answers 0 because the failed delete before it kept the exception.
    EXPECT_EQ(callInt("delSelfProtectExceptPolicy", {i(3), s("velmo-pkg")}), 0);
}

int main(int argc, char **argv)
{
    // Qt's D-Bus classes need the application object, so it is created before the tests and
    // outlives them. Its event loop is never entered.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
