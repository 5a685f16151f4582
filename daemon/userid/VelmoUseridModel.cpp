/*
 * Reads one user type's policy paths through a scene plug-in call.
 */
#include "VelmoUseridModel.h"

#include "SceneCall.h"

int VelmoUseridModel::getUserPolicy(int userType, QStringList &paths)
{
    SceneParams params;
    params.addInt(userType);
    SceneVariant reply = sceneCall(QStringLiteral("velmo_scene_plugin_admctl_get_user_policy"), params.build(),
                                   scene(), value());
    // The list may already hold entries: 2 before and 5 after answers 3.
    const int before = paths.size();
    const int ret = readStringListReply(reply.get(), paths);
    return ret < 0 ? ret : paths.size() - before;
}
