#include "NativeSecurityScene.h"

#include <dlfcn.h>

#include <velmo_log.h>

#define SCENE_LIB_LOG_IN(func, level, fmt, ...)                                             \
    velmo_log_v2(level, VELMO_LOG_SRC_DAEMON, "AppContext", func,                            \
                 "foundation/platform/NativeSecurityScene", __LINE__, fmt, ##__VA_ARGS__)
#define SCENE_LIB_LOG(level, fmt, ...) SCENE_LIB_LOG_IN(__func__, level, fmt, ##__VA_ARGS__)

NativeSecurityScene::~NativeSecurityScene()
{
    for (auto &entry : m_addons) {
        g_variant_unref(entry.second);
    }
    freeNativeSecurityLib();
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

int NativeSecurityScene::initNativeSecurityLib()
{
    return initFromLibrary(LibraryName);
}

int NativeSecurityScene::initFromLibrary(const char *path)
{
    if (loadScenePlugin(path) != 0) {
        return -1;
    }
    if (initScenePluginSymbol() != 0) {
        return -1;
    }
    m_context = m_init();
    if (!m_context) {
        SCENE_LIB_LOG_IN("initNativeSecurityLib", VELMO_LOG_ERROR, "call velmo2_scene_plugin_init error");
        return -1;
    }
    return 0;
}

int NativeSecurityScene::loadScenePlugin(const char *path)
{
    if (!path || !*path) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "failed to load velmo-scene-plugin: empty path\n");
        return -1;
    }
    SCENE_LIB_LOG(VELMO_LOG_INFO, "start dlopen velmo-scene-plugin from path==%s\n", path);
    dlerror();
    void *handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "failed to dlopen library: %s\n", path);
        const char *error = dlerror();
        if (error) {
            SCENE_LIB_LOG(VELMO_LOG_ERROR, "dlerror get error str: %s\n", error);
        }
        return -1;
    }
    m_handle = handle;
    return 0;
}

int NativeSecurityScene::initScenePluginSymbol()
{
    if (!m_handle) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "handle is null, cannot get symbols\n");
        return -1;
    }
    SCENE_LIB_LOG(VELMO_LOG_INFO, "start dlsym velmo-scene-plugin symbols\n");

    m_init = reinterpret_cast<InitFn>(dlsym(m_handle, "velmo2_scene_plugin_init"));
    if (!m_init) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "dlsym symbol velmo2_scene_plugin_init not found.\n");
        return -1;
    }
    m_invocation = reinterpret_cast<InvocationFn>(dlsym(m_handle, "velmo2_scene_plugin_invocation"));
    if (!m_invocation) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "dlsym symbol velmo2_scene_plugin_invocation not found.\n");
        return -1;
    }
    m_getScenes = reinterpret_cast<GetScenesFn>(dlsym(m_handle, "vlemo2_scene_plugin_get_scenes"));
    if (!m_getScenes) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "dlsym symbol vlemo2_scene_plugin_get_scenes not found.\n");
        return -1;
    }
    m_buildAddonInfo =
        reinterpret_cast<BuildAddonInfoFn>(dlsym(m_handle, "velmo2_scene_plugin_build_addon_info"));
    if (!m_buildAddonInfo) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR,
                      "dlsym symbol velmo2_scene_plugin_build_addon_info not found.\n");
        return -1;
    }
    m_free = reinterpret_cast<FreeFn>(dlsym(m_handle, "velmo2_scene_plugin_free"));
    if (!m_free) {
        SCENE_LIB_LOG(VELMO_LOG_ERROR, "dlsym symbol velmo2_scene_plugin_free not found.\n");
        return -1;
    }
    return 0;
}

GVariant *NativeSecurityScene::invokeMethod(const char *method, GVariant *params, GVariant *addon)
{
    if (!m_invocation) {
        return nullptr;
    }
    return m_invocation(m_context, method, params, addon);
}

int NativeSecurityScene::getScenes(void *scenes)
{
    if (!m_getScenes) {
        return -1;
    }
    return m_getScenes(m_context, scenes);
}

GVariant *NativeSecurityScene::buildAddonInfo(const char *scene, int value)
{
    if (!m_buildAddonInfo) {
        return nullptr;
    }
    if (!scene) {
        return m_buildAddonInfo(scene, value);
    }
    std::pair<std::string, int> key(scene, value);
    std::lock_guard<std::mutex> lock(m_addonsLock);
    const auto it = m_addons.find(key);
    if (it != m_addons.end()) {
        return g_variant_ref(it->second);
    }
    GVariant *addon = m_buildAddonInfo(scene, value);
    if (addon && !g_variant_is_floating(addon) && m_addons.size() < kMaxAddons) {
        m_addons.emplace(std::move(key), g_variant_ref(addon));
    }
    return addon;
}

void NativeSecurityScene::freeNativeSecurityLib()
{
    if (m_free && m_context) {
        m_free(m_context);
        m_free = nullptr;
        m_context = nullptr;
    }
}
