/* Pseudo filesystems: kernel interfaces that look like files (procfs, sysfs,
 * devpts, debugfs, tracefs, securityfs, cgroup, bpf, configfs, pstore and the
 * like). Reading one of their files can consume or change kernel state (a
 * read of /proc/kmsg takes the message off the kernel log) or block, so
 * directory walks do not descend into them and file-type detection and
 * hashing do not read their files. One statfs per directory or file.
 */
#ifndef VELMO_PSEUDO_FS_H
#define VELMO_PSEUDO_FS_H

#include <sys/vfs.h>

static inline int velmo_fs_type_is_pseudo(unsigned long type)
{
    switch (type & 0xffffffffUL) {
    case 0x9fa0UL:     /* proc */
    case 0x62656572UL: /* sysfs */
    case 0x1cd1UL:     /* devpts */
    case 0x64626720UL: /* debugfs */
    case 0x74726163UL: /* tracefs */
    case 0x73636673UL: /* securityfs */
    case 0x27e0ebUL:   /* cgroup */
    case 0x63677270UL: /* cgroup2 */
    case 0xcafe4a11UL: /* bpf */
    case 0x62656570UL: /* configfs */
    case 0x6165676cUL: /* pstore */
    case 0x42494e4dUL: /* binfmt_misc */
    case 0xde5e81e4UL: /* efivarfs */
    case 0xf97cff8cUL: /* selinuxfs */
    case 0x43415d53UL: /* smackfs */
    case 0x65735543UL: /* fusectl */
    case 0x6e736673UL: /* nsfs */
        return 1;
    default:
        return 0;
    }
}

/* 1 when path (symbolic links followed) lies on a pseudo filesystem. */
static inline int velmo_path_on_pseudo_fs(const char *path)
{
    struct statfs st;
    return path != 0 && statfs(path, &st) == 0 && velmo_fs_type_is_pseudo((unsigned long)st.f_type);
}

/* 1 when the open file fd lies on a pseudo filesystem. */
static inline int velmo_fd_on_pseudo_fs(int fd)
{
    struct statfs st;
    return fstatfs(fd, &st) == 0 && velmo_fs_type_is_pseudo((unsigned long)st.f_type);
}

#endif
