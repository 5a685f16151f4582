/*
 * Answers the box service's requests by checking the caller first and then passing the call to the
 * scene plug-in through m_model. Changing methods stop at a non-zero permitWrite result and return
 * it as it is, while reading methods run classifyCaller and carry on whatever the check returned.
 * The model's negative codes are logged here and replaced by small per-method numbers, so the
 * detailed code appears only in the log.
 */
#include "VelmoBoxService.h"

#include "CallerContext.h"
#include "SceneCall.h"
#include "VelmoBoxAdaptor.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoBoxService", "box/VelmoBoxService" };

// User and box names go to the log in the local 8-bit encoding.
#define L8(text) (text).toLocal8Bit().constData()

VelmoBoxService::VelmoBoxService(QObject *parent)
    : BaseService(parent)
{
    new VelmoBoxAdaptor(this);
}

VelmoBoxService::~VelmoBoxService() = default;

// Takes the public method's name as func so that the log entry names that method, not this helper.
// Only -500 is logged; other non-zero results go back to the caller silently.
int VelmoBoxService::permitWrite(const char *func, CallerContext &caller)
{
    const int ret = checkPermission(caller, true, false, &m_model);
    if (ret == -500)
        VELMO_LOG(VELMO_LOG_ERROR, func, "The current user has no permission to call this interface");
    return ret;
}

void VelmoBoxService::classifyCaller(CallerContext &caller)
{
    (void)checkPermission(caller, false, false, &m_model);
}

int VelmoBoxService::addUserProtect(const QString &user)
{
    CallerContext caller;
    int ret = permitWrite(__func__, caller);
    if (ret != 0)
        return ret;
    ret = m_model.addUserProtect(user);
    // A positive plug-in value counts as failure here too, unlike in setAttr: both 5 and -5 end as
    // -1.
    if (ret != 0) {
        // L8 points into a temporary that is gone once the full expression ends, so use it only
        // directly as a log argument.
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "add user protect error, user=%s, ret=%d", L8(user), ret);
        return -1;
    }
    return 0;
}

int VelmoBoxService::removeUserProtect(const QString &user)
{
    CallerContext caller;
    int ret = permitWrite(__func__, caller);
    if (ret != 0)
        return ret;
    ret = m_model.removeUserProtect(user);
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove user protect error, user=%s, ret=%d", L8(user), ret);
        return -2;
    }
    return 0;
}

int VelmoBoxService::removeBox(const QString &user, const QString &boxName)
{
    CallerContext caller;
    int ret = permitWrite(__func__, caller);
    if (ret != 0)
        return ret;
    ret = m_model.removeBox(user, boxName);
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "remove box error, user=%s, boxName=%s, ret=%d", L8(user), L8(boxName), ret);
        return -2;
    }
    return 0;
}

int VelmoBoxService::setAttr(const QString &user, const QString &boxName, int attr)
{
    CallerContext caller;
    int ret = permitWrite(__func__, caller);
    if (ret != 0)
        return ret;
    ret = m_model.setAttr(user, boxName, attr);
    // Must come before the test for negative codes, which would catch this one as well: -1102
    // gives 1, another negative code gives -1, and a plug-in value such as 3 gives 0.
    if (ret == SCENE_ALREADY_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "user [%s] boxName [%s] already set attr [%d]", L8(user), L8(boxName), attr);
        return 1;
    }
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "set box attr error, user=%s, boxName=%s, attr=%d, ret=%d", L8(user), L8(boxName),
                  attr, ret);
        return -1;
    }
    return 0;
}

int VelmoBoxService::getAttr(const QString &user, const QString &boxName, int &attr)
{
    CallerContext caller;
    classifyCaller(caller);
    const int ret = m_model.getAttr(user, boxName, attr);
    if (ret == SCENE_NOT_PRESENT) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "user [%s] boxName [%s] not set attr", L8(user), L8(boxName));
        return 2;
    }
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get box attr error, user=%s, boxName=%s, ret=%d", L8(user), L8(boxName), ret);
        return -4;
    }
    // Success does not prove that attr was written: a reply without a value leaves the caller's
    // number in place.
    return 0;
}

int VelmoBoxService::checkUserProtected(const QString &user)
{
    CallerContext caller;
    classifyCaller(caller);
    const int ret = m_model.checkUserProtected(user);
    if (ret < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "check user protected error, user=%s, ret=%d", L8(user), ret);
        return -4;
    }
    // The plug-in's own value is the answer, with 0 also standing for a reply that carried none.
    return ret;
}

// The remove-all requests answer success at once: no check, no call, no log.
int VelmoBoxService::removeAllUserProtect()
{
    return 0;
}

int VelmoBoxService::removeAllBoxForUser(const QString &)
{
    return 0;
}

int VelmoBoxService::removeAllBox()
{
    return 0;
}

int VelmoBoxService::removeAllPolicyForUser(const QString &)
{
    return 0;
}

int VelmoBoxService::removeAllPolicy()
{
    return 0;
}
