/*
 * Loads the plug-in library, resolves its entry points into function pointers and passes bridge
 * calls through them with the context the library created. Start-up runs in a fixed order: open,
 * resolve, then create the context, and the first failure ends it. Before a pointer is resolved,
 * calls answer null or -1 instead of jumping through it. Add-on information is cached per scene
 * and value under a mutex, so repeated calls share one immutable variant.
 */
#include "NativeSecurityScene.h"

#include <dlfcn.h>

#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "foundation/platform/NativeSecurityScene" };

NativeSecurityScene::~NativeSecurityScene()
{
    for (auto &entry : m_addons) {
        g_variant_unref(entry.second);
    }
    // The context is released by a function inside the library, so this has to come before dlclose
    // unmaps that code.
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
        VELMO_LOG(VELMO_LOG_ERROR, "initNativeSecurityLib", "call velmo2_scene_plugin_init error");
        return -1;
    }
    return 0;
}

int NativeSecurityScene::loadScenePlugin(const char *path)
{
    if (!path || !*path) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to load velmo-scene-plugin: empty path\n");
        return -1;
    }
    VELMO_LOG(VELMO_LOG_INFO, __func__, "start dlopen velmo-scene-plugin from path==%s\n", path);
    // Clears any older error, so that the text read after a failed dlopen belongs to this attempt.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here, at start-up, rather than at their first call.
    void *handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to dlopen library: %s\n", path);
        const char *error = dlerror();
        if (error) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlerror get error str: %s\n", error);
        }
        return -1;
    }
    // Stored before the symbols are resolved; if a later step fails, the destructor still closes
    // the library.
    m_handle = handle;
    return 0;
}

int NativeSecurityScene::initScenePluginSymbol()
{
    if (!m_handle) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "handle is null, cannot get symbols\n");
        return -1;
    }
    VELMO_LOG(VELMO_LOG_INFO, __func__, "start dlsym velmo-scene-plugin symbols\n");

    m_init = reinterpret_cast<InitFn>(dlsym(m_handle, "velmo2_scene_plugin_init"));
    if (!m_init) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlsym symbol velmo2_scene_plugin_init not found.\n");
        return -1;
    }
    m_invocation = reinterpret_cast<InvocationFn>(dlsym(m_handle, "velmo2_scene_plugin_invocation"));
    if (!m_invocation) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlsym symbol velmo2_scene_plugin_invocation not found.\n");
        return -1;
    }
    m_getScenes = reinterpret_cast<GetScenesFn>(dlsym(m_handle, "vlemo2_scene_plugin_get_scenes"));
    if (!m_getScenes) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlsym symbol vlemo2_scene_plugin_get_scenes not found.\n");
        return -1;
    }
    m_buildAddonInfo =
        reinterpret_cast<BuildAddonInfoFn>(dlsym(m_handle, "velmo2_scene_plugin_build_addon_info"));
    if (!m_buildAddonInfo) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlsym symbol velmo2_scene_plugin_build_addon_info not found.\n");
        return -1;
    }
    m_free = reinterpret_cast<FreeFn>(dlsym(m_handle, "velmo2_scene_plugin_free"));
    if (!m_free) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "dlsym symbol velmo2_scene_plugin_free not found.\n");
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
        // A null scene goes round the cache, since a std::string key cannot be built from a null
        // pointer.
        return m_buildAddonInfo(scene, value);
    }
    std::pair<std::string, int> key(scene, value);
    // Held while the library builds the value too, so two threads asking for the same new pair do
    // not both build it.
    std::lock_guard<std::mutex> lock(m_addonsLock);
    const auto it = m_addons.find(key);
    if (it != m_addons.end()) {
        return g_variant_ref(it->second);
    }
    GVariant *addon = m_buildAddonInfo(scene, value);
    // The cache takes a second reference and the caller keeps the first. Floating values are left
    // out because their first sink would take over the cache's reference. Once 256 pairs are held
    // nothing is evicted: known pairs are still served, and new ones are built on each call.
    if (addon && !g_variant_is_floating(addon) && m_addons.size() < kMaxAddons) {
        m_addons.emplace(std::move(key), g_variant_ref(addon));
    }
    return addon;
}

void NativeSecurityScene::freeNativeSecurityLib()
{
    // Clearing both pointers makes a second call do nothing, as when the destructor follows an
    // explicit release.
    if (m_free && m_context) {
        m_free(m_context);
        m_free = nullptr;
        m_context = nullptr;
    }
}
