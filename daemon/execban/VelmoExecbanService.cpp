/*
 * Guards a list of banned programs of which it keeps no copy: lookups ask the plug-in again
 * through the model. A change passes the permission step and the path test, then looks the path
 * up, and only then writes, so repeats and absences are answered without a write. The two reading
 * methods run the permission step as well but ignore its result.
 */
#include "VelmoExecbanService.h"

#include "CallerContext.h"
#include "VelmoExecbanAdaptor.h"
#include "VelmoSystemUtils.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "execban", "execban/VelmoExecbanService" };

VelmoExecbanService::VelmoExecbanService(QObject *parent)
    : BaseService(parent)
{
    // The service is the adaptor's parent and deletes it, so no pointer is kept.
    new VelmoExecbanAdaptor(this);
}

VelmoExecbanService::~VelmoExecbanService() = default;

int VelmoExecbanService::checkChange(const char *func, CallerContext &caller, const QString &file)
{
    const int permission = checkPermission(caller, true, true, &m_model);
    if (permission != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", permission);
        return permission;
    }
    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    return 0;
}

int VelmoExecbanService::addPolicyByFile(const QString &file)
{
    CallerContext caller;
    const int checked = checkChange(__func__, caller, file);
    if (checked != 0)
        return checked;
    const QByteArray raw = file.toUtf8();
    if (checkFileInPolicy(file) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]已存在程序执行列表中, 无需重复添加!", raw.constData());
        return 1;
    }
    const int ret = m_model.addByPath(file);
    if (ret == 0)
        return 0;
    // The plug-in's own code goes only to the log; the caller gets -1 here and -2 from a failed
    // delete.
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "add execban failed, path: %s, ret: %d", raw.constData(), ret);
    return -1;
}

int VelmoExecbanService::delPolicyByFile(const QString &file)
{
    CallerContext caller;
    const int checked = checkChange(__func__, caller, file);
    if (checked != 0)
        return checked;
    const QByteArray raw = file.toUtf8();
    // An unreadable list counts as empty here too: delete then answers 2 without calling the
    // plug-in, while add goes on to its write.
    if (checkFileInPolicy(file) == 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "文件[%s]不在程序执行列表中, 无需删除!", raw.constData());
        return 2;
    }
    const int ret = m_model.removeByPath(file);
    if (ret == 0)
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "del execban failed, path: %s, ret: %d", raw.constData(), ret);
    return -2;
}

int VelmoExecbanService::checkFileInPolicy(const QString &file)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);
    // A list that cannot be read counts as empty: the ban list fails open.
    QStringList files;
    (void)m_model.getAllPolicy(files);
    // Whole strings are compared, with no path clean-up: a listed /opt/a is not found as /opt/A or
    // /opt//a.
    return files.contains(file, Qt::CaseSensitive) ? 1 : 0;
}

int VelmoExecbanService::getAllPolicy(QStringList &files)
{
    CallerContext caller;
    (void)checkPermission(caller, false, false, &m_model);
    files.clear();
    const int ret = m_model.getAllPolicy(files);
    // Zero is not a failure: a reply without a value leaves the cleared list empty.
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "model getAllPolicy error: %d", ret);
        return -4;
    }
    return fitReply(__func__, files.size(), files, -4);
}
