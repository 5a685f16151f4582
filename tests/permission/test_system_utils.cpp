// VelmoSystemUtils and ScopedSqliteConnection against real inputs: a private
// rpm database built here with rpmbuild, real child processes, a real SQLite
// file. The rpm database is selected through a private HOME/.rpmmacros, so
// the machine's own package database is never read or created.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QFile>
#include <QTemporaryDir>

#include "ScopedSqliteConnection.h"
#include "VelmoSystemUtils.h"

using VSU = VelmoSystemUtils;

TEST(SystemUtilsText, PredicatesAndPid)
{
    EXPECT_FALSE(VSU::isAbsolutePath(""));
    EXPECT_TRUE(VSU::isAbsolutePath("/"));
    EXPECT_FALSE(VSU::isAbsolutePath("usr/bin"));
    EXPECT_FALSE(VSU::isAllDigits(""));
    EXPECT_TRUE(VSU::isAllDigits("0042"));
    EXPECT_FALSE(VSU::isAllDigits("42a"));
    EXPECT_FALSE(VSU::startsWith("ab", "abc"));
    EXPECT_TRUE(VSU::startsWith("abc", ""));
    EXPECT_TRUE(VSU::endsWith("x.desktop", ".desktop"));
    EXPECT_FALSE(VSU::endsWith("op", ".desktop"));

    const struct { const char *text; int pid; } pids[] = {
        {"123", 123}, {"", 0}, {" 7", 7}, {"+8", 8}, {"2147483647", 2147483647},
        {"12x", -1}, {"2147483648", -1}, {"99999999999999999999", -1}, {"-5", -1}, {"1 ", -1},
    };
    for (const auto &c : pids)
        EXPECT_EQ(VSU::strToPid(c.text), c.pid) << '"' << c.text << '"';
}

TEST(SystemUtilsText, TimeStamps)
{
    const struct { const char *text; int64_t stamp; } cases[] = {
        {"1970-01-01 00:00:00", 0},
        {"2000-03-01 00:00:00", 951868800},
        {"2024-02-29 12:00:00", 1709208000},
        {"2024-12-31 23:59:59", 1735689599},
        {"2024-01-01", 1704067200}, // missing time fields count as 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(VSU::getTimeStamp(c.text), c.stamp) << c.text;

    // getCurrentTime's text maps back through getTimeStamp (same wall clock).
    const std::string now = VSU::getCurrentTime();
    ASSERT_EQ(now.size(), 19u) << now;
    const int64_t a = VSU::getTimeStamp(now);
    const int64_t b = VSU::getTimeStamp(VSU::getCurrentTime());
    EXPECT_GE(b, a);
    EXPECT_LE(b - a, 2);
}

TEST(SystemUtilsEnv, ReadsAnotherProcessEnvironment)
{
    // Raw environment entries, including one without '=' and a duplicate key.
    char e0[] = "A=1", e1[] = "NOEQUALS", e2[] = "A=2", e3[] = "B==", e4[] = "EMPTY=", e5[] = "C=x=y";
    char *envp[] = {e0, e1, e2, e3, e4, e5, nullptr};
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipefd[0], 0);
        close(pipefd[1]);
        char arg0[] = "cat";
        char *argv[] = {arg0, nullptr};
        execve("/bin/cat", argv, envp);
        _exit(127);
    }
    close(pipefd[0]);
    // Wait until the exec has replaced the environment.
    std::map<std::string, std::string> env;
    for (int i = 0; i < 200; ++i) {
        env.clear();
        ASSERT_EQ(VSU::getProcessEnv(child, env), 0);
        if (env.count("B"))
            break;
        usleep(10000);
    }
    close(pipefd[1]);
    waitpid(child, nullptr, 0);

    std::map<std::string, std::string> want = {{"A", "2"}, {"B", "="}, {"EMPTY", ""}, {"C", "x=y"}};
    EXPECT_EQ(env, want);

    std::map<std::string, std::string> untouched = {{"keep", "1"}};
    EXPECT_EQ(VSU::getProcessEnv(child, untouched), -1); // reaped: no such process
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(SystemUtilsSql, ConnectionLivesWithTheGuard)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.db"));
    {
        ScopedSqliteConnection conn(QStringLiteral("t_conn"), file);
        ASSERT_TRUE(QSqlDatabase::contains(QStringLiteral("t_conn")));
        ASSERT_TRUE(conn.database().open());
        QSqlQuery q(conn.database());
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (v TEXT)")));
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO t VALUES (?)")));
        q.addBindValue(QStringLiteral("x'); DROP TABLE t; --"));
        ASSERT_TRUE(q.exec());
    }
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("t_conn")));
    {
        // Never opened: still removed.
        ScopedSqliteConnection conn(QStringLiteral("t_conn"), file);
    }
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("t_conn")));
    {
        ScopedSqliteConnection conn(QStringLiteral("t_conn2"), file);
        ASSERT_TRUE(conn.database().open());
        QSqlQuery q(QStringLiteral("SELECT v FROM t"), conn.database());
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("x'); DROP TABLE t; --"));
    }
}

// Packages built and installed into a private database once for the suite.
class SystemUtilsRpm : public ::testing::Test
{
protected:
    static QTemporaryDir *s_dir;

    static void buildAndInstall(const QString &name, const QString &version, const QStringList &files)
    {
        const QString top = s_dir->path();
        QString spec = QStringLiteral("Name: %1\nVersion: %2\nRelease: 3\nSummary: t\nLicense: GPL\n"
                                      "BuildArch: noarch\n%description\nt\n%install\n")
                           .arg(name, version);
        for (const QString &f : files) {
            spec += QStringLiteral("mkdir -p %{buildroot}$(dirname '%1')\n").arg(f);
            if (f.endsWith(QLatin1String(".desktop")))
                spec += QStringLiteral("printf '[Desktop Entry]\\nType=Application\\nName=T\\nExec=/bin/true\\n"
                                       "Icon=icon-of-%1\\n' > %{buildroot}'%2'\n")
                            .arg(name, f);
            else
                spec += QStringLiteral("echo x > %{buildroot}'%1'\n").arg(f);
        }
        spec += QStringLiteral("%files\n") + files.join(QLatin1Char('\n')) + QLatin1Char('\n');
        const QString specPath = top + QStringLiteral("/") + name + QStringLiteral(".spec");
        QFile sf(specPath);
        ASSERT_TRUE(sf.open(QIODevice::WriteOnly));
        sf.write(spec.toUtf8());
        sf.close();
        const std::string build = "rpmbuild -bb --nodeps --define '_topdir " + top.toStdString() + "' '" +
            specPath.toStdString() + "' >/dev/null 2>&1";
        ASSERT_EQ(system(build.c_str()), 0) << build;
        const std::string install = "rpm -i --nodeps --justdb " + top.toStdString() + "/RPMS/noarch/" +
            name.toStdString() + "-" + version.toStdString() + "-3.noarch.rpm >/dev/null 2>&1";
        ASSERT_EQ(system(install.c_str()), 0) << install;
    }

    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        const QString top = s_dir->path();
        QFile macros(top + QStringLiteral("/.rpmmacros"));
        ASSERT_TRUE(macros.open(QIODevice::WriteOnly));
        macros.write(QStringLiteral("%_dbpath %1/db\n").arg(top).toUtf8());
        macros.close();
        setenv("HOME", top.toUtf8().constData(), 1);

        buildAndInstall(QStringLiteral("python3-libs"), QStringLiteral("3.11"),
                        {QStringLiteral("/opt/velmo-t/py/lib.so"),
                         QStringLiteral("/usr/share/applications/velmo-t-py.desktop")});
        buildAndInstall(QStringLiteral("python3"), QStringLiteral("3.11"), {QStringLiteral("/opt/velmo-t/py/bin")});
        buildAndInstall(QStringLiteral("wps-office"), QStringLiteral("11.1"),
                        {QStringLiteral("/usr/share/applications/aaa-wps.desktop"),
                         QStringLiteral("/usr/share/applications/wps-office-prometheus.desktop")});
        // A second owner of a file, installed after the first.
        buildAndInstall(QStringLiteral("python3-extra"), QStringLiteral("1.0"),
                        {QStringLiteral("/opt/velmo-t/py/lib.so"), QStringLiteral("/opt/velmo-t/extra/tool")});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
};
QTemporaryDir *SystemUtilsRpm::s_dir = nullptr;

TEST_F(SystemUtilsRpm, LibraryQueries)
{
    EXPECT_EQ(VSU::checkPkgInstalled("python3-libs"), 1);
    EXPECT_EQ(VSU::checkPkgInstalled("python3-libs-3.11-3"), 1);
    EXPECT_EQ(VSU::checkPkgInstalled("python3-libs-3.11"), 1);
    EXPECT_EQ(VSU::checkPkgInstalled("not-installed-pkg"), 0);
    EXPECT_EQ(VSU::getVersionByPkg("python3-libs"), "3.11");
    EXPECT_EQ(VSU::getVersionByPkg("not-installed-pkg"), "");

    std::vector<std::string> files = {"kept"};
    EXPECT_EQ(VSU::getAllFileByPkg("", files), -1);
    EXPECT_EQ(VSU::getAllFileByPkg("not-installed-pkg", files), -1);
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
    ASSERT_EQ(VSU::getAllFileByPkg("python3-libs", files), 0);
    EXPECT_EQ(files, (std::vector<std::string>{"kept", "/opt/velmo-t/py/lib.so",
                                               "/usr/share/applications/velmo-t-py.desktop"}));

    EXPECT_EQ(VSU::getDesktopFileByPkg("python3-libs"), "/usr/share/applications/velmo-t-py.desktop");
    EXPECT_EQ(VSU::getDesktopFileByPkg("wps-office"), "/usr/share/applications/wps-office-prometheus.desktop");
    EXPECT_EQ(VSU::getDesktopFileByPkg("python3"), "");
    EXPECT_EQ(VSU::getDesktopFileByPkg(""), "");
}

// The failures of the package queries are logged verbatim under the
// operation's own name; an empty name fails without a word.
TEST_F(SystemUtilsRpm, LibraryQueryMessages)
{
    QTemporaryDir logDir;
    const QString logPath = logDir.path() + QStringLiteral("/utils.log");
    setenv("VELMO_LOG_FILE", logPath.toUtf8().constData(), 1);
    std::vector<std::string> files;
    EXPECT_EQ(VSU::getAllFileByPkg("", files), -1);
    EXPECT_EQ(VSU::getAllFileByPkg("not-installed-pkg", files), -1);
    EXPECT_EQ(VSU::getVersionByPkg("not-installed-pkg"), "");
    unsetenv("VELMO_LOG_FILE");

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // No match in the label index leaves no iterator: the version query says so.
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("E 10 [utils] getAllFileByPkg: 获取软件包[not-installed-pkg]中所有文件失败"),
                         QStringLiteral("E 10 [utils] getVersionByPkg: Failed to initialize iterator"),
                     }));
}

TEST_F(SystemUtilsRpm, CommandQueries)
{
    std::set<std::string> pkgs = {"kept"};
    ASSERT_EQ(VSU::getAllInstalledPkgs(pkgs), 0);
    EXPECT_EQ(pkgs, (std::set<std::string>{"kept", "python3-libs", "python3", "wps-office", "python3-extra"}));

    // The owner's real name, not the text before its first '-'.
    EXPECT_EQ(VSU::getPkgNameByFile("/opt/velmo-t/py/lib.so"), "python3-libs");
    EXPECT_EQ(VSU::getPkgNameByFile("/opt/velmo-t/py/bin"), "python3");
    EXPECT_EQ(VSU::getPkgNameByFile("/opt/velmo-t/nobody-owns-this"), "");
    // Texts that start with '-' are arguments, never options ("-a" would
    // otherwise list every installed package).
    EXPECT_EQ(VSU::getPkgNameByFile("-a"), "");
    EXPECT_EQ(VSU::getPkgNameByFile("--version"), "");
}

// The owner of a file through the library, as the rpm program's file query
// answers it: the same name for owned files (the first owner of a shared
// one), spellings of their paths, unowned, relative and option-like texts.
TEST_F(SystemUtilsRpm, FileOwnersAsTheRpmProgramAnswers)
{
    const std::vector<std::string> paths = {
        "/opt/velmo-t/py/lib.so", "/opt/velmo-t/py/bin", "/opt/velmo-t/extra/tool", "//opt/velmo-t//py/./bin",
        "/opt/velmo-t/py/bin/", "/opt/velmo-t/nobody-owns-this", "/opt/velmo-t/py", "/", "-a", "--version",
        "opt/velmo-t/py/bin", "/opt/velmo-t/py/../py/bin",
    };
    std::vector<std::string> byProgram;
    for (const std::string &path : paths) {
        std::string out;
        const std::string command = "rpm -qf --qf '%{NAME}\\n' -- '" + path + "' 2>/dev/null";
        FILE *p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        // Read to the end (a shared file has a line per owner): the first
        // line counts.
        char line[512];
        for (bool first = true; fgets(line, sizeof(line), p); first = false) {
            if (first)
                out = line;
        }
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        const int status = pclose(p);
        byProgram.push_back(status == 0 ? out : std::string());
    }
    EXPECT_EQ(byProgram[0], "python3-libs");
    EXPECT_EQ(byProgram[1], "python3");
    EXPECT_EQ(VelmoPackageQuery::getPkgNamesByFiles(paths), byProgram);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(VSU::getPkgNameByFile(paths[i]), byProgram[i]) << paths[i];
    EXPECT_EQ(VelmoPackageQuery::getPkgNamesByFiles({}), std::vector<std::string>{});
}

// A run of look-ups answers each name as the single look-up does, and a
// name over 4,096 bytes in a list is skipped with its line while the others
// are still answered.
TEST_F(SystemUtilsRpm, RunOfLookUpsAnswersAsSingleOnes)
{
    const std::vector<std::string> names = {"python3-libs", "", "not-installed-pkg", "python3-libs-3.11-3",
                                            std::string(5000, 'p'), "wps-office", "python3"};
    std::vector<int> single;
    for (const std::string &name : names)
        single.push_back(VSU::checkPkgInstalled(name));
    EXPECT_EQ(single, (std::vector<int>{1, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(VelmoPackageQuery::checkPkgsInstalled(names), single);

    VelmoPackageQuery run;
    for (const std::string &name : names) {
        EXPECT_EQ(run.getVersionByPkg(name), VSU::getVersionByPkg(name)) << name.substr(0, 40);
        EXPECT_EQ(run.getDesktopFileByPkg(name), VSU::getDesktopFileByPkg(name)) << name.substr(0, 40);
        std::vector<std::string> a, b;
        EXPECT_EQ(run.getAllFileByPkg(name, a), VSU::getAllFileByPkg(name, b)) << name.substr(0, 40);
        EXPECT_EQ(a, b);
    }
}

// Needs the desktop file at its real path under /usr/share/applications, so
// it runs only inside the test world (whose root is a throw-away overlay).
TEST_F(SystemUtilsRpm, IconInWorld)
{
    if (!getenv("VELMO_WORLD"))
        GTEST_SKIP() << "only inside the test world";
    const std::string desktop = "/usr/share/applications/velmo-t-py.desktop";
    // Not on disk yet (the package went into the database only).
    unlink(desktop.c_str());
    EXPECT_EQ(VSU::getAppIconByPkg("python3-libs"), "");
    {
        std::ofstream out(desktop);
        out << "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/true\nIcon=icon-of-python3-libs\n";
    }
    EXPECT_EQ(VSU::getAppIconByPkg("python3-libs"), "icon-of-python3-libs");
    EXPECT_EQ(VSU::getAppIconByPkg("python3"), ""); // no desktop file
    unlink(desktop.c_str());
}

TEST(SystemUtilsText, RpmFileNames)
{
    EXPECT_EQ(VSU::getPkgNameFromRpmName("python3-libs-3.11-3.noarch"), "python3-libs");
    EXPECT_EQ(VSU::getPkgNameFromRpmName("bash-5.1-2.x86_64"), "bash");
    EXPECT_EQ(VSU::getPkgNameFromRpmName(""), "");
    EXPECT_EQ(VSU::getPkgNameFromRpmName("nodot"), "");
    EXPECT_EQ(VSU::getPkgNameFromRpmName("a-1.x86_64"), "");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
