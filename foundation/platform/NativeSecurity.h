#ifndef VELMO_NATIVESECURITY_H
#define VELMO_NATIVESECURITY_H

#include <QString>
#include <QStringList>

#include <glib.h>

// The scene plug-in bridge: every policy change and every reading of
// kernel-side state goes through one of these to the platform's scene
// plug-in manager.
//
// A scene call is a function name, an optional "a{sv}" dictionary of
// "param1".."param4" and the add-on information built from the model's scene
// tag and integer. The reply is {"code": i, "data": {"code": i, "data": v}}.
// SceneCall.h holds the helpers that build parameters and read replies; the
// four invokeNativeMethod forms below are built on them.
class NativeSecurity
{
public:
    NativeSecurity() = default;
    virtual ~NativeSecurity() = default;

    NativeSecurity(const NativeSecurity &) = delete;
    NativeSecurity &operator=(const NativeSecurity &) = delete;

    // 0 or -1.
    virtual int initNativeSecurityLib() = 0;
    // Returns the reply as a new reference owned by the caller (null when the
    // manager gave none). params may be null; neither params nor addon is
    // consumed.
    virtual GVariant *invokeMethod(const char *method, GVariant *params, GVariant *addon) = 0;
    virtual int getScenes(void *scenes) = 0;
    // New reference owned by the caller.
    virtual GVariant *buildAddonInfo(const char *scene, int value) = 0;
    virtual void freeNativeSecurityLib() = 0;

    // Form 1: no parameters.
    int invokeNativeMethod(const QString &method, const QString &scene, int value);
    // Form 2: {"param1": int32}.
    int invokeNativeMethod(const QString &method, int param1, const QString &scene, int value);
    // Form 3: {"param1": string}.
    int invokeNativeMethod(const QString &method, const QString &param1, const QString &scene, int value);
    // Form 4: {"param1": string array}; an empty list is sent as an empty array.
    int invokeNativeMethod(const QString &method, const QStringList &param1, const QString &scene, int value);

private:
    int invokeWithParams(const QString &method, GVariant *params, const QString &scene, int value);
};

#endif
