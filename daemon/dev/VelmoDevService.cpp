/*
 * Answers device control requests by checking the caller, handing the work to m_model and turning
 * its result into the service's own return codes. List changes pass through one runner that stops
 * at a refused caller or an empty list before the model is touched; list reads pass through
 * another that runs the check without obeying it. What differs between operations is handed in: a
 * model method with a rule for its codes, or a pair of lambdas. The database path and the
 * permission steps here also serve the connection record methods, which belong to the same class.
 */
#include "VelmoDevService.h"

#include "CallerContext.h"
#include "VelmoDevAdaptor.h"
#include "velmo_unit_log.h"

// Holds the same values as the records source, so both halves of the class log under one unit.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dev", "dev/VelmoDevService" };

// The record methods reach this path through m_databaseFile. prepareDatabase examines the
// directories from "/" down to it, so a location that is not root's alone makes those methods
// return -301.
const char VelmoDevService::kDatabaseFile[] = "/etc/velmo/db/velmo.db";

namespace {
// The program that may ask for the boot-time passes whoever the user check
// refuses (three-administrator mode refuses root).
const char kBootTool[] = "/usr/sbin/velmo_sync";
}

VelmoDevService::VelmoDevService(QObject *parent)
    : BaseService(parent)
    , m_databaseFile(QString::fromLatin1(kDatabaseFile))
{
    // The pointer is not kept and the destructor has no delete for it: its lifetime rests on the
    // service passed in here.
    new VelmoDevAdaptor(this);
}

VelmoDevService::~VelmoDevService() = default;

// The constructor does not run this, so it has to be called before the names are looked up. Each
// map is assigned whole, and a second call leaves the same contents.
void VelmoDevService::initDevNameMaps()
{
    // Each map has its own numbering, so a code means nothing without its map: 8 is a camera here,
    // but removable storage in m_usbTypeNames and a permission in m_permNames.
    m_devTypeNames = {{1, QStringLiteral("蓝牙")},     {8, QStringLiteral("摄像头")},
                      {10, QStringLiteral("有线网络")}, {11, QStringLiteral("无线网络")},
                      {12, QStringLiteral("打印机")},   {15, QStringLiteral("光驱")},
                      {18, QStringLiteral("麦克风")}};
    m_usbTypeNames = {{2, QStringLiteral("usb麦克风")},   {7, QStringLiteral("usb打印机")},
                      {8, QStringLiteral("usb移动存储")}, {13, QStringLiteral("usb摄像头")},
                      {14, QStringLiteral("usb蓝牙")},    {20, QStringLiteral("usb光驱")}};
    m_interfaceTypeNames = {{6, QStringLiteral("HDMI")}};
    m_permNames = {{1, QStringLiteral("允许")}, {2, QStringLiteral("禁用")},   {5, QStringLiteral("只读")},
                   {6, QStringLiteral("读写")}, {7, QStringLiteral("读执行")}, {8, QStringLiteral("读写可执行")}};
    // Holds just codes 1 and 2 of m_permNames; a code such as 5, read-only there, has no entry
    // here.
    m_allowDenyNames = {{1, QStringLiteral("允许")}, {2, QStringLiteral("禁用")}};
}

// ---- permission step -------------------------------------------------------

int VelmoDevService::permitWrite(const char *func, CallerContext &caller, bool checkAuth)
{
    // checkAuth is true for the policy changes and false for updateRecordBeforeReboot. The code of
    // a refusal goes back unchanged, and callers return it as their own result.
    const int ret = checkPermission(caller, true, checkAuth, &m_model);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

int VelmoDevService::permitBootTool(const char *func, CallerContext &caller)
{
    const int ret = checkPermission(caller, true, false, &m_model);
    if (ret == 0)
        return 0;
    // Only a refusal by the user check itself, of root running the tool:
    // a refusal for the caller's environment or namespaces stands.
    if (ret == -500 && caller.uid == 0 && caller.program == QLatin1String(kBootTool))
        return 0;
    VELMO_LOG(VELMO_LOG_ERROR, func, "current program[%s] is no permission to call this interface!", qUtf8Printable(caller.program));
    // The particular refusal code is lost here: root running another program, refused with -500,
    // gets -503, and so does the boot tool when refused with a different code.
    return -503;
}

// The result is dropped, so a refusal does not stop a reader; a method that must obey the check
// has to use permitWrite or permitBootTool.
void VelmoDevService::classifyCaller(CallerContext &caller)
{
    (void)checkPermission(caller, false, false, &m_model);
}

// ---- batch policy changes --------------------------------------------------

template <typename Vec>
int VelmoDevService::runBatch(const char *func, const Vec &policies, int (VelmoDevModel::*op)(const Vec &),
                              const BatchRule &rule)
{
    CallerContext caller;
    // Comes before the test for an empty list, so a refused caller gets the permission code and
    // not -801.
    int ret = permitWrite(func, caller, true);
    if (ret != 0)
        return ret;
    if (policies.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "policies is empty");
        return -801;
    }
    // The model takes the whole list in one call and answers with one code, so the result says
    // nothing about single entries.
    ret = (m_model.*op)(policies);
    // Compared before the sign test below, so the tolerated code never ends as failCode, even if
    // it is negative.
    if (ret == rule.tolerated) {
        if (rule.toleratedMsg)
            VELMO_LOG(VELMO_LOG_ERROR, func, "%s", rule.toleratedMsg);
        // With three policies and the tolerated code, an update returns 3 and an add or a delete
        // returns 0.
        return rule.toleratedCounts ? policies.size() : 0;
    }
    if (ret < 0) {
        // failFmt is used as the format itself with ret as its one argument, so each rule's text
        // needs exactly one %d.
        VELMO_LOG(VELMO_LOG_ERROR, func, rule.failFmt, ret);
        return rule.failCode;
    }
    return policies.size();
}

int VelmoDevService::addPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies)
{
    static const BatchRule rule{SCENE_ALREADY_PRESENT, false, "devctl type policy has existed, do not add again",
                                "failed to batch add devctl type policy: ret=%d", -1};
    return runBatch(__func__, policies, &VelmoDevModel::addDevctlByType, rule);
}

int VelmoDevService::delPolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies)
{
    // Deleting what is not there is logged and returns 0; other negative codes become -2.
    static const BatchRule rule{SCENE_NOT_PRESENT, false,
                                "devctl type policy has not existed, please add policy first",
                                "failed to batch del devctl type policy: ret=%d", -2};
    return runBatch(__func__, policies, &VelmoDevModel::removeDevctlByType, rule);
}

int VelmoDevService::updatePolicyMultiByDevType(const VelmoDevTypePolicyDbusVec &policies)
{
    // The plug-in has no update: adding the list again sets the permissions.
    static const BatchRule rule{SCENE_ALREADY_PRESENT, true, nullptr,
                                "failed to batch update devctl type policy: ret=%d", -3};
    return runBatch(__func__, policies, &VelmoDevModel::addDevctlByType, rule);
}

int VelmoDevService::addPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies)
{
    static const BatchRule rule{SCENE_ALREADY_PRESENT, false, "devctl pvid policy has existed, do not add again",
                                "failed to batch add devctl pvid policy: ret=%d", -1};
    return runBatch(__func__, policies, &VelmoDevModel::addDevctlByPvid, rule);
}

int VelmoDevService::delPolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies)
{
    static const BatchRule rule{SCENE_NOT_PRESENT, false,
                                "devctl pvid policy has not existed, please add policy first",
                                "failed to batch del pvid type policy: ret=%d", -2};
    return runBatch(__func__, policies, &VelmoDevModel::removeDevctlByPvid, rule);
}

int VelmoDevService::updatePolicyMultiByPvid(const VelmoDevPvidPolicyDbusVec &policies)
{
    // Same model call as addPolicyMultiByPvid; only the rule differs, counting an existing policy
    // as updated, without a log line.
    static const BatchRule rule{SCENE_ALREADY_PRESENT, true, nullptr,
                                "failed to batch update devctl pvid policy: ret=%d", -3};
    return runBatch(__func__, policies, &VelmoDevModel::addDevctlByPvid, rule);
}

int VelmoDevService::addPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies)
{
    static const BatchRule rule{SCENE_ALREADY_PRESENT, false,
                                "devctl netcard policy has existed, do not add again",
                                "failed to batch add devctl netcard policy: ret=%d", -1};
    return runBatch(__func__, policies, &VelmoDevModel::addDevctlByNetcard, rule);
}

int VelmoDevService::delPolicyMultiByNetcard(const VelmoDevNetcardPolicyDbusVec &policies)
{
    static const BatchRule rule{SCENE_NOT_PRESENT, false,
                                "devctl netcard policy has not existed, please add policy first",
                                "failed to batch del devctl netcard policy: ret=%d", -2};
    return runBatch(__func__, policies, &VelmoDevModel::removeDevctlByNetcard, rule);
}

// ---- USB group permission --------------------------------------------------

int VelmoDevService::setUsbGroupPerm(int perm)
{
    CallerContext caller;
    const int ret = permitWrite(__func__, caller, true);
    if (ret != 0)
        return ret;
    // Negative codes of the model all become -3, and its other results become 0.
    return m_model.setUsbGroupPerm(perm) < 0 ? -3 : 0;
}

int VelmoDevService::getUsbGroupPerm()
{
    CallerContext caller;
    classifyCaller(caller);
    // The model's value is returned as it is, negative ones included, without the mapping to -4
    // that the list readers have.
    return m_model.getUsbGroupPerm();
}

// ---- readers ---------------------------------------------------------------

template <typename Vec, typename Read, typename LogFailure>
int VelmoDevService::runReader(const char *method, Vec &out, Read read, LogFailure logFailure)
{
    CallerContext caller;
    classifyCaller(caller);
    // Whatever the caller left in the vector is dropped, so the size passed to fitReply counts
    // only what this read added.
    out.clear();
    const int ret = read(out);
    if (ret < 0) {
        logFailure(ret);
        // Drops rows read before the failure. updateRecordBeforeReboot tests the list for
        // emptiness, not the code, and would otherwise work through a partial list.
        out.clear();
        return -4;
    }
    return fitReply(method, out.size(), out, -4);
}

int VelmoDevService::getAllPvidPolicy(VelmoDevPvidPolicyDbusVec &policies)
{
    // The failure lambda spells out the method's name because __func__ inside a lambda names its
    // call operator; the __func__ passed as an argument is still the method's.
    return runReader(
        __func__, policies, [this](VelmoDevPvidPolicyDbusVec &out) { return m_model.getDevctlAllPvid(out); },
        [](int) { VELMO_LOG(VELMO_LOG_ERROR, "getAllPvidPolicy", "get devctl all pvid failed"); });
}

int VelmoDevService::getAllTypePolicy(VelmoDevTypePolicyDbusVec &policies)
{
    return runReader(
        __func__, policies, [this](VelmoDevTypePolicyDbusVec &out) { return m_model.getDevctlAllType(out); },
        [](int ret) { VELMO_LOG(VELMO_LOG_ERROR, "getAllTypePolicy", "get devctl all types failed, ret=%d", ret); });
}

int VelmoDevService::getTypePolicyByType(int type, VelmoDevTypePolicyDbusVec &policies)
{
    return runReader(
        __func__, policies, [this, type](VelmoDevTypePolicyDbusVec &out) { return m_model.getDevctlByType(type, out); },
        [type](int) { VELMO_LOG(VELMO_LOG_ERROR, "getTypePolicyByType", "get devctl by type[%d] failed", type); });
}

int VelmoDevService::getAllNetcardPolicy(VelmoDevNetcardPolicyDbusVec &policies)
{
    return runReader(
        __func__, policies, [this](VelmoDevNetcardPolicyDbusVec &out) { return m_model.getDevctlAllNetcard(out); },
        [](int ret) { VELMO_LOG(VELMO_LOG_ERROR, "getAllNetcardPolicy", "get devctl all netcard failed, ret=%d", ret); });
}

int VelmoDevService::getSysConnectDevInfo(VelmoDevSysDevInfoDbusVec &sysInfos)
{
    // Also called inside the service by updateRecordBeforeReboot, which closes the open records of
    // the devices listed here.
    return runReader(
        __func__, sysInfos, [this](VelmoDevSysDevInfoDbusVec &out) { return m_model.readSysDeviceInfo(out); },
        [](int) { VELMO_LOG(VELMO_LOG_ERROR, "getSysConnectDevInfo", "read sys device info failed"); });
}

int VelmoDevService::getBiosUsbStatus()
{
    return 0;
}
