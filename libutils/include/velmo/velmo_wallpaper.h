/* libvelmo_utils: a locked desktop background for every user ("/wallpaper",
 * "com.tarun.velmo.wallpaper").
 *
 * Plain C. Each function is one blocking call of the daemon and returns its
 * result code (see velmo_error_code.h): 0, -1 on failure, -105 when the file
 * is not an image.
 */
#ifndef VELMO_WALLPAPER_H
#define VELMO_WALLPAPER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets and locks the image file `path` as every user's background. */
int velmo_wallpaper_global_set(const char *path);
/* Removes the lock and the setting. */
int velmo_wallpaper_global_unset(void);

#ifdef __cplusplus
}
#endif

#endif
