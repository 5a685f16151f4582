// The permission model's pieces that need no bus: the caller table, the
// caller stack, classification by the authorisation library, nested checks,
// the shared permission step, and the status model and readers over a
// scripted scene bridge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "AppContext.h"
#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "NativeSecurity.h"
#include "NativeSecurityManager.h"
#include "VelmoStatusModel.h"
#include "VelmoStatusService.h"

namespace {

void writeFile(const QString &path, const std::string &content)
{
    std::ofstream(path.toStdString(), std::ios::trunc) << content;
}

// ---------------------------------------------------------------- caller table

TEST(CallerTable, ReadResultsAndSets)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("caller.json"));
    struct Case {
        const char *name;
        const char *content; // null: no file
        int result;
        QSet<QString> sm, common;
    } cases[] = {
        {"missing", nullptr, -100, {}, {}},
        {"not json", "{\"scene\": [", -800, {}, {}},
        {"root array", "[]", -800, {}, {}},
        {"empty object", "{}", 0, {}, {}},
        {"scene not array", "{\"scene\": {\"name\": \"sm_security_tool\"}}", 0, {}, {}},
        {"good",
         R"({"scene": [{"name": "sm_security_tool", "programs": ["/a", "/c"]},
                        {"name": "anything", "programs": ["/b", "/c"]}]})",
         0, {"/a", "/c"}, {"/b", "/c"}},
        {"case differs",
         R"({"scene": [{"name": "SM_security_tool", "programs": ["/a"]}]})", 0, {}, {"/a"}},
        {"wrong types",
         R"({"scene": [5, {"name": 7, "programs": ["/b", 3, null]},
                        {"name": "sm_security_tool", "programs": "/x"},
                        {"programs": ["/d"]}]})",
         0, {}, {"/b", "", "/d"}},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        if (c.content)
            writeFile(path, c.content);
        AppContext ctx(path);
        EXPECT_EQ(ctx.initSceneCallerProgram(), c.result) << c.name; // a second read adds nothing new
        EXPECT_EQ(ctx.smToolPrograms(), c.sm) << c.name;
        EXPECT_EQ(ctx.commonToolPrograms(), c.common) << c.name;
        // A program in both kinds of scene counts as a security-management tool.
        if (c.sm.contains(QStringLiteral("/c")))
            EXPECT_EQ(ctx.callerTypeOfProgram(QStringLiteral("/c")), 2);
        EXPECT_EQ(ctx.callerTypeOfProgram(QStringLiteral("/not-listed")), -1);
        // Built-in lists are there whatever the table gave.
        EXPECT_TRUE(ctx.exemptPrograms().contains(QStringLiteral("/usr/sbin/nolt_auth"))) << c.name;
        EXPECT_EQ(ctx.exemptPrograms().size(), 10) << c.name;
    }
    // Nothing no caller can have: an empty program never matches a real path,
    // and the empty text is not a program the daemon ever reads.
    EXPECT_EQ(AppContext(path).callerTypeOfProgram(QStringLiteral("/b")), 1);
}

TEST(CallerTable, DefaultPermissionIds)
{
    const std::map<int, int> table = {{1, 8}, {2, 1}, {3, 4}, {4, 10}, {5, 2}, {6, 0}, {7, 10}, {8, 10},
                                      {9, 10}, {10, 10}, {11, 3}, {0, 10}, {12, 10}, {15, 10}, {-1, 10}};
    for (const auto &kv : table)
        EXPECT_EQ(AppContext::defaultPermissionId(kv.first), kv.second) << kv.first;
}

// ---------------------------------------------------------------- caller stack

TEST(CallerStack, PushPopAndDestruction)
{
    AppContext ctx(QStringLiteral("/nonexistent/velmo_caller.json"));
    EXPECT_EQ(ctx.currentCaller(), nullptr);
    {
        CallerContext a, b;
        EXPECT_EQ(ctx.pushCaller(&a), 1);
        EXPECT_EQ(ctx.pushCaller(&a), 1); // already there
        EXPECT_EQ(ctx.pushCaller(&b), 2);
        EXPECT_EQ(ctx.currentCaller(), &b);
        ctx.popCaller(&a); // not the top: still removed
        EXPECT_EQ(ctx.currentCaller(), &b);
        ctx.popCaller(&a); // absent: nothing happens
        b.host = &ctx;     // leaves the stack with its destruction
    }
    EXPECT_EQ(ctx.currentCaller(), nullptr);
}

// A nested check copies the outer caller and runs no environment or
// namespace test (the outer pid need not even exist); it takes over the
// outer record's finding on whether the connection is the caller's own.
TEST(CallerStack, NestedCheckRunsForOuterCaller)
{
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("caller.json"));
    writeFile(table, R"({"scene": [{"name": "sm_security_tool", "programs": ["/opt/sm-tool"]}]})");
    AppContext ctx(table);
    CallerContext outer;
    outer.uid = 0;
    outer.pid = 999999;
    outer.program = QStringLiteral("/opt/sm-tool");
    outer.identityBound = 2; // as a top-level check of a tool leaves it
    outer.host = &ctx;
    ctx.pushCaller(&outer);
    {
        CallerContext inner;
        inner.checkUser = true;
        inner.module = QStringLiteral("exec");
        // No status service here: both status queries give -600, so the
        // three-administrator rule does not apply and root passes.
        EXPECT_EQ(ctx.checkInterfacePermission(inner), 0);
        EXPECT_EQ(inner.uid, 0u);
        EXPECT_EQ(inner.pid, 999999);
        EXPECT_EQ(inner.program, QStringLiteral("/opt/sm-tool"));
        EXPECT_EQ(inner.callerType, 2);
        EXPECT_EQ(inner.host, &ctx);
        EXPECT_EQ(ctx.currentCaller(), &inner);
    }
    EXPECT_EQ(ctx.currentCaller(), &outer);
    outer.uid = 2147480001u; // no account of that uid
    {
        CallerContext inner;
        inner.checkUser = true;
        EXPECT_EQ(ctx.checkInterfacePermission(inner), -500);
        EXPECT_EQ(inner.result, -500);
        EXPECT_EQ(ctx.currentCaller(), &inner); // a refused record stays until it ends
    }
    EXPECT_EQ(ctx.currentCaller(), &outer);
    // An outer caller whose connection is not its own: no tool class, and a
    // checked nested call is refused before the push.
    outer.uid = 0;
    outer.identityBound = 0;
    {
        CallerContext read;
        EXPECT_EQ(ctx.checkInterfacePermission(read), 0);
        EXPECT_EQ(read.callerType, -1);
        CallerContext inner;
        inner.checkUser = true;
        EXPECT_EQ(ctx.checkInterfacePermission(inner), -503);
        EXPECT_EQ(inner.host, nullptr);
    }
    EXPECT_EQ(ctx.currentCaller(), &outer);
}

// Without an outer call and without a bus, the caller cannot be named: -503,
// before the record is pushed.
TEST(CallerStack, UnnamedCallerIsRefusedBeforePush)
{
    AppContext ctx(QStringLiteral("/nonexistent/velmo_caller.json"));
    CallerContext c;
    c.connection = QStringLiteral("com.tarun.velmo.connection");
    c.sender = QStringLiteral(":1.1");
    EXPECT_EQ(ctx.checkInterfacePermission(c), -503);
    EXPECT_EQ(c.result, -503);
    EXPECT_EQ(c.host, nullptr);
    EXPECT_EQ(ctx.currentCaller(), nullptr);
}

// Classification by the authorisation library (its settings file is trusted
// only when root owns it, so this needs root).
TEST(Authorisation, ClassifiesOnlyUnclassifiedCallers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the authorisation settings must be owned by root";
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("authorize.conf"));
    writeFile(conf, "grant=0:/proc/self/exe\ngrant_pid=0:" + std::to_string(getpid()) + "\n");
    chmod(conf.toUtf8().constData(), 0600);
    setenv("VELMO_AUTHORIZE_CONF", conf.toUtf8().constData(), 1);
    AppContext ctx(QStringLiteral("/nonexistent/velmo_caller.json"));
    struct Case {
        int pid, permissionId, moduleId, callerTypeIn, callerTypeOut;
    } cases[] = {
        {getpid(), 0, 6, -1, 2},  // granted, unclassified: a security-management tool
        {getpid(), 0, 6, 1, 1},   // a type from the caller table never changes
        {getpid(), -1, 6, -1, 2}, // permission derived from the module (dev: 0)
        {getpid(), 5, 6, -1, 1},  // not granted: a common tool
        {-7, 0, 6, -1, 1},        // the library cannot answer: not granted
    };
    for (const Case &c : cases) {
        int type = c.callerTypeIn;
        EXPECT_EQ(ctx.checkInterfaceAuthPermission(c.pid, c.permissionId, -1, c.moduleId, &type), 0);
        EXPECT_EQ(type, c.callerTypeOut) << c.pid << " " << c.permissionId;
    }
    unsetenv("VELMO_AUTHORIZE_CONF");
}

// ---------------------------------------------------------------- the shared permission step

class FakeHost : public HostContext
{
public:
    int checks = 0;
    int answer = 0;
    int callerType = -1;
    CallerContext last;
    std::vector<CallerContext *> stack;

    int checkInterfacePermission(CallerContext &c) override
    {
        ++checks;
        last.checkUser = c.checkUser;
        last.checkAuth = c.checkAuth;
        last.permissionId = c.permissionId;
        last.moduleId = c.moduleId;
        last.module = c.module;
        last.connection = c.connection;
        last.sender = c.sender;
        pushCaller(&c);
        c.host = this;
        c.callerType = callerType;
        c.result = answer;
        return answer;
    }
    CallerContext *currentCaller() override { return stack.empty() ? nullptr : stack.back(); }
    int pushCaller(CallerContext *c) override
    {
        stack.push_back(c);
        return int(stack.size());
    }
    void popCaller(CallerContext *c) override
    {
        for (auto it = stack.begin(); it != stack.end(); ++it) {
            if (*it == c) {
                stack.erase(it);
                return;
            }
        }
    }
    int isSmEnabled() override { return 0; }
};

class StepService : public BaseService
{
public:
    BaseModel model;
    int run(bool user, bool auth)
    {
        CallerContext c;
        return checkPermission(c, user, auth, &model);
    }
    int runBoth()
    {
        CallerContext c;
        return checkBothPermissions(c);
    }

protected:
    QString permissionModule() const override { return QStringLiteral("dev"); }
    int permissionId() const override { return 0; }
    int permissionModuleId() const override { return 6; }
};

TEST(PermissionStep, FillsRecordAndSetsSceneWhateverTheResult)
{
    FakeHost host;
    StepService s;
    s.setHostContext(&host);
    for (int answer : {0, -500, -504}) {
        for (int type : {2, 1, -1}) {
            host.answer = answer;
            host.callerType = type;
            EXPECT_EQ(s.run(true, true), answer);
            EXPECT_EQ(s.model.scene(), type == 2 ? QStringLiteral("sm") : QStringLiteral("ty"));
            EXPECT_TRUE(host.stack.empty());
        }
    }
    EXPECT_TRUE(host.last.checkUser && host.last.checkAuth);
    EXPECT_EQ(host.last.permissionId, 0);
    EXPECT_EQ(host.last.moduleId, 6);
    EXPECT_EQ(host.last.module, QStringLiteral("dev"));
    EXPECT_EQ(host.last.connection, QStringLiteral("com.tarun.velmo.connection"));
    EXPECT_EQ(host.last.sender, QString()); // not serving a bus call

    // The wallpaper form asks for both checks and leaves no scene tag.
    host.callerType = 2;
    host.answer = 0;
    s.model.setScene(QStringLiteral("ty"));
    EXPECT_EQ(s.runBoth(), 0);
    EXPECT_TRUE(host.last.checkUser && host.last.checkAuth);
    EXPECT_EQ(s.model.scene(), QStringLiteral("ty"));
}

TEST(PermissionStep, SameModuleShortcutAndOuterSender)
{
    FakeHost host;
    StepService s;
    s.setHostContext(&host);
    CallerContext outer;
    outer.module = QStringLiteral("dev");
    outer.sender = QStringLiteral(":1.42");
    host.pushCaller(&outer);
    s.model.setScene(QStringLiteral("sm"));
    host.callerType = -1;
    // Outer call to the same module that passed: nothing checked again.
    EXPECT_EQ(s.run(true, true), 0);
    EXPECT_EQ(host.checks, 0);
    EXPECT_EQ(s.model.scene(), QStringLiteral("sm"));
    // The outer call was refused: the nested one is checked, for the outer sender.
    outer.result = -500;
    host.answer = -500;
    EXPECT_EQ(s.run(true, false), -500);
    EXPECT_EQ(host.checks, 1);
    EXPECT_EQ(host.last.sender, QStringLiteral(":1.42"));
    // Another module: checked.
    outer.result = 0;
    outer.module = QStringLiteral("exec");
    host.answer = 0;
    EXPECT_EQ(s.run(false, false), 0);
    EXPECT_EQ(host.checks, 2);
    host.popCaller(&outer);
}

TEST(PermissionStep, NoHostRefuses)
{
    StepService s;
    EXPECT_EQ(s.run(false, false), -503);
}

// ---------------------------------------------------------------- status model and readers

// A bridge that answers per function from a script and records the calls.
class ScriptedSecurity : public NativeSecurity
{
public:
    std::map<std::string, std::string> replies; // function -> GVariant text
    struct Call {
        std::string method, params, addon;
    };
    std::vector<Call> calls;

    int initNativeSecurityLib() override { return 0; }
    GVariant *invokeMethod(const char *name, GVariant *p, GVariant *a) override
    {
        calls.push_back({name, print(p), print(a)});
        auto it = replies.find(name);
        const std::string text = it != replies.end() ? it->second : "{'code': <0>, 'data': <{'code': <0>}>}";
        return g_variant_ref_sink(g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr));
    }
    int getScenes(void *) override { return 0; }
    GVariant *buildAddonInfo(const char *scene, int value) override
    {
        return g_variant_ref_sink(g_variant_new("(si)", scene, value));
    }
    void freeNativeSecurityLib() override {}
    static std::string print(GVariant *v)
    {
        if (!v)
            return "null";
        gchar *t = g_variant_print(v, FALSE);
        std::string s = t;
        g_free(t);
        return s;
    }
};

std::string intReply(int value)
{
    return "{'code': <0>, 'data': <{'code': <0>, 'data': <" + std::to_string(value) + ">}>}";
}

class StatusModelTest : public ::testing::Test
{
protected:
    ScriptedSecurity *bridge = nullptr;
    VelmoStatusModel model;
    void SetUp() override
    {
        bridge = new ScriptedSecurity();
        NativeSecurityManager::instance()->setNativeSecurity(bridge);
    }
    void TearDown() override { NativeSecurityManager::instance()->reset(); }
};

TEST_F(StatusModelTest, SubModuleFunctionsAndMissingOnes)
{
    struct Case {
        int sub;
        const char *setter, *getter, *confGetter; // null: -800 without a call
    } cases[] = {
        {0, "velmo_scene_plugin_exectl_set_status", "velmo_scene_plugin_exectl_get_status",
         "velmo_scene_plugin_exectl_get_status_from_conf"},
        {4, "velmo_scene_plugin_admctl_set_status", "velmo_scene_plugin_admctl_get_status",
         "velmo_scene_plugin_admctl_get_status_from_conf"},
        {8, "velmo_scene_plugin_exectl_set_temporaryctl_strategy",
         "velmo_scene_plugin_exectl_get_temporaryctl_strategy", nullptr},
        {12, nullptr, nullptr, nullptr},
        {14, "velmo_scene_plugin_kmodblk_set_module_status", "velmo_scene_plugin_kmodblk_get_module_status",
         "velmo_scene_plugin_kmodblk_get_module_status_from_json"},
        {15, nullptr, nullptr, nullptr},
        {-1, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const struct {
            const char *fn;
            std::function<int()> op;
        } ops[] = {
            {c.setter, [&] { return model.setSubModuleStatus(c.sub, 1, 0, false); }},
            {c.getter, [&] { return model.getSubModuleStatus(c.sub); }},
            {c.confGetter, [&] { return model.getSubModuleConfigStatus(c.sub); }},
        };
        for (const auto &op : ops) {
            bridge->calls.clear();
            bridge->replies[op.fn ? op.fn : ""] = intReply(3);
            const int r = op.op();
            if (!op.fn) {
                EXPECT_EQ(r, -800) << c.sub;
                EXPECT_TRUE(bridge->calls.empty()) << c.sub;
            } else {
                ASSERT_EQ(bridge->calls.size(), 1u) << c.sub;
                EXPECT_EQ(bridge->calls[0].method, op.fn);
                // Setters answer 0 whatever value the reply carries.
                EXPECT_EQ(r, std::string(op.fn).find("_set_") != std::string::npos ? 0 : 3) << op.fn;
            }
        }
    }
}

TEST_F(StatusModelTest, ParametersAndAddOns)
{
    model.setScene(QStringLiteral("sm"));
    model.setSubModuleStatus(1, 2, 7, false);
    model.setSubModuleStatus(1, 2, 7, true);
    model.setVelmoStatus(4, 2);
    model.setContainerSubModuleStatus(QStringLiteral("c1"), 3, 1);
    ASSERT_EQ(bridge->calls.size(), 4u);
    EXPECT_EQ(bridge->calls[0].params, "{'param1': <2>}");
    EXPECT_EQ(bridge->calls[0].addon, "('sm', 7)"); // sync in place of the model's value
    EXPECT_EQ(bridge->calls[1].addon, "{'scene': <'sm'>, 'sync': <uint32 7>, 'scene_switch': <uint32 1>}");
    EXPECT_EQ(bridge->calls[2].method, "nolt_plugin_set_current_status");
    EXPECT_EQ(bridge->calls[2].params, "{'param1': <4>, 'param2': <2>}");
    EXPECT_EQ(bridge->calls[2].addon, "('sm', 0)");
    EXPECT_EQ(bridge->calls[3].params, "{'param1': <'c1'>, 'param2': <3>, 'param3': <1>}");
}

TEST_F(StatusModelTest, ReplyCodesAndMultiSetter)
{
    const struct {
        const char *reply;
        int result;
    } rows[] = {
        {"{'code': <-3>, 'data': <{'code': <0>, 'data': <1>}>}", -1003},
        {"{'code': <0>, 'data': <{'code': <-2>}>}", -1102},
        {"{'code': <0>, 'data': <{'code': <0>}>}", 0},
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <2>}>}", 2},
    };
    for (const auto &row : rows) {
        bridge->replies["nolt_plugin_get_current_status"] = row.reply;
        EXPECT_EQ(model.getVelmoStatus(), row.result) << row.reply;
    }

    bridge->calls.clear();
    EXPECT_EQ(model.setSubModuleStatusMulti({}, 1), 0);
    EXPECT_TRUE(bridge->calls.empty());
    EXPECT_EQ(model.setSubModuleStatusMulti({{0, 1}, {12, 1}, {1, 1}}, 1), -800);
    ASSERT_EQ(bridge->calls.size(), 1u); // sub-module 1 is never sent
    EXPECT_EQ(bridge->calls[0].method, "velmo_scene_plugin_exectl_set_status");
    bridge->replies["velmo_scene_plugin_netctl_set_module_status"] = "{'code': <0>, 'data': <{'code': <-5>}>}";
    EXPECT_EQ(model.setSubModuleStatusMulti({{1, 1}}, 1), -800);
}

TEST_F(StatusModelTest, StatusServiceReaders)
{
    FakeHost host;
    VelmoStatusService service;
    service.setHostContext(&host);
    host.callerType = 2;
    const char *velmo = "nolt_plugin_get_current_status";
    const char *adm = "velmo_scene_plugin_admctl_get_status";

    // Framework off: every sub-module is off, and the sub-module is not asked.
    bridge->replies[velmo] = intReply(0);
    bridge->calls.clear();
    EXPECT_EQ(service.getSubModuleStatus(4), 0);
    ASSERT_EQ(bridge->calls.size(), 1u);
    EXPECT_EQ(bridge->calls[0].addon, "('sm', 0)"); // the caller's scene tag
    EXPECT_EQ(service.getVelmoStatus(), 0);

    // On: the sub-module's status; a failing getter gives -800.
    bridge->replies[velmo] = intReply(2);
    bridge->replies[adm] = intReply(1);
    EXPECT_EQ(service.getSubModuleStatus(4), 1);
    bridge->replies[adm] = "{'code': <0>, 'data': <{'code': <-2>}>}";
    EXPECT_EQ(service.getSubModuleStatus(4), -800);
    EXPECT_EQ(service.getSubModuleStatus(12), -800);

    // The framework status itself cannot be read: the sub-module is still asked.
    bridge->replies[velmo] = "{'code': <-3>}";
    bridge->replies[adm] = intReply(1);
    bridge->calls.clear();
    EXPECT_EQ(service.getSubModuleStatus(4), 1);
    EXPECT_EQ(bridge->calls.size(), 2u);
    EXPECT_EQ(service.getVelmoStatus(), -800);
    EXPECT_TRUE(host.stack.empty());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
