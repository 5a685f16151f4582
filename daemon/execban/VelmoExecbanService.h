#ifndef VELMO_EXECBAN_SERVICE_H
#define VELMO_EXECBAN_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoExecbanModel.h"

#include <QString>
#include <QStringList>

struct CallerContext;

// The execban service: "com.tarun.velmo.execban" at "/execban". Keeps the
// list of programs banned from running, which lives behind the scene
// plug-in: it checks the caller and the path, skips repeats and absences
// and forwards each change.
class VelmoExecbanService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoExecbanService(QObject *parent = nullptr);
    ~VelmoExecbanService() override;

    QString serviceName() const override { return QStringLiteral("execban_service"); }
    int serviceType() const override { return SERVICE_TYPE_EXECBAN; }
    QString objectPath() const override { return QStringLiteral("/execban"); }

public slots:
    int addPolicyByFile(const QString &file);
    int delPolicyByFile(const QString &file);
    int checkFileInPolicy(const QString &file);
    int getAllPolicy(QStringList &files);

protected:
    QString permissionModule() const override { return QStringLiteral("execban"); }
    int permissionId() const override { return PERMISSION_ID_EXECBAN; }
    int permissionModuleId() const override { return MODULE_ID_EXECBAN; }

private:
    // The permission step and the path test shared by add and delete:
    // 0, a refusal code or -101 (each logged under `func`).
    int checkChange(const char *func, CallerContext &caller, const QString &file);

    VelmoExecbanModel m_model;
};

#endif
