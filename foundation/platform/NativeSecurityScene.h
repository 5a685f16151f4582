#ifndef VELMO_NATIVESECURITYSCENE_H
#define VELMO_NATIVESECURITYSCENE_H

#include "NativeSecurity.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

// The bridge over the platform's scene plug-in manager library, loaded with
// dlopen at start-up.
class NativeSecurityScene : public NativeSecurity
{
public:
    // File name the daemon loads (library search path rules apply).
    static constexpr const char *LibraryName = "libvelmo_scene_pluginmgr.so.0";

    NativeSecurityScene() = default;
    ~NativeSecurityScene() override;

    // Loads LibraryName, resolves the five entry points and creates the
    // manager's context: 0, or -1 after logging the cause.
    int initNativeSecurityLib() override;
    GVariant *invokeMethod(const char *method, GVariant *params, GVariant *addon) override;
    int getScenes(void *scenes) override;
    GVariant *buildAddonInfo(const char *scene, int value) override;
    void freeNativeSecurityLib() override;

    // The same start-up steps over a library given by path; initNativeSecurityLib
    // is this with LibraryName. Lets a variant library be loaded in tests.
    int initFromLibrary(const char *path);

private:
    using InitFn = void *(*)();
    using InvocationFn = GVariant *(*)(void *context, const char *method, GVariant *params,
                                        GVariant *addon);
    using GetScenesFn = int (*)(void *context, void *scenes);
    using BuildAddonInfoFn = GVariant *(*)(const char *scene, int value);
    using FreeFn = void (*)(void *context);

    int loadScenePlugin(const char *path);
    int initScenePluginSymbol();

    void *m_handle = nullptr;
    void *m_context = nullptr;
    InitFn m_init = nullptr;
    InvocationFn m_invocation = nullptr;
    GetScenesFn m_getScenes = nullptr;
    BuildAddonInfoFn m_buildAddonInfo = nullptr;
    FreeFn m_free = nullptr;

    // Add-on information is an immutable value of its scene and value:
    // built by the library once per pair and handed out as new references.
    static constexpr size_t kMaxAddons = 256;
    std::mutex m_addonsLock;
    std::map<std::pair<std::string, int>, GVariant *> m_addons;
};

#endif
