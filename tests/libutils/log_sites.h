/* The call site of the library's last log call, as log_sites.c keeps it. */
#ifndef LIBUTILS_LOG_SITES_H
#define LIBUTILS_LOG_SITES_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velmo_log_site {
    int level;
    int source_id;
    char file[64];
    int line;
} velmo_log_site;

extern velmo_log_site velmo_test_last_log_site;

#ifdef __cplusplus
}
#endif

#endif
