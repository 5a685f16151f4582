/*
 * Turns each operation into one call of a plug-in function and its reply into an int or a list.
 * Plain adds and removals go straight to sceneInvokeNative, the exception and container changes
 * pack their arguments into SceneParams and read a status, and the readers send no parameters and
 * unpack a list. Each call carries scene() and value() as they stand at that moment, so the
 * service has to set the scene before it calls. Nothing read is kept: a second read asks the
 * plug-in again.
 */
#include "VelmoFileModel.h"

#include "velmo_unit_log.h"

#include <string.h>

// Static, so that the service's source file can have a log_unit of its own under the same name. It
// is passed by hand to sceneLogReply.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "file_model", "file/VelmoFileModel" };

namespace {

// The functions are addressed by these texts at run time, so the compiler cannot notice a
// misspelled one; a change here has to match the names on the plug-in's side exactly.
const char kAddByPath[] = "velmo_scene_plugin_filectl_add_by_path";
const char kAddByPkg[] = "velmo_scene_plugin_filectl_add_by_pkg";
const char kMultiAddByPath[] = "velmo_scene_plugin_filectl_multi_add_by_path";
const char kMultiAddByPkg[] = "velmo_scene_plugin_filectl_multi_add_by_pkg";
const char kRemoveByPath[] = "velmo_scene_plugin_filectl_remove_by_path";
const char kRemoveByPkg[] = "velmo_scene_plugin_filectl_remove_by_pkg";
const char kMultiRemoveByPath[] = "velmo_scene_plugin_filectl_multi_remove_by_path";
const char kMultiRemoveByPkg[] = "velmo_scene_plugin_filectl_multi_remove_by_pkg";
const char kExceptAdd[] = "velmo_scene_plugin_filectl_exception_add";
const char kExceptMultiAdd[] = "velmo_scene_plugin_filectl_exception_multi_add";
const char kExceptRemove[] = "velmo_scene_plugin_filectl_exception_remove";
const char kExceptMultiRemove[] = "velmo_scene_plugin_filectl_exception_multi_remove";
const char kExceptClear[] = "velmo_scene_plugin_filectl_exception_clear_resource_policy";
const char kSelfAdd[] = "velmo_scene_plugin_filectl_self_protect_exception_add";
const char kSelfRemove[] = "velmo_scene_plugin_filectl_self_protect_exception_remove";
const char kContainerAdd[] = "velmo_scene_plugin_filectl_add_container_policy_by_path";
const char kContainerRemove[] = "velmo_scene_plugin_filectl_remove_container_policy_by_path";
// One list holds both files and directories, while packages have their own; that is why there are
// two readers for three kinds of resource.
const char kGetPolicy[] = "velmo_scene_plugin_filectl_get_policy";
const char kGetPkgPolicy[] = "velmo_scene_plugin_filectl_get_pkg_policy";
const char kExceptGet[] = "velmo_scene_plugin_filectl_exception_get_policy";

} // namespace

// ---- value form ------------------------------------------------------------

int VelmoFileModel::addByPath(const QString &path)
{
    // The path goes out unchanged: neither its form nor its presence on the disk is tested here,
    // so the caller has to do that first.
    return sceneInvokeNative(QString::fromLatin1(kAddByPath), path, scene(), value());
}

int VelmoFileModel::addByPkg(const QString &pkg)
{
    return sceneInvokeNative(QString::fromLatin1(kAddByPkg), pkg, scene(), value());
}

// The whole list travels in one call and one int comes back for all of it, so a caller cannot
// learn from the answer which path failed.
int VelmoFileModel::multiAddByPath(const QStringList &paths)
{
    return sceneInvokeNative(QString::fromLatin1(kMultiAddByPath), paths, scene(), value());
}

int VelmoFileModel::multiAddByPkg(const QStringList &pkgs)
{
    return sceneInvokeNative(QString::fromLatin1(kMultiAddByPkg), pkgs, scene(), value());
}

int VelmoFileModel::removeByPath(const QString &path)
{
    return sceneInvokeNative(QString::fromLatin1(kRemoveByPath), path, scene(), value());
}

int VelmoFileModel::removeByPkg(const QString &pkg)
{
    return sceneInvokeNative(QString::fromLatin1(kRemoveByPkg), pkg, scene(), value());
}

int VelmoFileModel::multiRemoveByPath(const QStringList &paths)
{
    return sceneInvokeNative(QString::fromLatin1(kMultiRemoveByPath), paths, scene(), value());
}

int VelmoFileModel::multiRemoveByPkg(const QStringList &pkgs)
{
    return sceneInvokeNative(QString::fromLatin1(kMultiRemoveByPkg), pkgs, scene(), value());
}

// ---- status form -----------------------------------------------------------

int VelmoFileModel::statusCall(const char *function, SceneParams &params)
{
    // The reply stays in a local until its status has been read, because reply.get() only lends
    // the pointer. build() uses up the parameters, so each call needs a SceneParams of its own.
    SceneVariant reply = sceneCall(QString::fromLatin1(function), params.build(), scene(), value());
    return readStatusReply(reply.get());
}

// Shared by the four exception changes. The order of the fields is fixed: type and name of the
// protected resource, then type and value of the exception. The value is a string for the single
// functions and a list of strings for the multi ones, so function and exceptValue must be chosen
// together.
int VelmoFileModel::exceptCall(const char *function, int protectedType, const QString &protectResource,
                               int exceptType, GVariant *exceptValue)
{
    SceneParams params;
    params.addInt(protectedType).addString(protectResource).addInt(exceptType).addVariant(exceptValue);
    return statusCall(function, params);
}

int VelmoFileModel::addExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                    const QString &exceptResource)
{
    return exceptCall(kExceptAdd, protectedType, protectResource, exceptType, sceneStringVariant(exceptResource));
}

int VelmoFileModel::multiAddExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                         const QStringList &exceptResources)
{
    return exceptCall(kExceptMultiAdd, protectedType, protectResource, exceptType,
                      sceneStringListVariant(exceptResources));
}

int VelmoFileModel::removeExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                       const QString &exceptResource)
{
    return exceptCall(kExceptRemove, protectedType, protectResource, exceptType,
                      sceneStringVariant(exceptResource));
}

int VelmoFileModel::multiRemoveExceptPolicy(int protectedType, const QString &protectResource, int exceptType,
                                            const QStringList &exceptResources)
{
    return exceptCall(kExceptMultiRemove, protectedType, protectResource, exceptType,
                      sceneStringListVariant(exceptResources));
}

// Does the work of statusCall itself because the reply is also logged, which needs the reply
// before it is reduced to a status.
int VelmoFileModel::clearExceptPolicy(int type, const QString &resource)
{
    SceneParams params;
    params.addInt(type).addString(resource);
    SceneVariant reply = sceneCall(QString::fromLatin1(kExceptClear), params.build(), scene(), value());
    sceneLogReply(log_unit, __func__, __LINE__, kExceptClear, reply.get());
    return readStatusReply(reply.get());
}

int VelmoFileModel::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    SceneParams params;
    params.addInt(exceptType).addString(exceptResource);
    return statusCall(kSelfAdd, params);
}

int VelmoFileModel::removeSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    SceneParams params;
    params.addInt(exceptType).addString(exceptResource);
    return statusCall(kSelfRemove, params);
}

// The path comes before the type, the reverse of the self-protection calls, which send the type
// first.
int VelmoFileModel::addContainerPolicyByPath(const QString &path, int protectType)
{
    SceneParams params;
    params.addString(path).addInt(protectType);
    return statusCall(kContainerAdd, params);
}

// The path alone names the policy to remove; its protect type is not needed.
int VelmoFileModel::removeContainerPolicyByPath(const QString &path)
{
    SceneParams params;
    params.addString(path);
    return statusCall(kContainerRemove, params);
}

// ---- readers ---------------------------------------------------------------

SceneVariant VelmoFileModel::readerCall(const char *func, const char *function)
{
    // A null parameter pointer stands for a call without arguments, so nothing has to be built or
    // released.
    SceneVariant reply = sceneCall(QString::fromLatin1(function), nullptr, scene(), value());
    // `func` gives the log line the name of the reader that asked; with __func__ here, the three
    // readers would look alike. The line number is the one of this statement.
    sceneLogReply(log_unit, func, __LINE__, function, reply.get());
    return reply;
}

int VelmoFileModel::getAllPathPolicy(QStringList &paths)
{
    SceneVariant reply = readerCall(__func__, kGetPolicy);
    return readStringListReply(reply.get(), paths);
}

int VelmoFileModel::getAllPkgPolicy(QStringList &pkgs)
{
    SceneVariant reply = readerCall(__func__, kGetPkgPolicy);
    return readStringListReply(reply.get(), pkgs);
}

int VelmoFileModel::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    SceneVariant reply = readerCall(__func__, kExceptGet);
    // A failing reply or a value of another type calls no record: the
    // vector stays as it was.
    const int ret = readRecordListReply(reply.get(), [&excepts](GVariant *dict) {
        // Both fields are read into locals first, and the entry is appended only once both are
        // there, so a malformed record leaves no half-filled entry behind.
        QString protectedResource;
        if (!sceneLookupString(dict, "p_resource", protectedResource)) {
            VELMO_LOG(VELMO_LOG_ERROR, "getAllExceptPolicy", "Missing or invalid 'p_resource'");
            return false;
        }
        QStringList resources;
        if (!sceneLookupStringList(dict, "e_resource", resources)) {
            VELMO_LOG(VELMO_LOG_ERROR, "getAllExceptPolicy", "Missing or invalid 'e_resource'");
            return false;
        }
        VelmoExceptDataDbus entry;
        entry.protectedResource = protectedResource;
        entry.exceptResources = resources.toVector();
        excepts.append(entry);
        return true;
    });
    // The size is returned rather than the reader's own count, so skipped records do not count and
    // entries already in the vector do: three records with one malformed give 2 for a vector that
    // was empty.
    return ret < 0 ? ret : excepts.size();
}
