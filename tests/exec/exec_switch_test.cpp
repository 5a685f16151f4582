// The exec service's script switch, in-process: a stand-in status service
// answers "getSubModuleStatus" (or cannot be reached), the scene plug-in
// manager stand-in holds the whitelist in a temporary directory. Also the
// link resolution of the file classification when descriptors run out.

#include "exec_permit_host.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "VelmoExecFileType.h"
#include "VelmoExecService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers the sub-module status that the test sets.
class StatusStandin : public QObject
{
    Q_OBJECT
public:
    int answer = 0;
    QVector<int> asked;

public slots:
    int getSubModuleStatus(int subModule)
    {
        asked.append(subModule);
        return answer;
    }
};

// Reaches the status stand-in for service type 14 unless the test makes it
// unreachable.
class Host : public PermitAllHost
{
public:
    StatusStandin status;
    bool reachable = true;

    bool invokeServiceMethod(int serviceType, const char *method, QGenericReturnArgument ret, QGenericArgument val0,
                             QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                             QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                             QGenericArgument) override
    {
        if (!reachable || serviceType != 14)
            return false;
        return QMetaObject::invokeMethod(&status, method, Qt::DirectConnection, ret, val0);
    }
};

class ExecSwitch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        qputenv("VELMO_SCENE_DIR", (s_dir->path() + "/scene").toUtf8());
        qputenv("VELMO_LOG_FILE", (s_dir->path() + "/log").toUtf8());
        mkdir((s_dir->path() + "/scene").toUtf8().constData(), 0700);
        auto *bridge = NativeSecurityManager::instance()->createSceneSecurity();
        ASSERT_EQ(bridge->initNativeSecurityLib(), 0);
    }
    static void TearDownTestSuite()
    {
        NativeSecurityManager::instance()->reset();
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        m_tree = s_dir->path() + "/tree-" + QString::fromStdString(
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(mkdir(m_tree.toUtf8().constData(), 0755), 0);
        m_script = m_tree + "/run.sh";
        std::ofstream(m_script.toStdString()) << "#!/bin/sh\nexit 0\n";
        m_service.setHostContext(&m_host);
    }

    QString log() const
    {
        QFile f(s_dir->path() + "/log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static QTemporaryDir *s_dir;
    QString m_tree;
    QString m_script;
    Host m_host;
    VelmoExecService m_service;
};

QTemporaryDir *ExecSwitch::s_dir = nullptr;

TEST_F(ExecSwitch, ExactlyZeroIsOffEverythingElseIsOn)
{
    const struct { bool reachable; int answer; bool on; } cases[] = {
        {true, 0, false}, {true, 1, true}, {true, 2, true}, {true, -800, true}, {false, 0, true},
    };
    for (const auto &c : cases) {
        m_host.reachable = c.reachable;
        m_host.status.answer = c.answer;
        m_host.status.asked.clear();
        VelmoExecWhiteListDbus entry;
        EXPECT_EQ(m_service.getWhitelistByFile(m_script, entry), c.on ? 0 : 3) << c.reachable << " " << c.answer;
        EXPECT_EQ(entry.status, c.on ? 4 : 0);
        VelmoExecWhiteListDbusVec list;
        EXPECT_EQ(m_service.getWhitelistByDir(m_tree, list), c.on ? 1 : 0);
        // Asked once per request, always for sub-module 7.
        EXPECT_EQ(m_host.status.asked, c.reachable ? (QVector<int>{7, 7}) : QVector<int>{});
    }
    m_host.reachable = false;
    EXPECT_EQ(m_service.getScriptModuleStatus(), -600);
    EXPECT_TRUE(log().contains("E 10 [exec] getScriptModuleStatus: get exec script module status error\n"));
}

TEST_F(ExecSwitch, ChangesDoNotAskAndAlwaysTakeScripts)
{
    m_host.status.answer = 0;
    EXPECT_EQ(m_service.addPolicyByFile(m_script), 1);
    EXPECT_EQ(m_service.delPolicyByDir(m_tree), 1);
    EXPECT_TRUE(m_host.status.asked.isEmpty());
}

// 9,000 links to the script under a folder path of 3,700 bytes (a reply of
// about 34 MB were they entries) beside 1,500 text files: with the switch
// off the view answers without them, its lines about single files the first
// 1,000 and a count of the rest; with it on the view is refused as too
// large, with one line.
TEST_F(ExecSwitch, ScriptsPastTheReplyBoundRefuseTheViewOnlyWhileTheSwitchIsOn)
{
    std::string dir = m_tree.toStdString();
    while (dir.size() < 3700) {
        dir += "/" + std::string(std::min<size_t>(250, 3700 - dir.size()), 'a');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    const std::string text = m_tree.toStdString() + "/text";
    std::ofstream(text) << "plain text\n";
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ(link(m_script.toUtf8().constData(), (dir + "/s" + std::to_string(i)).c_str()), 0);
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(link(text.c_str(), (dir + "/t" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(unlink(text.c_str()), 0);

    const int before = log().size();
    m_host.status.answer = 0;
    VelmoExecWhiteListDbusVec list;
    EXPECT_EQ(m_service.getWhitelistByDir(m_tree, list), 0);
    EXPECT_TRUE(list.isEmpty());
    const QString off = log().mid(before);
    EXPECT_EQ(off.count(QStringLiteral("]不受管控的文件类型!\n")), 1000);
    // The script at the top, 9,000 links and 1,500 text files.
    EXPECT_TRUE(off.contains(QStringLiteral("getWhitelistByDir: 9501 more lines about single files of this walk were left out\n")));

    const int between = log().size();
    m_host.status.answer = 1;
    EXPECT_EQ(m_service.getWhitelistByDir(m_tree, list), -4);
    EXPECT_TRUE(list.isEmpty());
    const QString on = log().mid(between);
    EXPECT_EQ(on.count(QStringLiteral("getWhitelistByDir: reply of ")), 1) << on.left(500).toStdString();
    EXPECT_TRUE(on.contains(QStringLiteral("not sent: larger than the bus takes")));
    EXPECT_EQ(on.count(QStringLiteral("不受管控")), 0);
}

// A link's target is found even when no file descriptor is left: the
// answer is realpath's, whatever the faster way through procfs needs.
TEST(ExecFileType, LinkTargetWithoutAFreeDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path() + "/prog";
    const QString link = dir.path() + "/link";
    std::ofstream(target.toStdString()) << "x";
    ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);
    char *real = realpath(target.toUtf8().constData(), nullptr);
    ASSERT_NE(real, nullptr);
    const QString expected = QString::fromUtf8(real);
    free(real);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    QVector<int> held{base};
    for (int fd; (fd = dup(base)) >= 0;)
        held.append(fd);
    const int full = errno;
    const ExecFileClass cls = classifyExecFile(link);
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_EQ(full, EMFILE);

    EXPECT_EQ(cls.type, FILE_TYPE_SYMLINK);
    EXPECT_TRUE(cls.isLink);
    EXPECT_FALSE(cls.unresolved);
    EXPECT_EQ(cls.target, expected);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "exec_switch_test.moc"
