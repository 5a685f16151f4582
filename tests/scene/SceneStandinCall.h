// Direct calls into the scene plug-in manager stand-in (platform/scene),
// for world tests that set state which the daemon offers no plain way to set
// (device control on or off, the three-administrator sub-module). The store
// has one owner: stop the daemon first, start it again afterwards.
//
// Needs GLib and libdl; the stand-in is loaded by its soname.
#ifndef VELMO_TESTS_SCENESTANDINCALL_H
#define VELMO_TESTS_SCENESTANDINCALL_H

#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace scene_standin {

// Calls each function with int32 parameters "param1".. in order; false (with
// *error set) when the library cannot be loaded or a call is refused.
inline bool callWithInts(const std::vector<std::pair<std::string, std::vector<int>>> &calls,
                         std::string *error)
{
    void *lib = dlopen("libvelmo_scene_pluginmgr.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *error = dlerror();
        return false;
    }
    auto init = reinterpret_cast<void *(*)()>(dlsym(lib, "velmo2_scene_plugin_init"));
    auto invoke = reinterpret_cast<GVariant *(*)(void *, const char *, GVariant *, GVariant *)>(
        dlsym(lib, "velmo2_scene_plugin_invocation"));
    auto addon = reinterpret_cast<GVariant *(*)(const char *, int)>(dlsym(lib, "velmo2_scene_plugin_build_addon_info"));
    auto release = reinterpret_cast<void (*)(void *)>(dlsym(lib, "velmo2_scene_plugin_free"));
    void *ctx = (init && invoke && addon && release) ? init() : nullptr;
    bool ok = ctx != nullptr;
    if (!ok)
        *error = "stand-in entry points or context missing";
    for (size_t c = 0; ok && c < calls.size(); ++c) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        for (size_t i = 0; i < calls[c].second.size(); ++i) {
            const std::string key = "param" + std::to_string(i + 1);
            g_variant_builder_add(&b, "{sv}", key.c_str(), g_variant_new_int32(calls[c].second[i]));
        }
        GVariant *params = g_variant_ref_sink(g_variant_builder_end(&b));
        GVariant *info = addon("ty", 0);
        GVariant *reply = invoke(ctx, calls[c].first.c_str(), params, info);
        gint32 outer = -1;
        if (!reply || !g_variant_lookup(reply, "code", "i", &outer) || outer != 0) {
            ok = false;
            *error = calls[c].first + " refused";
        }
        if (reply)
            g_variant_unref(reply);
        g_variant_unref(info);
        g_variant_unref(params);
    }
    if (ctx)
        release(ctx);
    dlclose(lib);
    return ok;
}

// callWithInts with the test world's daemon stopped meanwhile, started
// again after; false (with *error set) when a step fails.
inline bool callWithDaemonStopped(const std::vector<std::pair<std::string, std::vector<int>>> &calls,
                                  std::string *error)
{
    if (std::system("velmo-world-daemon stop") != 0) {
        *error = "velmo-world-daemon stop failed";
        return false;
    }
    const bool ok = callWithInts(calls, error);
    if (std::system("velmo-world-daemon start") != 0) {
        *error += " velmo-world-daemon start failed";
        return false;
    }
    return ok;
}

} // namespace scene_standin

#endif
