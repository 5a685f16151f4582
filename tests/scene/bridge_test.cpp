// The scene plug-in bridge: reply mapping, parameter forms, list readers,
// the process-wide holder and start-up against variant libraries.
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "SceneCall.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A bridge whose manager answers a scripted reply and remembers the call.
class FakeSecurity : public NativeSecurity
{
public:
    std::string replyText; // GVariant text; empty: no reply
    std::string method, params, addon;
    int calls = 0;

    int initNativeSecurityLib() override { return 0; }
    // Takes the place of the plug-in manager. The arguments are recorded before replyText is
    // looked at, so a test can check what was sent even when the scripted answer is no reply.
    GVariant *invokeMethod(const char *name, GVariant *p, GVariant *a) override
    {
        ++calls;
        method = name;
        params = print(p);
        addon = print(a);
        if (replyText.empty()) {
            return nullptr;
        }
        // No expected type is passed, so the text alone settles it: a bare number becomes an
        // int32, and an empty dictionary has to be written as '@a{sv} {}'.
        return g_variant_ref_sink(g_variant_parse(nullptr, replyText.c_str(), nullptr, nullptr, nullptr));
    }
    int getScenes(void *) override { return 0; }
    GVariant *buildAddonInfo(const char *scene, int value) override
    {
        return g_variant_ref_sink(g_variant_new("(si)", scene, value));
    }
    void freeNativeSecurityLib() override {}

    // Types are printed too, so an unsigned 7 shows as 'uint32 7' and an empty string list as '@as
    // []'. Null has its own text because the form without parameters passes null.
    static std::string print(GVariant *v)
    {
        if (!v) {
            return "null";
        }
        gchar *text = g_variant_print(v, TRUE);
        std::string s = text;
        g_free(text);
        return s;
    }
};

TEST(SceneBridge, RepliesMapToResultCodes)
{
    // A negative outer code is added to -1000 and wins over the inner one: -3 outside and -2
    // inside give -1003. Otherwise a negative inner code is added to -1100, so -2 gives -1102. A
    // code that is missing or not an int32 counts as no failure. The result is then the int32
    // under the inner 'data', or 0 if that is missing or of another type. A reply that is not a
    // dictionary counts as no reply.
    struct Row {
        const char *reply;
        int expected;
    } rows[] = {
        {"{'code': <-5>, 'data': <{'code': <0>}>}", -1005},
        {"{'code': <-3>, 'data': <{'code': <-2>, 'data': <7>}>}", -1003},
        {"{'code': <0>, 'data': <{'code': <-2>}>}", -1102},
        {"{'code': <0>, 'data': <{'code': <-3>}>}", -1103},
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <7>}>}", 7},
        {"{'code': <0>, 'data': <{'code': <0>}>}", 0},
        {"{'code': <1>, 'data': <{'code': <1>, 'data': <9>}>}", 9},
        {"@a{sv} {}", 0},
        {"{'code': <0>}", 0},
        {"{'data': <{'data': <4>}>}", 4},
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <'text'>}>}", 0},
        {"{'code': <uint32 5>, 'data': <{'code': <0>, 'data': <3>}>}", 3},
        {"{'code': <0>, 'data': <'not a dictionary'>}", 0},
        {"int32 5", SCENE_NO_REPLY},
        {"", SCENE_NO_REPLY},
    };
    SceneTempDir temp;
    FakeSecurity fake;
    for (const Row &row : rows) {
        fake.replyText = row.reply;
        EXPECT_EQ(fake.invokeNativeMethod("velmo_scene_plugin_x", QStringLiteral("ty"), 0), row.expected)
            << row.reply;
    }
}

TEST(SceneBridge, NoReplyIsLoggedAsFailure)
{
    SceneTempDir temp;
    FakeSecurity fake;
    // The unset replyText makes the fake return null. The result, -1001, is also what an outer
    // code of -1 would give, so the number alone does not tell the two apart.
    EXPECT_EQ(fake.invokeNativeMethod("velmo_scene_plugin_pblkctl_add_by_path", QStringLiteral("/bin/x"),
                                      QStringLiteral("ty"), 0),
              -1001);
    EXPECT_NE(temp.log().find("E 10 [native_security]"), std::string::npos) << temp.log();
    EXPECT_NE(temp.log().find("velmo_scene_plugin_pblkctl_add_by_path: no reply from the scene plug-in manager"),
              std::string::npos)
        << temp.log();
}

TEST(SceneBridge, FormsBuildTheirParamsAndAddon)
{
    SceneTempDir temp;
    FakeSecurity fake;
    fake.replyText = "{'code': <0>, 'data': <{'code': <0>}>}";
    const QString sm = QStringLiteral("sm");

    // The shortest form sends null params, not an empty dictionary. The add-on is whatever
    // buildAddonInfo made of the scene and value.
    fake.invokeNativeMethod("f1", sm, 3);
    EXPECT_EQ(fake.method, "f1");
    EXPECT_EQ(fake.params, "null");
    EXPECT_EQ(fake.addon, "('sm', 3)");

    fake.invokeNativeMethod("f2", 42, QStringLiteral("ty"), 0);
    EXPECT_EQ(fake.params, "{'param1': <42>}");
    EXPECT_EQ(fake.addon, "('ty', 0)");
    // Every call leaves one debug line with the reply in typed text form.
    EXPECT_NE(temp.log().find("D 10 [native_security] invokeNativeMethod: f2 result[{'code': <0>, "
                              "'data': <{'code': <0>}>}]---\n"),
              std::string::npos)
        << temp.log();

    fake.invokeNativeMethod("f3", QStringLiteral("/tmp/文件"), sm, 0);
    EXPECT_EQ(fake.params, "{'param1': <'/tmp/文件'>}");

    fake.invokeNativeMethod("f4", QStringList{QStringLiteral("/b"), QStringLiteral("/a")}, sm, 0);
    EXPECT_EQ(fake.params, "{'param1': <['/b', '/a']>}");

    // An empty list is still sent, as a typed empty array under 'param1', so it stays distinct
    // from the null params of the form without parameters.
    fake.invokeNativeMethod("f4", QStringList{}, sm, 0);
    EXPECT_EQ(fake.params, "{'param1': <@as []>}");
    EXPECT_EQ(fake.calls, 5);

    // Keys are numbered by the order of the add calls, so swapping two of them would send the
    // values under the wrong names. addUint keeps the value unsigned.
    SceneParams params;
    params.addInt(1).addString(QStringLiteral("r")).addUint(7u).addStringList({QStringLiteral("e")}).addIntList({5, 6});
    SceneVariant built(params.build());
    EXPECT_EQ(FakeSecurity::print(built.get()),
              "{'param1': <1>, 'param2': <'r'>, 'param3': <uint32 7>, 'param4': <['e']>, 'param5': <[5, 6]>}");
}

// The tests below often use the result as a temporary. It lives to the end of the full expression,
// so the pointer from get() is good for that call but must not be stored.
SceneVariant parsed(const char *text)
{
    return SceneVariant(g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)));
}

TEST(SceneBridge, ListReadersCheckTheValueType)
{
    // Both readers return the number of entries or a negative code. Codes are checked before the
    // value: the -4 row holds a proper string list and still gives -1004. A missing inner 'data'
    // is an empty result, 0, while a value of another type is SCENE_WRONG_TYPE.
    struct Row {
        const char *reply;
        int strings; // readStringListReply
        int records; // readRecordListReply
    } rows[] = {
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <['a', 'b']>}>}", 2, SCENE_WRONG_TYPE},
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <[{'k': <1>}, {'k': <2>}, {'k': <3>}]>}>}",
         SCENE_WRONG_TYPE, 3},
        {"{'code': <0>, 'data': <{'code': <0>, 'data': <5>}>}", SCENE_WRONG_TYPE, SCENE_WRONG_TYPE},
        {"{'code': <0>, 'data': <{'code': <0>}>}", 0, 0},
        {"{'code': <-4>, 'data': <{'code': <0>, 'data': <['a']>}>}", -1004, -1004},
        {"{'code': <0>, 'data': <{'code': <-7>, 'data': <['a']>}>}", -1107, -1107},
    };
    for (const Row &row : rows) {
        SceneVariant reply = parsed(row.reply);
        QStringList strings;
        const int stringsResult = readStringListReply(reply.get(), strings);
        EXPECT_EQ(stringsResult, row.strings) << row.reply;
        EXPECT_EQ(strings.size(), stringsResult > 0 ? stringsResult : 0) << row.reply;
        int seen = 0;
        // The && counts a record once its 'k' has been read as an int; '++seen > 0' then merely
        // turns the count into the true that the callback returns.
        EXPECT_EQ(readRecordListReply(reply.get(), [&](GVariant *dict) {
                      int k = 0;
                      return sceneLookupInt(dict, "k", k) && ++seen > 0;
                  }),
                  row.records)
            << row.reply;
        EXPECT_EQ(seen, row.records > 0 ? row.records : 0);
    }

    QString label = QStringLiteral("kept");
    // Unlike the list readers, readStringReply answers 0 for a value of another type and leaves
    // the output alone. A result of 0 therefore does not prove that label was written.
    EXPECT_EQ(readStringReply(parsed("{'code': <0>, 'data': <{'code': <0>, 'data': <5>}>}").get(), label), 0);
    EXPECT_EQ(label, QStringLiteral("kept"));
    EXPECT_EQ(readStringReply(parsed("{'code': <0>, 'data': <{'code': <0>, 'data': <'lbl'>}>}").get(), label), 0);
    EXPECT_EQ(label, QStringLiteral("lbl"));
    QStringList before{QStringLiteral("x")};
    EXPECT_EQ(readStringListReply(nullptr, before), SCENE_NO_REPLY);
    EXPECT_EQ(before.size(), 1);
}

TEST(SceneBridge, RecordLookupsCheckTypes)
{
    SceneVariant dict = parsed("{'i': <-3>, 'u': <uint32 9>, 's': <'t'>, 'as': <['x', 'y']>}");
    int i = 0;
    uint u = 0;
    QString s;
    QStringList list;
    EXPECT_TRUE(sceneLookupInt(dict.get(), "i", i));
    EXPECT_EQ(i, -3);
    // The key exists but holds a uint32. The lookup wants the exact type and does not convert, so
    // it fails just as it would for a missing key.
    EXPECT_FALSE(sceneLookupInt(dict.get(), "u", i));
    EXPECT_TRUE(sceneLookupUint(dict.get(), "u", u));
    EXPECT_EQ(u, 9u);
    EXPECT_FALSE(sceneLookupString(dict.get(), "i", s));
    EXPECT_TRUE(sceneLookupString(dict.get(), "s", s));
    EXPECT_TRUE(sceneLookupStringList(dict.get(), "as", list));
    EXPECT_EQ(list, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_FALSE(sceneLookupStringList(dict.get(), "missing", list));
}

TEST(SceneBridge, ManagerHoldsOneBridge)
{
    // The holder is shared by the whole process. The reset() further down empties it again, so
    // that tests run later do not find this test's bridge.
    NativeSecurityManager *manager = NativeSecurityManager::instance();
    EXPECT_EQ(manager, NativeSecurityManager::instance());
    auto *fake = new FakeSecurity;
    manager->setNativeSecurity(fake);
    EXPECT_EQ(manager->nativeSecurity(), fake);
    fake->replyText = "{'code': <0>, 'data': <{'code': <0>, 'data': <['p']>}>}";
    QStringList out;
    EXPECT_EQ(readStringListReply(sceneCall(QStringLiteral("g"), nullptr, QStringLiteral("sm"), 1).get(), out), 1);
    EXPECT_EQ(fake->addon, "('sm', 1)");
    NativeSecurityScene *scene = manager->createSceneSecurity();
    EXPECT_EQ(manager->nativeSecurity(), scene);
    manager->reset();
    EXPECT_EQ(manager->nativeSecurity(), nullptr);
    // With no bridge held, sceneCall gives an empty value. The list reader turns such a null into
    // SCENE_NO_REPLY, so callers need no separate check.
    EXPECT_FALSE(sceneCall(QStringLiteral("g"), nullptr, QStringLiteral("ty"), 0));
}

TEST(SceneBridgeStartUp, VariantLibrariesStopStartUp)
{
    // The rows cover three stages of start-up: finding the entry points (the first five), the init
    // call returning null, and opening the file (the last two). The return value is -1 throughout,
    // so the log text is what tells the causes apart.
    struct Row {
        const char *library;
        const char *message;
    } rows[] = {
        {VARIANT_OMIT_INIT, "initScenePluginSymbol: dlsym symbol velmo2_scene_plugin_init not found.\n"},
        {VARIANT_OMIT_INVOCATION, "initScenePluginSymbol: dlsym symbol velmo2_scene_plugin_invocation not found.\n"},
        {VARIANT_OMIT_GET_SCENES, "initScenePluginSymbol: dlsym symbol vlemo2_scene_plugin_get_scenes not found.\n"},
        {VARIANT_OMIT_BUILD_ADDON_INFO, "initScenePluginSymbol: dlsym symbol velmo2_scene_plugin_build_addon_info not found.\n"},
        {VARIANT_OMIT_FREE, "initScenePluginSymbol: dlsym symbol velmo2_scene_plugin_free not found.\n"},
        {VARIANT_INIT_FAILS, "initNativeSecurityLib: call velmo2_scene_plugin_init error"},
        {"/nonexistent/libvelmo_scene_pluginmgr.so.0",
         "loadScenePlugin: failed to dlopen library: /nonexistent/libvelmo_scene_pluginmgr.so.0\n"},
        {"", "loadScenePlugin: failed to load velmo-scene-plugin: empty path\n"},
    };
    for (const Row &row : rows) {
        SceneTempDir temp;
        NativeSecurityScene scene;
        EXPECT_EQ(scene.initFromLibrary(row.library), -1) << row.library;
        const std::string log = temp.log();
        EXPECT_NE(log.find(std::string("E 10 [AppContext] ") ), std::string::npos) << log;
        EXPECT_NE(log.find(row.message), std::string::npos) << row.library << "\n" << log;
    }
    // The first missing entry point ends the search: nothing after it is named.
    SceneTempDir temp;
    NativeSecurityScene scene;
    EXPECT_EQ(scene.initFromLibrary(VARIANT_OMIT_INVOCATION), -1);
    const std::string log = temp.log();
    const size_t first = log.find("not found");
    EXPECT_NE(log.find("dlsym symbol velmo2_scene_plugin_invocation not found."), std::string::npos);
    EXPECT_EQ(log.find("not found", first + 1), std::string::npos) << log;
    EXPECT_NE(temp.log().find("I 10 [AppContext] loadScenePlugin: start dlopen velmo-scene-plugin from path=="),
              std::string::npos)
        << temp.log();
}

// The add-on information is built once per scene and value and handed out
// as a reference of its own each time: every pair keeps its own value, and a
// caller releasing its reference leaves the next caller's intact.
TEST(SceneBridgeStartUp, AddonInfoIsKeptPerSceneAndValue)
{
    SceneTempDir temp;
    NativeSecurityScene scene;
    ASSERT_EQ(scene.initFromLibrary(STANDIN_LIBRARY), 0) << temp.log();
    // Plays a caller that gives its reference back at once. The second round would print a freed
    // value if that unref had taken the bridge's own reference.
    auto text = [&](const char *name, int value) {
        GVariant *addon = scene.buildAddonInfo(name, value);
        if (!addon) {
            return std::string("null");
        }
        gchar *printed = g_variant_print(addon, FALSE);
        std::string result = printed;
        g_free(printed);
        g_variant_unref(addon);
        return result;
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(text("ty", 0), "{'scene': <'ty'>, 'value': <0>}");
        // This pair shares its scene with the one above and its value with the one below, so a
        // store keyed on just one of the two would answer wrongly here.
        EXPECT_EQ(text("ty", 1), "{'scene': <'ty'>, 'value': <1>}");
        EXPECT_EQ(text("sm", 1), "{'scene': <'sm'>, 'value': <1>}");
        EXPECT_EQ(text("", 1), "{'scene': <''>, 'value': <1>}");
        EXPECT_EQ(text(nullptr, 1), "{'scene': <''>, 'value': <1>}");
    }
    scene.freeNativeSecurityLib();
}

// Runs initNativeSecurityLib (the production file name) in a child with the
// given library directory on the search path; its exit status is 0 on success.
int initByNameInChild(const std::string &libraryDir, const std::string &sceneDir)
{
    const pid_t pid = fork();
    // The loader reads LD_LIBRARY_PATH when a program starts, so setting it in the running test
    // would not change where dlopen looks. The child sets it and then executes the test binary
    // again. The test it picks is disabled to keep it out of normal runs, hence the extra flag.
    if (pid == 0) {
        setenv("LD_LIBRARY_PATH", libraryDir.c_str(), 1);
        setenv("VELMO_SCENE_DIR", sceneDir.c_str(), 1);
        execl("/proc/self/exe", "velmo_scene_test", "--gtest_filter=SceneBridgeChild.DISABLED_InitByName",
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        // Reached when execl failed. _exit skips the exit handlers and stdio buffers that the
        // child copied from its parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which keeps a crash apart from the 3 of a failed
    // start-up.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SceneBridgeChild, DISABLED_InitByName)
{
    NativeSecurityScene *scene = NativeSecurityManager::instance()->createSceneSecurity();
    const int result = scene->initNativeSecurityLib();
    if (result == 0) {
        // The manager that was found answers a call.
        EXPECT_GE(scene->invokeNativeMethod("velmo_scene_plugin_pblkctl_get_policy", QStringLiteral("ty"), 0), 0);
    }
    // Failed expectations in this process are not seen by the parent, so they are folded into the
    // status: 0 needs both a good start and no failure. Leaving here keeps gtest from setting a
    // status of its own.
    _exit(result == 0 && !::testing::Test::HasFailure() ? 0 : 3);
}

TEST(SceneBridgeStartUp, ProductionNameIsFoundOnTheSearchPath)
{
    SceneTempDir temp;
    auto dirOf = [](const std::string &file) { return file.substr(0, file.rfind('/')); };
    EXPECT_EQ(initByNameInChild(dirOf(STANDIN_LIBRARY), temp.dir()), 0);
    EXPECT_EQ(initByNameInChild(dirOf(VARIANT_OMIT_GET_SCENES), temp.dir()), 3);
    EXPECT_EQ(initByNameInChild(dirOf(VARIANT_INIT_FAILS), temp.dir()), 3);
}

} // namespace
