/*
 * Guards kernel modules against unloading and manages the exceptions to the module
 * self-protection. A changing slot checks permission first, then its arguments, then, for
 * policies, whether the module is already listed, and only then makes the plug-in call through
 * m_model. The protection list is kept by module name, so file paths are translated to a name
 * before they are looked up. Nothing is cached: each check fetches the list again. Results are 0
 * for done, 1 or 2 for nothing to do, and negative codes for refusals and failures.
 */
#include "VelmoKmodService.h"

#include "CallerContext.h"
#include "SceneCall.h"
#include "VelmoKmodAdaptor.h"
#include "VelmoSystemUtils.h"
#include "velmo_core.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "kmod", "kmod/VelmoKmodService" };

VelmoKmodService::VelmoKmodService(QObject *parent)
    : BaseService(parent)
{
    // The adaptor is a QObject child and is deleted with the service; the model is given no
    // parent, so the destructor deletes it.
    new VelmoKmodAdaptor(this);
    m_model = new VelmoKmodModel();
}

VelmoKmodService::~VelmoKmodService()
{
    delete m_model;
}

// Used by every changing slot, with both flags true where the reading slots pass false. A nonzero
// result must be returned by the slot at once, as it is the code the client receives. The func
// argument makes the log name the slot.
int VelmoKmodService::permitChange(const char *func, CallerContext &caller)
{
    const int permission = checkPermission(caller, true, true, m_model);
    if (permission != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", permission);
    return permission;
}

// Returns 0 when added, 1 when already listed, -101 for a path that is not absolute, -1 when the
// plug-in fails, or the permission code.
int VelmoKmodService::addPolicyByFile(const QString &file)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    // Keeps the UTF-8 bytes alive for the constData() pointers in the log calls below.
    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // Only a check of exactly 1 stops the add: an unknown state goes on.
    if (checkFileInPolicy(file) == 1) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]已添加内核模块防卸载, 无需重复添加!", raw.constData());
        return 1;
    }
    // The plug-in gets the path itself, not the module name found during the check. Its exact
    // failure code reaches only the log; the client sees -1.
    const int ret = m_model->addByPath(file);
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "add kmod failed, file=%s, ret=%d", raw.constData(), ret);
    return -1;
}

// Works like the add by file but without a path test, since a module name has no form to verify
// here.
int VelmoKmodService::addPolicyByName(const QString &name)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    const QByteArray raw = name.toUtf8();
    // A list that cannot be read gives -4, which is not 1, so the add is still tried.
    if (checkNameInPolicy(name) == 1) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "模块[%s]已添加内核模块防卸载, 无需重复添加!", raw.constData());
        return 1;
    }
    const int ret = m_model->addByName(name);
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "add kmod failed, name=%s, ret=%d", raw.constData(), ret);
    return -1;
}

// Returns 0 when removed, 2 when not listed, -104 when the file does not exist, -2 when the
// plug-in fails, or the permission code.
int VelmoKmodService::delPolicyByFile(const QString &file)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    const QByteArray raw = file.toUtf8();
    // The file must exist even though the list holds names; a module whose file is gone can still
    // be removed by name.
    if (path_is_exist(raw.constData()) == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]不存在", raw.constData());
        return -104;
    }
    // Only a check of exactly 0 stops the removal.
    if (checkFileInPolicy(file) == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]未添加内核模块防卸载, 无需删除!", raw.constData());
        return 2;
    }
    const int ret = m_model->removeByPath(file);
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "del kmod failed, file=%s, ret=%d", raw.constData(), ret);
    return -2;
}

int VelmoKmodService::delPolicyByName(const QString &name)
{
    CallerContext caller;
    const int permission = permitChange(__func__, caller);
    if (permission != 0)
        return permission;
    const QByteArray raw = name.toUtf8();
    // As in the removal by file, -4 from an unreadable list does not stop the call; only a
    // definite 0 does.
    if (checkNameInPolicy(name) == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "模块[%s]未添加内核模块防卸载, 无需删除!", raw.constData());
        return 2;
    }
    const int ret = m_model->removeByName(name);
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "del kmod failed, name=%s, ret=%d", raw.constData(), ret);
    return -2;
}

// Asks the plug-in for the module name of the file and looks that up. If it answers "foo" for a
// path, the result is that of checkNameInPolicy("foo"): 1 listed, 0 not listed, -4 unknown.
int VelmoKmodService::checkFileInPolicy(const QString &file)
{
    // The result is dropped on purpose of the reading slots: they do not refuse a caller. The
    // changing slots call this method too, so the check runs again there with a fresh context.
    CallerContext caller;
    (void)checkPermission(caller, false, false, m_model);
    QString name;
    if (m_model->getModuleNameFromPath(file, name) < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get kmod name by kmod file failed, path: %s", file.toUtf8().constData());
        return -4;
    }
    return checkNameInPolicy(name);
}

int VelmoKmodService::checkNameInPolicy(const QString &name)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, m_model);
    // Starts empty because the model appends to the list it is given.
    QStringList names;
    const int ret = m_model->getAllPolicy(names);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all policy error, ret=%d", ret);
        return -4;
    }
    // The whole name must match, including case: "Foo" is not found when the list holds "foo".
    return names.contains(name, Qt::CaseSensitive) ? 1 : 0;
}

int VelmoKmodService::getAllPolicy(QStringList &names)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, m_model);
    // The model appends, so anything the caller left in the list would otherwise be returned as
    // protected.
    names.clear();
    const int ret = m_model->getAllPolicy(names);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get all policy error, ret=%d", ret);
        return -4;
    }
    return fitReply(__func__, 0, names, -4);
}

// Common entry step of both exception slots: permission, then type, then path. Returns 0 to go on,
// otherwise the code the slot must return.
int VelmoKmodService::checkExceptArgs(const char *func, CallerContext &caller, int exceptType,
                                      const QString &resource)
{
    const int permission = permitChange(func, caller);
    if (permission != 0)
        return permission;
    // Directories would fail the next test with the same -801; this branch gives them their own
    // log message.
    if (exceptType == RESOURCE_DIR) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "invalid except resource type, dir are not supported for now");
        return -801;
    }
    if (exceptType != RESOURCE_FILE && exceptType != RESOURCE_PACKAGE) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "invalid except resource type, type=%d", exceptType);
        return -801;
    }
    const QByteArray raw = resource.toUtf8();
    // Only files need an absolute path; a package resource passes as it came.
    if (exceptType == RESOURCE_FILE && !VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "file [%s] is not absolute path", raw.constData());
        return -101;
    }
    return 0;
}

// Does no lookup beforehand, unlike the policy adds: the plug-in itself reports a duplicate.
int VelmoKmodService::addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    CallerContext caller;
    const int checked = checkExceptArgs(__func__, caller, exceptType, exceptResource);
    if (checked != 0)
        return checked;
    const QByteArray raw = exceptResource.toUtf8();
    const int ret = m_model->addSelfProtectException(exceptType, exceptResource);
    // Has to come before the general failure branch, or a duplicate would be logged as an error
    // and returned as -1 instead of 1.
    if (ret == SCENE_ALREADY_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "except Resource [%s] already add self protect", raw.constData());
        return 1;
    }
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "add self protect Except policy error, except resource [%s], ret=%d", raw.constData(), ret);
    return -1;
}

// Mirrors the add, with 2 for an exception that was not there. A plug-in failure is -1 here, while
// the policy removals return -2.
int VelmoKmodService::delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource)
{
    CallerContext caller;
    const int checked = checkExceptArgs(__func__, caller, exceptType, exceptResource);
    if (checked != 0)
        return checked;
    const QByteArray raw = exceptResource.toUtf8();
    const int ret = m_model->removeSelfProtectException(exceptType, exceptResource);
    if (ret == SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "except Resource [%s] not add self protect", raw.constData());
        return 2;
    }
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "del self protect Except policy error, except resource [%s], ret=%d", raw.constData(), ret);
    return -1;
}
