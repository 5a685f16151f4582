/*
 * Turns the four typed call forms into one path: the parameter, if there is one, becomes a
 * "param1" dictionary, goes through sceneCall on this very bridge, and comes back as one integer
 * from readIntReply. That integer is the inner int32 value, 0 when there is none, or a negative
 * code when the call failed.
 */
#include "NativeSecurity.h"

#include "SceneCall.h"

#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "native_security", "foundation/platform/NativeSecurity" };

// Takes over the reference to params, because sceneCall releases it. The reply stays owned here
// until its integer has been read out.
int NativeSecurity::invokeWithParams(const QString &method, GVariant *params, const QString &scene,
                                     int value)
{
    SceneVariant reply = sceneCall(this, method, params, scene, value);
    VELMO_LOG(VELMO_LOG_DEBUG, "invokeNativeMethod", "%s result[%s]---", method.toUtf8().constData(),
              scenePrint(reply.get()).toUtf8().constData());
    return readIntReply(reply.get());
}

int NativeSecurity::invokeNativeMethod(const QString &method, const QString &scene, int value)
{
    return invokeWithParams(method, nullptr, scene, value);
}

int NativeSecurity::invokeNativeMethod(const QString &method, int param1, const QString &scene,
                                       int value)
{
    SceneParams params;
    params.addInt(param1);
    return invokeWithParams(method, params.build(), scene, value);
}

int NativeSecurity::invokeNativeMethod(const QString &method, const QString &param1,
                                       const QString &scene, int value)
{
    SceneParams params;
    params.addString(param1);
    return invokeWithParams(method, params.build(), scene, value);
}

int NativeSecurity::invokeNativeMethod(const QString &method, const QStringList &param1,
                                       const QString &scene, int value)
{
    SceneParams params;
    params.addStringList(param1);
    // A list of "a" and "b" is sent as {"param1": ["a", "b"]}, one parameter rather than two.
    return invokeWithParams(method, params.build(), scene, value);
}
