/*
 * Turns each request into one sceneCall carrying the plug-in function name and this model's
 * scene() and value(), then reduces the reply to an int.
 */
#include "VelmoKmodblModel.h"

#include "SceneCall.h"

namespace {
const char kMultiAdd[] = "velmo_scene_plugin_kmodblk_multi_add_by_name";
const char kMultiRemove[] = "velmo_scene_plugin_kmodblk_multi_remove_by_name";
const char kGetPolicy[] = "velmo_scene_plugin_kmodblk_get_policy";

// Shared by adding and removing, which differ only in the function name.
int namesCall(const char *method, const QStringList &names, const BaseModel &model)
{
    SceneParams params;
    params.addStringList(names);
    SceneVariant reply = sceneCall(QString::fromLatin1(method), params.build(), model.scene(), model.value());
    // Only the two codes count; the value is not read.
    return sceneReplyCodes(reply.get());
}
}

int VelmoKmodblModel::multiAddByName(const QStringList &names)
{
    return namesCall(kMultiAdd, names, *this);
}

int VelmoKmodblModel::multiRemoveByName(const QStringList &names)
{
    return namesCall(kMultiRemove, names, *this);
}

int VelmoKmodblModel::getAllPolicy(QStringList &names)
{
    // This request carries no parameters, hence the null in their place.
    SceneVariant reply = sceneCall(QString::fromLatin1(kGetPolicy), nullptr, scene(), value());
    return readStringListReply(reply.get(), names);
}
