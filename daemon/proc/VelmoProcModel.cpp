/*
 * Packs the arguments of each protection-list and exception call into one parameter value, sends
 * it to the scene plug-in and turns the reply into a status or a list. The writers all go through
 * write(), which adds the model's scene() and value() and reduces the reply to a status code, so
 * they differ only in function name and argument order. The three readers call sceneCall()
 * themselves; the two that read records gather them in a local list and hand it over only when
 * reading gave no negative code.
 */
#include "VelmoProcModel.h"

#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "proc_model", "proc/VelmoProcModel" };

namespace {

// Each name is one literal joined at compile time from this prefix and a suffix, so a text search
// for a whole function name finds nothing here; search for the suffix instead.
#define TASKCTL "velmo_scene_plugin_taskctl_"
const char kAddByPath[] = TASKCTL "add_by_path";
const char kMultiAddByPath[] = TASKCTL "multi_add_by_path";
const char kAddByPid[] = TASKCTL "add_by_pid";
const char kMultiAddByPid[] = TASKCTL "multi_add_by_pid";
const char kRemoveByPath[] = TASKCTL "remove_by_path";
// The plug-in's own name: no "by", unlike its sisters.
const char kMultiRemovePath[] = TASKCTL "multi_remove_path";
const char kRemoveByPid[] = TASKCTL "remove_by_pid";
const char kMultiRemoveByPid[] = TASKCTL "multi_remove_by_pid";
const char kClear[] = TASKCTL "exception_clear_resource_policy";
const char kClearByPid[] = TASKCTL "exception_clear_resource_policy_by_pid";
const char kExcAdd[] = TASKCTL "exception_add";
const char kExcMultiAdd[] = TASKCTL "exception_multi_add";
const char kExcAddByPid[] = TASKCTL "exception_add_by_pid";
const char kExcMultiAddByPid[] = TASKCTL "exception_multi_add_by_pid";
const char kExcRemove[] = TASKCTL "exception_remove";
const char kExcMultiRemove[] = TASKCTL "exception_multi_remove";
const char kExcRemoveByPid[] = TASKCTL "exception_remove_by_pid";
const char kExcMultiRemoveByPid[] = TASKCTL "exception_multi_remove_by_pid";
const char kSelfAdd[] = TASKCTL "self_protect_exception_add";
const char kSelfRemove[] = TASKCTL "self_protect_exception_remove";
const char kByType[] = TASKCTL "get_policy_by_type";
const char kAll[] = TASKCTL "get_all_policy";
const char kExcAll[] = TASKCTL "exception_get_policy";
#undef TASKCTL

// Takes the builder by reference so that the result of a chain of add calls can be built in the
// same expression. The order of the chain is the order of the arguments, and the compiler cannot
// notice two ints that changed places.
GVariant *params(SceneParams &builder)
{
    return builder.build();
}

} // namespace

int VelmoProcModel::write(const char *function, GVariant *dict, bool logReply)
{
    // scene() and value() are read anew for each call, so they have to be right before a writer
    // runs. The reply stays in its holder until the status has been taken from it.
    SceneVariant reply = sceneCall(QString::fromLatin1(function), dict, scene(), value());
    // The reply is printed to text only on request; addExceptPolicy is the one writer that asks
    // for it.
    if (logReply)
        VELMO_LOG(VELMO_LOG_DEBUG, __func__, "set %s result[%s]---", function, qUtf8Printable(scenePrint(reply.get())));
    return readStatusReply(reply.get());
}

int VelmoProcModel::addPolicy(const QString &path, int procType)
{
    SceneParams p;
    return write(kAddByPath, params(p.addInt(procType).addString(path)));
}

int VelmoProcModel::addMultiPolicy(const QStringList &paths, int procType)
{
    SceneParams p;
    return write(kMultiAddByPath, params(p.addInt(procType).addStringList(paths)));
}

int VelmoProcModel::addPolicyByPid(int pid, int procType)
{
    SceneParams p;
    return write(kAddByPid, params(p.addInt(procType).addInt(pid)));
}

int VelmoProcModel::addMultiPolicyByPid(const QVector<int> &pids, int procType)
{
    SceneParams p;
    return write(kMultiAddByPid, params(p.addInt(procType).addIntList(pids)));
}

int VelmoProcModel::delPolicy(const QString &path)
{
    SceneParams p;
    return write(kRemoveByPath, params(p.addString(path)));
}

int VelmoProcModel::delMultiPolicy(const QStringList &paths)
{
    SceneParams p;
    return write(kMultiRemovePath, params(p.addStringList(paths)));
}

int VelmoProcModel::delPolicyByPid(int pid)
{
    SceneParams p;
    return write(kRemoveByPid, params(p.addInt(pid)));
}

int VelmoProcModel::delMultiPolicyByPid(const QVector<int> &pids)
{
    SceneParams p;
    return write(kMultiRemoveByPid, params(p.addIntList(pids)));
}

int VelmoProcModel::clearExceptPolicy(const QString &path)
{
    SceneParams p;
    return write(kClear, params(p.addString(path)));
}

int VelmoProcModel::clearExceptPolicyByPid(int pid)
{
    SceneParams p;
    return write(kClearByPid, params(p.addInt(pid)));
}

// The two ints stand on either side of the path: protected type, path, exception type, resource.
// Swapping them would still compile and send a call of the same shape.
int VelmoProcModel::addExceptPolicy(int protectType, const QString &path, int exceptType,
                                    const QString &exceptResource)
{
    SceneParams p;
    return write(kExcAdd, params(p.addInt(protectType).addString(path).addInt(exceptType).addString(exceptResource)),
                 true);
}

int VelmoProcModel::addMultiExceptPolicy(int protectType, const QString &path, int exceptType,
                                         const QStringList &exceptResources)
{
    SceneParams p;
    return write(kExcMultiAdd,
                 params(p.addInt(protectType).addString(path).addInt(exceptType).addStringList(exceptResources)));
}

// The pid form carries no protected type and starts with the pid, so its chain cannot be copied
// from the path form without shifting every argument.
int VelmoProcModel::addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    SceneParams p;
    return write(kExcAddByPid, params(p.addInt(pid).addInt(exceptType).addString(exceptResource)));
}

int VelmoProcModel::addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    SceneParams p;
    return write(kExcMultiAddByPid, params(p.addInt(pid).addInt(exceptType).addStringList(exceptResources)));
}

int VelmoProcModel::delExceptPolicy(int protectType, const QString &path, int exceptType,
                                    const QString &exceptResource)
{
    SceneParams p;
    return write(kExcRemove,
                 params(p.addInt(protectType).addString(path).addInt(exceptType).addString(exceptResource)));
}

int VelmoProcModel::delMultiExceptPolicy(int protectType, const QString &path, int exceptType,
                                         const QStringList &exceptResources)
{
    SceneParams p;
    return write(kExcMultiRemove,
                 params(p.addInt(protectType).addString(path).addInt(exceptType).addStringList(exceptResources)));
}

int VelmoProcModel::delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource)
{
    SceneParams p;
    return write(kExcRemoveByPid, params(p.addInt(pid).addInt(exceptType).addString(exceptResource)));
}

int VelmoProcModel::delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources)
{
    SceneParams p;
    return write(kExcMultiRemoveByPid, params(p.addInt(pid).addInt(exceptType).addStringList(exceptResources)));
}

// No protected program is named in this pair, just the kind of exception and its resource.
int VelmoProcModel::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    SceneParams p;
    return write(kSelfAdd, params(p.addInt(exceptType).addString(exceptResource)));
}

int VelmoProcModel::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    SceneParams p;
    return write(kSelfRemove, params(p.addInt(exceptType).addString(exceptResource)));
}

int VelmoProcModel::getPolicyByType(int procType, QStringList &paths)
{
    SceneParams p;
    SceneVariant reply = sceneCall(QString::fromLatin1(kByType), params(p.addInt(procType)), scene(), value());
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "%s result[%s]---", kByType, qUtf8Printable(scenePrint(reply.get())));
    // The caller's list goes straight to the reply reader, and the reader's answer is returned as
    // it is.
    return readStringListReply(reply.get(), paths);
}

int VelmoProcModel::getAllPolicy(VelmoProcDataDbusVec &policies)
{
    SceneVariant reply = sceneCall(QString::fromLatin1(kAll), nullptr, scene(), value());
    // Records are gathered here first, so a reply that fails halfway leaves the caller's list as
    // it was.
    VelmoProcDataDbusVec read;
    const int ret = readRecordListReply(reply.get(), [&read](GVariant *dict) {
        VelmoProcDataDbus entry;
        if (!sceneLookupString(dict, "task_path", entry.path)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Missing or invalid 'task_path'");
            return false;
        }
        if (!sceneLookupInt(dict, "task_type", entry.procType)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Missing or invalid 'task_type'");
            return false;
        }
        // Reached only with both fields present; a record lacking its path or its type is never
        // appended.
        read.append(entry);
        return true;
    });
    if (ret < 0)
        return ret;
    // Appends instead of replacing, and the answer is the size of the whole list: a caller that
    // passes 2 entries and gets 3 more is told 5, not 3.
    policies += read;
    return policies.size();
}

int VelmoProcModel::getAllExceptPolicy(VelmoExceptDataDbusVec &excepts)
{
    SceneVariant reply = sceneCall(QString::fromLatin1(kExcAll), nullptr, scene(), value());
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "get %s result[%s]---", kExcAll, qUtf8Printable(scenePrint(reply.get())));
    VelmoExceptDataDbusVec read;
    const int ret = readRecordListReply(reply.get(), [&read](GVariant *dict) {
        VelmoExceptDataDbus entry;
        if (!sceneLookupString(dict, "p_resource", entry.protectedResource)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Missing or invalid 'p_resource'");
            return false;
        }
        QStringList resources;
        if (!sceneLookupStringList(dict, "e_resource", resources)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Missing or invalid 'e_resource'");
            return false;
        }
        // One record holds a program and all exceptions listed with it. The lookup fills a
        // QStringList, while the D-Bus type holds a vector, hence the conversion.
        entry.exceptResources = resources.toVector();
        read.append(entry);
        return true;
    });
    if (ret < 0)
        return ret;
    // The same hand-over as in getAllPolicy: nothing reaches the caller on a negative code, and
    // earlier entries count in the answer.
    excepts += read;
    return excepts.size();
}
