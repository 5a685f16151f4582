/*
 * Copies a kernel module's name into the caller's buffer with the help of libkmod. The first
 * non-empty "name" entry of the module's info list is preferred, and kmod_module_get_name is asked
 * only when there is none.
 */
#include "rvb_kmod.h"

#include <errno.h>
#include <string.h>

static int put_name(const char *name, size_t size, char *buf)
{
    size_t len = strlen(name);
    if (len >= size)
        return -ENAMETOOLONG;
    memcpy(buf, name, len + 1);
    return 0;
}

int rvb_kmod_module_get_module_name(struct kmod_module *mod, const struct kmod_list *info,
                                    size_t size, char *buf)
{
    if (mod == NULL || buf == NULL || size == 0)
        return -EINVAL;

    /* Set only when the list is fetched here, so a list passed in by the caller is never freed. */
    struct kmod_list *own = NULL;
    if (info == NULL) {
        int n = kmod_module_get_info(mod, &own);
        if (n < 0)
            return n;
        info = own;
    }

    int rc = 1; /* not found yet */
    const struct kmod_list *it;
    kmod_list_foreach(it, info) {
        const char *key = kmod_module_info_get_key(it);
        const char *value = kmod_module_info_get_value(it);
        if (key != NULL && strcmp(key, "name") == 0 && value != NULL && value[0] != '\0') {
            rc = put_name(value, size, buf);
            break;
        }
    }
    if (own != NULL)
        kmod_module_info_free_list(own);
    /* A name that is too long ends here with its error instead of falling back to the other
       source. */
    if (rc <= 0)
        return rc;

    const char *name = kmod_module_get_name(mod);
    if (name == NULL || name[0] == '\0')
        return -ENOENT;
    return put_name(name, size, buf);
}
