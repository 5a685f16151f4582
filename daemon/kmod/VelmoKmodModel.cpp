/*
 * Turns each request of the kmod service into one call of a scene plug-in function and the reply
 * into an int code, plus a string or list where one is asked for. Adds and removals by a single
 * string go through sceneInvokeNative; the others use sceneCall and a reader that fits the reply.
 * Each call takes scene() and value() from the base model, which the service passes to its
 * permission check before it uses the model.
 */
#include "VelmoKmodModel.h"

#include "SceneCall.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "kmod_model", "kmod/VelmoKmodModel" };

namespace {
const char kAddByPath[] = "velmo_scene_plugin_kmodctl_add_by_path";
const char kAddByName[] = "velmo_scene_plugin_kmodctl_add_by_name";
const char kRemoveByPath[] = "velmo_scene_plugin_kmodctl_remove_by_path";
const char kRemoveByName[] = "velmo_scene_plugin_kmodctl_remove_by_name";
const char kModuleName[] = "velmo_scene_plugin_kmodctl_get_module_name_from_ko_path";
const char kGetPolicy[] = "velmo_scene_plugin_kmodctl_get_policy";
const char kExceptAdd[] = "velmo_scene_plugin_kmodctl_self_protect_exception_add";
const char kExceptRemove[] = "velmo_scene_plugin_kmodctl_self_protect_exception_remove";

// Debug line with the reply in GLib's printed form.
void logReply(const char *func, int line, const char *format, GVariant *reply)
{
    VELMO_LOG_FOR(&log_unit, VELMO_LOG_DEBUG, func, line, format, scenePrint(reply).toUtf8().constData());
}

// Shared by the add and the removal of an exception, which differ only in the function name. The
// parameters are positional: the type goes in first, then the resource.
SceneVariant exceptionCall(const char *method, int type, const QString &resource, const BaseModel &model)
{
    SceneParams params;
    params.addInt(type).addString(resource);
    return sceneCall(QString::fromLatin1(method), params.build(), model.scene(), model.value());
}
}

int VelmoKmodModel::addByPath(const QString &path)
{
    return sceneInvokeNative(QString::fromLatin1(kAddByPath), path, scene(), value());
}

int VelmoKmodModel::addByName(const QString &name)
{
    return sceneInvokeNative(QString::fromLatin1(kAddByName), name, scene(), value());
}

int VelmoKmodModel::removeByPath(const QString &path)
{
    return sceneInvokeNative(QString::fromLatin1(kRemoveByPath), path, scene(), value());
}

int VelmoKmodModel::removeByName(const QString &name)
{
    return sceneInvokeNative(QString::fromLatin1(kRemoveByName), name, scene(), value());
}

int VelmoKmodModel::getModuleNameFromPath(const QString &path, QString &name)
{
    SceneParams params;
    params.addString(path);
    // The reply stays in a local because it is used twice, by the log line and by the reader;
    // get() only lends the pointer.
    SceneVariant reply = sceneCall(QString::fromLatin1(kModuleName), params.build(), scene(), value());
    logReply(__func__, __LINE__, "after get_module_name_from_ko_path result[%s]---", reply.get());
    return readStringReply(reply.get(), name);
}

int VelmoKmodModel::getAllPolicy(QStringList &names)
{
    // The function takes no arguments, hence the null parameters.
    SceneVariant reply = sceneCall(QString::fromLatin1(kGetPolicy), nullptr, scene(), value());
    logReply(__func__, __LINE__, "get invokeNativeMethod result[%s]---", reply.get());
    const int ret = readStringListReply(reply.get(), names);
    // Negative codes pass through and everything else becomes 0, so a reader result of 3 is
    // reported as 0 while -4 stays -4.
    return ret < 0 ? ret : 0;
}

int VelmoKmodModel::addSelfProtectException(int type, const QString &resource)
{
    SceneVariant reply = exceptionCall(kExceptAdd, type, resource, *this);
    // An exception that already exists comes back as its own negative code; the service, not this
    // model, turns it into a mild result.
    return readStatusReply(reply.get());
}

int VelmoKmodModel::removeSelfProtectException(int type, const QString &resource)
{
    SceneVariant reply = exceptionCall(kExceptRemove, type, resource, *this);
    return readStatusReply(reply.get());
}
