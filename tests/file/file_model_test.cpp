// The file-control model in-process, on the scene plug-in manager stand-in
// in a temporary directory: what the service never asks for over the bus
// (an empty batch, lists that already hold entries, no bridge at all).

#include "NativeSecurityManager.h"
#include "SceneStandin.h"
#include "SceneTestSupport.h"
#include "VelmoFileModel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace {

// Function names of the plug-in start with this text; the tests add the short name both to script
// answers and to compare journal lines.
const std::string P = "velmo_scene_plugin_filectl_";

class FileModel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new SceneTempDir;
        // One bridge serves the whole suite, so a test that takes it away has to put it back.
        installBridge();
    }
    // The stand-in as the process-wide bridge that the model asks for.
    static void installBridge() { NativeSecurityManager::instance()->setNativeSecurity(loadStandin().release()); }
    static void TearDownTestSuite()
    {
        NativeSecurityManager::instance()->reset();
        delete s_dir;
    }
    void SetUp() override
    {
        // Faults and journal live outside the fixture object, so each test begins by emptying the
        // faults and starting the journal.
        scene_standin::clearFaults();
        scene_standin::startJournal();
    }
    void TearDown() override
    {
        scene_standin::clearFaults();
        scene_standin::stopJournal();
    }

    static SceneTempDir *s_dir;
    VelmoFileModel model;
};

SceneTempDir *FileModel::s_dir = nullptr;

TEST_F(FileModel, EmptyBatchStillCallsThePlugin)
{
    // The scene name set here comes back in the last journal column, in the 'scene' entry.
    model.setScene(QStringLiteral("sm"));
    EXPECT_EQ(model.multiAddByPath({}), 0);
    ASSERT_EQ(scene_standin::journal().size(), 1u);
    EXPECT_EQ(scene_standin::journal()[0],
              P + "multi_add_by_path\t{'param1': <@as []>}\t{'scene': <'sm'>, 'value': <0>}");
}

TEST_F(FileModel, ReadersAppendAndCountWhatTheListHeld)
{
    scene_standin::addDataReply(P + "get_policy", "['/f', '/d/*']");
    QStringList paths{"/before"};
    // The answer is the length of the list after appending: one entry held before plus two from
    // the reply makes 3.
    EXPECT_EQ(model.getAllPathPolicy(paths), 3);
    EXPECT_EQ(paths, (QStringList{"/before", "/f", "/d/*"}));

    scene_standin::clearFaults();
    scene_standin::addFault(P + "get_pkg_policy", "data 5");
    QStringList pkgs{"kept"};
    // An integer where a string array is expected is an error, and the caller's list must come out
    // as it went in.
    EXPECT_EQ(model.getAllPkgPolicy(pkgs), SCENE_WRONG_TYPE);
    EXPECT_EQ(pkgs, QStringList{"kept"});

    scene_standin::clearFaults();
    scene_standin::addDataReply(P + "exception_get_policy", "[{'p_resource': <'/p'>, 'e_resource': <@as []>}]");
    VelmoExceptDataDbusVec excepts(1);
    // The vector starts with one default entry, so one parsed record gives 2 and lands at index 1.
    // Its empty exception array is valid and does not drop the record.
    EXPECT_EQ(model.getAllExceptPolicy(excepts), 2);
    ASSERT_EQ(excepts.size(), 2);
    EXPECT_EQ(excepts[1].protectedResource, QStringLiteral("/p"));
    EXPECT_TRUE(excepts[1].exceptResources.isEmpty());

    scene_standin::clearFaults();
    scene_standin::addDataReply(P + "exception_get_policy", "['/p']");
    // Strings in place of dictionaries fail the whole read; the two entries from the read before
    // stay.
    EXPECT_EQ(model.getAllExceptPolicy(excepts), SCENE_WRONG_TYPE);
    EXPECT_EQ(excepts.size(), 2);
}

TEST_F(FileModel, StatusAndValueForms)
{
    // {"code": 0, "data": {"code": 0, "data": 5}}: the value form passes 5 on,
    // the status form 0; inner -2 is -1102, outer -7 -1007.
    scene_standin::addDataReply(P + "multi_add_by_path", "5");
    scene_standin::addDataReply(P + "exception_add", "5");
    scene_standin::addFault(P + "self_protect_exception_add", "inner -2");
    scene_standin::addFault(P + "add_container_policy_by_path", "outer -7");
    EXPECT_EQ(model.multiAddByPath({"/x"}), 5);
    EXPECT_EQ(model.addExceptPolicy(1, "/p", 1, "/e"), 0);
    EXPECT_EQ(model.addSelfProtectExceptPolicy(1, "/e"), -1102);
    EXPECT_EQ(model.addContainerPolicyByPath("/c", 1), -1007);
}

TEST_F(FileModel, NoBridgeIsAFailure)
{
    // With the bridge gone, adding, clearing and reading have to give the same code, not crash or
    // report an empty list.
    NativeSecurityManager::instance()->reset();
    QStringList paths;
    EXPECT_EQ(model.addByPath("/x"), SCENE_NO_REPLY);
    EXPECT_EQ(model.clearExceptPolicy(1, "/x"), SCENE_NO_REPLY);
    EXPECT_EQ(model.getAllPathPolicy(paths), SCENE_NO_REPLY);
    installBridge();
    // The same model object works again once a bridge is back, so the earlier failure does not
    // stick to it.
    EXPECT_EQ(model.addByPath("/x"), 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
