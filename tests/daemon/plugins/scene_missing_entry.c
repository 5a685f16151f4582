/* Test-only scene plug-in manager library with four of its five entry
 * points: velmo2_scene_plugin_free is missing, so the daemon's start-up must
 * end with status 1. The functions are never called. */
void *velmo2_scene_plugin_init(void) { return 0; }
void *velmo2_scene_plugin_invocation(void) { return 0; }
void *vlemo2_scene_plugin_get_scenes(void) { return 0; }
void *velmo2_scene_plugin_build_addon_info(void) { return 0; }
