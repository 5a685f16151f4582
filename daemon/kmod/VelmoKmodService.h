#ifndef VELMO_KMOD_SERVICE_H
#define VELMO_KMOD_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoKmodModel.h"

#include <QString>
#include <QStringList>

struct CallerContext;

// The kmod service: "com.tarun.velmo.kmod" at "/kmod". Keeps the kernel
// modules protected against unloading (by name or by module file, whose name
// the scene plug-in gives) and the exceptions to the module
// self-protection; both lists live behind the scene plug-in.
class VelmoKmodService : public BaseService
{
    Q_OBJECT
public:
    // Kinds of self-protection exception resources.
    enum ResourceType { RESOURCE_FILE = 1, RESOURCE_DIR = 2, RESOURCE_PACKAGE = 3 };

    explicit VelmoKmodService(QObject *parent = nullptr);
    ~VelmoKmodService() override;

    QString serviceName() const override { return QStringLiteral("kmod_service"); }
    int serviceType() const override { return SERVICE_TYPE_KMOD; }
    QString objectPath() const override { return QStringLiteral("/kmod"); }

public slots:
    int addPolicyByFile(const QString &file);
    int addPolicyByName(const QString &name);
    int delPolicyByFile(const QString &file);
    int delPolicyByName(const QString &name);
    int checkFileInPolicy(const QString &file);
    int checkNameInPolicy(const QString &name);
    int getAllPolicy(QStringList &names);
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);

protected:
    QString permissionModule() const override { return QStringLiteral("kmod"); }
    int permissionId() const override { return PERMISSION_ID_KMOD; }
    int permissionModuleId() const override { return MODULE_ID_KMOD; }

private:
    // Permission step of a changing method: 0 or the refusal (logged).
    int permitChange(const char *func, CallerContext &caller);
    // Permission step and argument tests of the self-protection methods:
    // 0, a refusal, -801 or -101 (each logged under `func`).
    int checkExceptArgs(const char *func, CallerContext &caller, int exceptType, const QString &resource);

    VelmoKmodModel *m_model = nullptr;
};

#endif
