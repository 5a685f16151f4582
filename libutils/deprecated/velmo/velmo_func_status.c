/* Older interface: the old function numbers over the current status
 * functions, the version file of the security module, and the retired
 * configuration entry points. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "velmo/deprecated/velmo_func_status.h"
#include "velmo/velmo_status.h"
#include "deprecated/velmo_old.h"

/* Translates the old function numbers to current sub-module numbers and forwards reads and changes
   to the current status functions, with -1 for a number that has no counterpart. The version
   reader hands out a heap copy of a kernel text file, and the read-only support check is built on
   it. The configuration entry points just answer -1. */
#define OLD_FUNC_SM_MODE 9
#define VELMO_VERSION_FILE "/sys/kernel/security/velmo/version"
#define VELMO_VERSION_MAX 19

/* The sub-module of an old function number, or -1 when it has none. */
static int old_func_sub_module(int func)
{
    if (func >= 0 && func <= 6)
        return func;
    /* The one number that shifts: old 10 is sub-module 11. Numbers 7, 8 and 9 fall through to -1. */
    if (func == 10)
        return 11;
    return -1;
}

int velmo_get_func_status(int func)
{
    /* Must come before the mapping, which knows no 9 and would answer -1. */
    if (func == OLD_FUNC_SM_MODE)
        return velmo_get_sm_status();
    const int sub_module = old_func_sub_module(func);
    if (sub_module < 0)
        return -1;
    return velmo_get_sub_module_status(sub_module);
}
VELMO_OLD_ALIAS(velmo_get_func_status, _get_func_status)

int velmo_set_func_status(int func, int status)
{
    /* There is no special case for 9 here, so that number can be read but not set: it gives -1. */
    const int sub_module = old_func_sub_module(func);
    if (sub_module < 0)
        return -1;
    return velmo_set_sub_module_status(sub_module, status, 1);
}

int velmo_getstatus(void)
{
    return velmo_get_velmo_status();
}

int velmo_setstatus(int status)
{
    /* Module 0 only, persistent (effective time 1), no reboot. */
    return velmo_set_security_module_status(0, status, -1, -1, 1, 0) < 0 ? -1 : 0;
}

int velmo_version_get(int unused, char **version)
{
    (void)unused;
    if (version == NULL)
        return -3;
    const int fd = open(VELMO_VERSION_FILE, O_RDONLY | O_CLOEXEC);
    /* A missing file gives -2, so callers can tell it from the other failures, which share -3. */
    if (fd < 0)
        return errno == ENOENT ? -2 : -3;
    /* One byte more than is ever read, so the text stays NUL-terminated even when all 19 bytes are
       filled. */
    char text[VELMO_VERSION_MAX + 1] = { 0 };
    size_t got = 0;
    /* A read may return fewer bytes than asked for, so reading goes on until end of file or 19
       bytes; longer contents are cut. A line end in the file stays in the text. */
    while (got < VELMO_VERSION_MAX) {
        const ssize_t n = read(fd, text + got, VELMO_VERSION_MAX - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -3;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    /* The caller owns this copy and frees it; *version is written only on success. */
    char *copy = strdup(text);
    if (copy == NULL)
        return -3;
    *version = copy;
    return 0;
}

int velmo_check_readonly_ppro_support(void)
{
    char *version = NULL;
    /* A version that cannot be read counts as not supported. */
    if (velmo_version_get(0, &version) != 0 || version == NULL)
        return 0;
    const int supported = strcmp(version, "5.1") >= 0;
    free(version);
    return supported;
}

int velmo_conf_add()
{
    return -1;
}
VELMO_OLD_ALIAS(velmo_conf_add, velmo_conf_set)
