/*
 * Names the three plug-in functions behind the ban list and calls them with the scene and value
 * inherited from BaseModel.
 */
#include "VelmoExecbanModel.h"

#include "SceneCall.h"

namespace {
const char kAddByPath[] = "velmo_scene_plugin_pblkctl_add_by_path";
const char kRemoveByPath[] = "velmo_scene_plugin_pblkctl_remove_by_path";
const char kGetPolicy[] = "velmo_scene_plugin_pblkctl_get_policy";
}

int VelmoExecbanModel::addByPath(const QString &path)
{
    return sceneInvokeNative(QString::fromLatin1(kAddByPath), path, scene(), value());
}

int VelmoExecbanModel::removeByPath(const QString &path)
{
    return sceneInvokeNative(QString::fromLatin1(kRemoveByPath), path, scene(), value());
}

int VelmoExecbanModel::getAllPolicy(QStringList &paths)
{
    // Kept in a local so that the pointer from get() stays valid while the list is read.
    SceneVariant reply = sceneCall(QString::fromLatin1(kGetPolicy), nullptr, scene(), value());
    return readStringListReply(reply.get(), paths);
}
