/*
 * Turns each net policy operation into one call of a scene plug-in function. The public methods
 * only pair a function name with one of three private helpers, for a single string, a list or a
 * container path. The helpers take the scene and its value from the base class and return the
 * mapped result, which the service then judges.
 */
#include "VelmoNetModel.h"

#include "SceneCall.h"

namespace {
// These names are resolved at run time, so they must match the plug-in's functions letter for
// letter.
const char kAddByPath[] = "velmo_scene_plugin_netctl_add_by_path";
const char kAddByPackage[] = "velmo_scene_plugin_netctl_add_by_package";
const char kRemoveByPath[] = "velmo_scene_plugin_netctl_remove_by_path";
const char kRemoveByPackage[] = "velmo_scene_plugin_netctl_remove_by_package";
const char kMultiAddByPath[] = "velmo_scene_plugin_netctl_multi_add_by_path";
const char kMultiRemoveByPath[] = "velmo_scene_plugin_netctl_multi_remove_by_path";
const char kMultiAddByPackage[] = "velmo_scene_plugin_netctl_multi_add_by_package";
const char kMultiRemoveByPackage[] = "velmo_scene_plugin_netctl_multi_remove_by_package";
const char kAddContainer[] = "velmo_scene_plugin_netctl_add_container_policy_by_path";
const char kRemoveContainer[] = "velmo_scene_plugin_netctl_remove_container_policy_by_path";
}

int VelmoNetModel::callOne(const char *method, const QString &param)
{
    return sceneInvokeNative(QString::fromLatin1(method), param, scene(), value());
}

// Same call as callOne, but the whole list goes over as one parameter, so a batch costs one
// plug-in call.
int VelmoNetModel::callList(const char *method, const QStringList &param)
{
    return sceneInvokeNative(QString::fromLatin1(method), param, scene(), value());
}

// The container functions take a parameter set built by hand, and their reply is read as a status
// instead of an integer value.
int VelmoNetModel::callContainer(const char *method, const QString &path)
{
    SceneParams params;
    params.addString(path);
    // The reply object owns what get() hands out, so it has to live until the status is read.
    SceneVariant reply = sceneCall(QString::fromLatin1(method), params.build(), scene(), value());
    return readStatusReply(reply.get());
}

int VelmoNetModel::addByPath(const QString &path) { return callOne(kAddByPath, path); }
int VelmoNetModel::addByPackage(const QString &pkg) { return callOne(kAddByPackage, pkg); }
int VelmoNetModel::removeByPath(const QString &path) { return callOne(kRemoveByPath, path); }
int VelmoNetModel::removeByPackage(const QString &pkg) { return callOne(kRemoveByPackage, pkg); }
int VelmoNetModel::multiAddByPath(const QStringList &paths) { return callList(kMultiAddByPath, paths); }
int VelmoNetModel::multiRemoveByPath(const QStringList &paths) { return callList(kMultiRemoveByPath, paths); }
int VelmoNetModel::multiAddByPackage(const QStringList &pkgs) { return callList(kMultiAddByPackage, pkgs); }
int VelmoNetModel::multiRemoveByPackage(const QStringList &pkgs) { return callList(kMultiRemoveByPackage, pkgs); }
int VelmoNetModel::addContainerPolicyByPath(const QString &path) { return callContainer(kAddContainer, path); }
int VelmoNetModel::removeContainerPolicyByPath(const QString &path) { return callContainer(kRemoveContainer, path); }
