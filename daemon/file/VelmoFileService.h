#ifndef VELMO_FILE_SERVICE_H
#define VELMO_FILE_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoFileModel.h"

#include <QString>
#include <QStringList>

struct CallerContext;
struct FileResourceKind;

// The file service: "com.tarun.velmo.file" at "/file". It manages the
// protection list of files, directories and packages, their exception
// policies, the self-protection exceptions and the container policies, all
// of which live behind the scene plug-in: it checks the caller and the
// arguments, tests each request against the current list and makes one
// plug-in call through its model.
class VelmoFileService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoFileService(QObject *parent = nullptr);
    ~VelmoFileService() override;

    QString serviceName() const override { return QStringLiteral("file_service"); }
    int serviceType() const override { return SERVICE_TYPE_FILE; }
    QString objectPath() const override { return QStringLiteral("/file"); }

public slots:
    // The bus methods. The check methods (1 listed, 0 not, -4 the list could
    // not be read) are also called directly by the changing ones.
    int addPolicyByMultiFile(const QStringList &files);
    int addPolicyByFile(const QString &file);
    int addPolicyByMultiDir(const QStringList &dirs);
    int addPolicyByDir(const QString &dir);
    int addPolicyByMultiPkg(const QStringList &pkgs);
    int addPolicyByPkg(const QString &pkg);
    int delPolicyByMultiFile(const QStringList &files);
    int delPolicyByFile(const QString &file);
    int delPolicyByMultiDir(const QStringList &dirs);
    int delPolicyByDir(const QString &dir);
    int delPolicyByMultiPkg(const QStringList &pkgs);
    int delPolicyByPkg(const QString &pkg);
    int addExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources);
    int addExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource);
    int delExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources);
    int delExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource);
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int getAllFilePolicy(QStringList &files);
    int getAllDirPolicy(QStringList &dirs);
    int getAllPkgPolicy(QStringList &pkgs);
    int checkFileInPolicy(const QString &file);
    int checkDirInPolicy(const QString &dir);
    int checkPkgInPolicy(const QString &pkg);
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);
    int checkExceptInExceptPolicy(const QString &protectResource, const QString &exceptResource);
    int addContainerPolicyByFile(const QString &file, int protectType);
    int delContainerPolicyByFile(const QString &file);

protected:
    QString permissionModule() const override { return QStringLiteral("file"); }
    int permissionId() const override { return PERMISSION_ID_FILE; }
    int permissionModuleId() const override { return MODULE_ID_FILE; }

private:
    // Permission step of a changing method; a refusal is logged under
    // `func` and returned.
    int permitChange(const char *func, CallerContext &caller, bool checkAuth = true);
    // Permission step of a reading method: classifies the caller only.
    void classifyCaller(CallerContext &caller);

    // The single and batch adds and deletes of one kind of resource.
    int changeOne(const char *func, const FileResourceKind &kind, const QString &resource, bool add);
    int changeMulti(const char *func, const FileResourceKind &kind, const QStringList &items, bool add);
    // Whether a resource is listed, through the check method of its kind.
    int checkListed(const FileResourceKind &kind, const QString &resource);

    // The protected resource of an exception method: 0, -5, -101 or -801.
    // `verb` ends the not-listed message ("add", "added" or "del").
    int validateProtected(const char *func, int protectedType, const QString &resource, const char *verb);
    int changeExcept(const char *func, bool add, int protectedType, const QString &protectResource,
                     int exceptType, const QString &exceptResource);
    int changeExceptMulti(const char *func, bool add, int protectedType, const QString &protectResource,
                          int exceptType, const QStringList &exceptResources);
    int changeSelfProtect(const char *func, bool add, int exceptType, const QString &exceptResource);

    VelmoFileModel *m_model = nullptr;
};

#endif
