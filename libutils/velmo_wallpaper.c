/* The wallpaper functions ("/wallpaper"): a locked background for all users. */
#include "velmo/velmo_wallpaper.h"
#include "velmo_call.h"

/* Both functions are single calls on wallpaper_family: globalSet hands over the path together with
   its argument name, and globalUnset passes NULL because it has no arguments. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "wallpaper", "velmo_wallpaper" };
static const velmo_family wallpaper_family = { "/wallpaper", "com.tarun.velmo.wallpaper", &log_unit };

int velmo_wallpaper_global_set(const char *path)
{
    VELMO_CALL(c, wallpaper_family);
    return velmo_call_scalar_text(&c, "globalSet", "path", path);
}

int velmo_wallpaper_global_unset(void)
{
    VELMO_CALL(c, wallpaper_family);
    return velmo_call_scalar(&c, "globalUnset", NULL);
}
