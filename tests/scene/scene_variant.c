/* A scene plug-in manager for start-up tests: built once per variant, each
 * leaving out one entry point (OMIT_<name>) or failing its init (INIT_FAILS). */
#include <glib.h>

#ifndef OMIT_INIT
void *velmo2_scene_plugin_init(void)
{
#ifdef INIT_FAILS
    return NULL;
#else
    static int context;
    return &context;
#endif
}
#endif

#ifndef OMIT_INVOCATION
GVariant *velmo2_scene_plugin_invocation(void *context, const char *method, GVariant *params,
                                         GVariant *addon)
{
    (void)context;
    (void)method;
    (void)params;
    (void)addon;
    return g_variant_ref_sink(g_variant_new_parsed("{'code': <0>, 'data': <{'code': <0>}>}"));
}
#endif

#ifndef OMIT_GET_SCENES
int vlemo2_scene_plugin_get_scenes(void *context, void *scenes)
{
    (void)context;
    (void)scenes;
    return 0;
}
#endif

#ifndef OMIT_BUILD_ADDON_INFO
GVariant *velmo2_scene_plugin_build_addon_info(const char *scene, int value)
{
    (void)scene;
    (void)value;
    return g_variant_ref_sink(g_variant_new_parsed("@a{sv} {}"));
}
#endif

#ifndef OMIT_FREE
void velmo2_scene_plugin_free(void *context)
{
    (void)context;
}
#endif
