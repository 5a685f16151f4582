/*
 * Guards changes to network policies, sends container policy files to the model, and builds the
 * records that describe a program's or a package's policy. A container call runs in a fixed order:
 * permission, absolute path, scene, then the model's add or remove, and the first step that fails
 * ends it. The two public container methods differ only in the flag they pass on, which also
 * selects the failure code. The model lives as long as the service, and the two store paths set
 * here decide which files the policy readers and writers open.
 */
#include "VelmoNetService.h"

#include "CallerContext.h"
#include "VelmoNetAdaptor.h"
#include "velmo_unit_log.h"
#include "VelmoSystemUtils.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "net", "net/VelmoNetService" };

const char VelmoNetService::kFileStorePath[] = "/etc/velmo/netctl/netctl.xml";
const char VelmoNetService::kPkgStorePath[] = "/etc/velmo/netctl/netctl_pkg.xml";

VelmoNetService::VelmoNetService(QObject *parent)
    : BaseService(parent),
      m_fileStore(QString::fromLatin1(kFileStorePath)),
      m_pkgStore(QString::fromLatin1(kPkgStorePath))
{
    new VelmoNetAdaptor(this);
    // The model is given no parent object, so the destructor has to delete it.
    m_model = new VelmoNetModel();
}

VelmoNetService::~VelmoNetService()
{
    delete m_model;
}

void VelmoNetService::setStorePaths(const QString &fileStore, const QString &pkgStore)
{
    m_fileStore = fileStore;
    m_pkgStore = pkgStore;
}

int VelmoNetService::permitChange(const char *func, CallerContext &caller)
{
    const int ret = checkPermission(caller, true, false, m_model);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

int VelmoNetService::checkPath(const char *func, const QString &file)
{
    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    return 0;
}

int VelmoNetService::checkStatus(const char *func, int status)
{
    // Status 0 must not pass: updateEntry reads a type of 0 as "keep the stored one". So 1, 2 and
    // 3 are accepted, while 0 and 4 give -801.
    if (status < 1 || status > 3) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "The type (%d) is a wrong operation type\n", status);
        return -801;
    }
    return 0;
}

// ---- container policies ---------------------------------------------------------

int VelmoNetService::containerCall(const char *func, const QString &file, bool add)
{
    CallerContext caller;
    const int ret = permitChange(func, caller);
    if (ret != 0)
        return ret;
    const QByteArray raw = file.toUtf8();
    if (!VelmoSystemUtils::isAbsolutePath(raw.toStdString())) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "文件路径[%s]不是绝对路径!", raw.constData());
        return -101;
    }
    // The scene is set after both checks, so a refused call leaves the model's scene as it was,
    // and before the add or remove that follows.
    m_model->setScene(QStringLiteral("velmo_container"));
    const int result = add ? m_model->addContainerPolicyByPath(file) : m_model->removeContainerPolicyByPath(file);
    if (result < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, add ? "add container policy by file [%s] failed, ret=%d"
                            : "del container policy by file [%s] failed, ret=%d",
                  raw.constData(), result);
        // The model's own code goes to the log only. If it answers -7, an add returns -1 and a
        // removal -2; zero and positive answers both become 0.
        return add ? -1 : -2;
    }
    return 0;
}

int VelmoNetService::addContainerPolicyByFile(const QString &file)
{
    return containerCall(__func__, file, true);
}

int VelmoNetService::delContainerPolicyByFile(const QString &file)
{
    return containerCall(__func__, file, false);
}

// ---- records of the changing methods ------------------------------------------------

VelmoNetFileDbus VelmoNetService::newFilePolicy(const QString &path, int status)
{
    // The icon and desktop texts stay empty, and updateEntry would take that as "leave the stored
    // texts alone".
    VelmoNetFileDbus rec;
    rec.path = path;
    rec.server_type = 2;
    rec.type = status;
    return rec;
}

VelmoNetPkgDbus VelmoNetService::newPkgPolicy(const QString &pkg, int status)
{
    VelmoPackageQuery packages;
    return newPkgPolicy(pkg, status, packages);
}

// The caller owns the query object, so a list of packages can share one; the two-argument overload
// makes one for a single package.
VelmoNetPkgDbus VelmoNetService::newPkgPolicy(const QString &pkg, int status, VelmoPackageQuery &packages)
{
    const std::string name = pkg.toStdString();
    VelmoNetPkgDbus rec;
    rec.pkg = pkg;
    rec.ico = QString::fromStdString(packages.getAppIconByPkg(name));
    rec.desktop = QString::fromStdString(packages.getDesktopFileByPkg(name));
    rec.server_type = 2;
    rec.type = status;
    return rec;
}
