#ifndef VELMO_BOX_SERVICE_H
#define VELMO_BOX_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoBoxModel.h"

#include <QString>

struct CallerContext;

// The box service: "com.tarun.velmo.box" at "/box". Per-user protected
// boxes live behind the scene plug-in; the service checks the caller and
// maps the plug-in's answers. The remove-all methods do nothing.
class VelmoBoxService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoBoxService(QObject *parent = nullptr);
    ~VelmoBoxService() override;

    QString serviceName() const override { return QStringLiteral("box_service"); }
    int serviceType() const override { return SERVICE_TYPE_BOX; }
    QString objectPath() const override { return QStringLiteral("/box"); }

public slots:
    int addUserProtect(const QString &user);
    int removeUserProtect(const QString &user);
    int removeAllUserProtect();
    int removeBox(const QString &user, const QString &boxName);
    int removeAllBoxForUser(const QString &user);
    int removeAllBox();
    int removeAllPolicyForUser(const QString &user);
    int removeAllPolicy();
    int setAttr(const QString &user, const QString &boxName, int attr);
    int getAttr(const QString &user, const QString &boxName, int &attr);
    int checkUserProtected(const QString &user);

protected:
    QString permissionModule() const override { return QStringLiteral("box"); }

private:
    // Permission step of a changing method (user check); a refusal is
    // returned, and a failed user check is logged.
    int permitWrite(const char *func, CallerContext &caller);
    // Permission step of a reading method: classifies the caller only.
    void classifyCaller(CallerContext &caller);

    BaseModel *model() { return &m_model; }
    VelmoBoxModel m_model;
};

#endif
