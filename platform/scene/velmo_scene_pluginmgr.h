/* Stand-in for the platform's scene plug-in manager (libvelmo_scene_pluginmgr).
 *
 * Five entry points, as the daemon's bridge loads them:
 *   init           -> context (NULL on failure)
 *   invocation     (context, function name, params "a{sv}" or NULL, add-on)
 *                  -> reply {"code": i, "data": {"code": i, "data": value}},
 *                     a new reference owned by the caller
 *   get_scenes     (context, GVariant **out) -> 0; *out = "as" of known scenes
 *   build_addon_info (scene, value) -> {"scene": s, "value": i}, a new reference
 *   free           (context)
 *
 * Outer codes of the manager: -1 no context, -2 unknown function, -3 the
 * parameters are not an "a{sv}" dictionary.
 * Inner codes of the plug-ins: -1 a parameter is missing or of the wrong type,
 * -2 already present (an add that changes nothing), -3 not present (a removal
 * or lookup of an absent entry), -4 the named object cannot be found (a pid
 * without a program, a path without a module name), -5 the state cannot be
 * stored (nothing changed).
 *
 * The state lives in the directory named by VELMO_SCENE_DIR (default
 * "/var/lib/velmo-scene"); see platform/README.md for its files and for the
 * test files (journal, faults, sys_devices, admctl_user_policy).
 */
#ifndef VELMO_SCENE_PLUGINMGR_H
#define VELMO_SCENE_PLUGINMGR_H

#include <glib.h>

G_BEGIN_DECLS

#define VELMO_SCENE_DIR_ENV "VELMO_SCENE_DIR"
#define VELMO_SCENE_DEFAULT_DIR "/var/lib/velmo-scene"

void *velmo2_scene_plugin_init(void);
GVariant *velmo2_scene_plugin_invocation(void *context, const char *method, GVariant *params,
                                         GVariant *addon);
int vlemo2_scene_plugin_get_scenes(void *context, void *scenes);
GVariant *velmo2_scene_plugin_build_addon_info(const char *scene, int value);
void velmo2_scene_plugin_free(void *context);

G_END_DECLS

#endif
