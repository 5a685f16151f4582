#ifndef VELMO_USERID_SERVICE_H
#define VELMO_USERID_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoUseridModel.h"

#include <QString>
#include <QStringList>

// The userid service: "com.tarun.velmo.userid" at "/userid". Tells which
// administrator's user policy (root, secadm, auditadm) names a file, the
// files of a directory or the files of a package. It only reads: every
// answer comes from the admctl component of the scene plug-in, asked anew
// for every file.
class VelmoUseridService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoUseridService(QObject *parent = nullptr);
    ~VelmoUseridService() override;

    QString serviceName() const override { return QStringLiteral("userid_service"); }
    int serviceType() const override { return SERVICE_TYPE_USERID; }
    QString objectPath() const override { return QStringLiteral("/userid"); }

public slots:
    int getPolicyByUser(int userType, QStringList &paths);
    int getUserFromPolicyByFile(const QString &file, QString &user);
    int getUserFromPolicyByDir(const QString &dir, VelmoUseridDataDbusVec &userid_datas);
    int getUserFromPolicyByPkg(const QString &pkg, VelmoUseridDataDbusVec &userid_datas);

protected:
    QString permissionModule() const override { return QStringLiteral("userid"); }

private:
    // Runs the ownership rule for each file and appends (file, user) for the
    // files that belong to an administrator; failed lookups are skipped.
    void collectOwned(const QStringList &files, VelmoUseridDataDbusVec &out);

    BaseModel *model() { return &m_model; }
    VelmoUseridModel m_model;
};

#endif
