#ifndef VELMO_DEV_SERVICE_H
#define VELMO_DEV_SERVICE_H

#include "BaseService.h"
#include "ServiceType.h"
#include "VelmoDbusTypes.h"
#include "VelmoDevModel.h"

#include <QMap>
#include <QString>

struct CallerContext;
class ScopedSqliteConnection;

// The dev service: "com.tarun.velmo.dev" at "/dev". Type, pvid and
// network-card policies and the USB group permission live behind the scene
// plug-in (VelmoDevModel); the service checks the caller, hands whole lists
// to the model, chooses the default permission of a newly plugged USB device
// and keeps the device connection records in its SQLite database.
class VelmoDevService : public BaseService
{
    Q_OBJECT
public:
    explicit VelmoDevService(QObject *parent = nullptr);
    ~VelmoDevService() override;

    QString serviceName() const override { return QStringLiteral("dev_service"); }
    int serviceType() const override { return SERVICE_TYPE_DEV; }
    QString objectPath() const override { return QStringLiteral("/dev"); }

    // The database of connection records: "/etc/velmo/db/velmo.db". Tests
    // and benchmarks that run the service in-process point it elsewhere.
    static const char kDatabaseFile[];
    void setDatabaseFile(const QString &file) { m_databaseFile = file; }
    const QString &databaseFile() const { return m_databaseFile; }

    // Connection records of single devices, for the plug messages: open one
    // (0, -301, -303) and close the device's newest open one (0, -301, -302,
    // -304). They check no caller.
    int insertDevRecordImp(const VelmoDevRecordInfoDbus &record);
    int updateDevRecordImp(const VelmoDevRecordInfoDbus &record);

    // The default permission of a plugged device of usbType: a pvid policy's
    // permission, or one derived from the USB group and the type policies
    // and stored as a new pvid policy. 0 when none was decided.
    int maybeAddPvidPolicy(const VelmoDevPlugMsgDbus &msg, int usbType);
    // True while another product has taken device control over.
    bool isThirdPartyTakeover();
    // The default permission for every connected device, without records.
    void addDefaultPolicyForAllUsbDevice();

    // Fills the name tables of types and permissions.
    void initDevNameMaps();

    // "%1:%2:%3" of a duration of at least one second; empty under a second.
    static QString durationText(double seconds);

public slots:
    int addPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    int delPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    int addPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int delPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int addPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);
    int delPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies);
    int setUsbGroupPerm(int perm);
    int updateConnectRecord(const VelmoDevRecordInfoDbus &recordInfo);
    int updateMultiConnectRecord(const VelmoDevRecordInfoDbusVec &recordInfos);
    int updatePolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies);
    int updatePolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies);
    int dealDevPlugMsg(const VelmoDevPlugMsgDbus &msg);
    int addPolicyOnAutoStart();
    int addDevRecords(const VelmoDevRecordInfoDbusVec &recordInfos);
    int updateRecordBeforeReboot();
    int get60DayRecords(VelmoDevRecordInfoDbusVec &recordInfos);
    int getAllPvidPolicy(VelmoDevPvidPolicyDbusVec &policies);
    int getAllTypePolicy(VelmoDevTypePolicyDbusVec &policies);
    int getAllNetcardPolicy(VelmoDevNetcardPolicyDbusVec &policies);
    int getBiosUsbStatus();
    int getSysConnectDevInfo(VelmoDevSysDevInfoDbusVec &sysInfos);
    int getTypePolicyByType(int type, VelmoDevTypePolicyDbusVec &policies);
    int getUsbGroupPerm();

protected:
    QString permissionModule() const override { return QStringLiteral("dev"); }
    int permissionId() const override { return PERMISSION_ID_DEV; }
    int permissionModuleId() const override { return MODULE_ID_DEV; }

private:
    // The permission step of a changing method; a refusal is logged under
    // func and returned.
    int permitWrite(const char *func, CallerContext &caller, bool checkAuth);
    // The step of the boot-time methods: a refusal by the user check alone
    // still lets the boot-time tool through when root runs it; every other
    // refusal is logged and answered -503.
    int permitBootTool(const char *func, CallerContext &caller);
    // The step of a reading method: classifies the caller only.
    void classifyCaller(CallerContext &caller);

    // What a batch method makes of the model's answer.
    struct BatchRule {
        int tolerated;          // plug-in code taken as done
        bool toleratedCounts;   // answer the count (else 0) for it
        const char *toleratedMsg; // logged for it (null: nothing)
        const char *failFmt;    // logged with the code on any other failure
        int failCode;
    };
    template <typename Vec>
    int runBatch(const char *func, const Vec &policies, int (VelmoDevModel::*op)(const Vec &),
                 const BatchRule &rule);

    // A reading method: classifies the caller, reads into a cleared out,
    // answers its size, or -4 with out empty after logging the failure (or
    // when the reply would not fit the bus).
    template <typename Vec, typename Read, typename LogFailure>
    int runReader(const char *method, Vec &out, Read read, LogFailure logFailure);

    // Opens the record database under the connection name, creating the
    // directory (0700), the file (0600) and the table when they are missing
    // and tightening a directory, file or SQLite side file found more open;
    // logs "open database error" and answers false when it does not open.
    bool openDatabase(const char *func, ScopedSqliteConnection &connection);

    QString m_dbConnectionName = QStringLiteral("devctl_connection");
    QString m_databaseFile;
    QMap<int, QString> m_devTypeNames;
    QMap<int, QString> m_usbTypeNames;
    QMap<int, QString> m_interfaceTypeNames;
    QMap<int, QString> m_permNames;
    QMap<int, QString> m_allowDenyNames;
    VelmoDevModel m_model;
};

#endif
