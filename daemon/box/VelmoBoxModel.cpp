/*
 * Turns box operations into named scene calls and their replies into int codes. The box methods
 * pack their arguments with SceneParams and send them through sceneCall, while the methods that
 * take just a user share userCall. Every call passes the model's current scene() and value(), so
 * these must be set for the caller beforehand.
 */
#include "VelmoBoxModel.h"

#include "SceneCall.h"

namespace {
const char kSetAttr[] = "velmo_scene_plugin_boxctl_set_attr";
const char kGetAttr[] = "velmo_scene_plugin_boxctl_get_attr";
const char kRemoveBox[] = "velmo_scene_plugin_boxctl_remove_box";
const char kAddUserProtect[] = "velmo_scene_plugin_boxctl_add_user_protect";
const char kRemoveUserProtect[] = "velmo_scene_plugin_boxctl_remove_user_protect";
const char kIsUserProtected[] = "velmo_scene_plugin_boxctl_is_user_protected";
}

int VelmoBoxModel::setAttr(const QString &user, const QString &boxName, int attr)
{
    SceneParams params;
    // Values are added without names, so their order is what tells user from boxName.
    params.addString(user).addString(boxName).addInt(attr);
    SceneVariant reply = sceneCall(QString::fromLatin1(kSetAttr), params.build(), scene(), value());
    return readIntReply(reply.get());
}

int VelmoBoxModel::getAttr(const QString &user, const QString &boxName, int &attr)
{
    SceneParams params;
    params.addString(user).addString(boxName);
    SceneVariant reply = sceneCall(QString::fromLatin1(kGetAttr), params.build(), scene(), value());
    GVariant *raw = nullptr;
    const int code = sceneReplyCodes(reply.get(), &raw);
    // Wrapped before the code is tested, so the early return below also goes through the wrapper's
    // destructor.
    SceneVariant data(raw);
    if (code < 0)
        return code;
    // g_variant_get_int32 accepts only an int32, so data that is absent or of another type leaves
    // attr as the caller set it, and the result is still 0.
    if (data && g_variant_is_of_type(data.get(), G_VARIANT_TYPE_INT32))
        attr = g_variant_get_int32(data.get());
    // Non-negative codes collapse to 0: a code of 3 returns 0, while -4 is returned above as -4
    // with attr untouched.
    return 0;
}

int VelmoBoxModel::removeBox(const QString &user, const QString &boxName)
{
    SceneParams params;
    params.addString(user).addString(boxName);
    SceneVariant reply = sceneCall(QString::fromLatin1(kRemoveBox), params.build(), scene(), value());
    return readStatusReply(reply.get());
}

int VelmoBoxModel::userCall(const char *method, const QString &user)
{
    return sceneInvokeNative(QString::fromLatin1(method), user, scene(), value());
}

int VelmoBoxModel::addUserProtect(const QString &user)
{
    return userCall(kAddUserProtect, user);
}

int VelmoBoxModel::removeUserProtect(const QString &user)
{
    return userCall(kRemoveUserProtect, user);
}

int VelmoBoxModel::checkUserProtected(const QString &user)
{
    return userCall(kIsUserProtected, user);
}
