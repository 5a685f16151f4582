/* Module name of a kernel-module file (libvelmo_kmodext), an addition to
 * libkmod.
 */
#ifndef RVB_KMOD_H
#define RVB_KMOD_H

#include <stddef.h>
#include <libkmod.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the module's own name into buf: the "name=" entry of the file's
 * .modinfo section, or, when the section names none, libkmod's name for the
 * module (derived from the file name).
 *
 * info: the module's information list as kmod_module_get_info gave it, or
 *       NULL to have it read here.
 * size: the size of buf in bytes.
 *
 * Returns 0 on success. Negative errno values on failure, buf then
 * untouched: -EINVAL for a NULL module or buffer or a size of 0,
 * -ENAMETOOLONG when the name and its NUL do not fit into size bytes, or the
 * error of kmod_module_get_info when the file's module information cannot be
 * read (a file that is no kernel module). */
int rvb_kmod_module_get_module_name(struct kmod_module *mod, const struct kmod_list *info,
                                    size_t size, char *buf);

#ifdef __cplusplus
}
#endif

#endif
