/* Directory listings and file-type detection of the platform's advanced
 * library (libvelmo_adv).
 */
#ifndef VELMO_ADV_H
#define VELMO_ADV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of file answered by parse_file_type. */
enum velmo_file_type {
    VELMO_FILE_PROGRAM = 0, /* ELF executable, or a position-independent one with an interpreter */
    VELMO_FILE_LIBRARY = 1, /* ELF shared object without an interpreter */
    VELMO_FILE_SCRIPT = 2,  /* begins with "#!" */
    VELMO_FILE_KMODULE = 3, /* ELF relocatable object with a .modinfo section */
    VELMO_FILE_OTHER = 4,   /* anything else (directories, devices, data, text) */
    VELMO_FILE_LINK = 5     /* the path itself is a symbolic link */
};

/* Type of the file at path, judged from its content, never from its name.
 * A negative value (-errno) when the file cannot be examined (missing,
 * unreadable). */
int parse_file_type(const char *path);

struct stat;

/* parse_file_type for a file that the caller holds open for reading (opened
 * with O_NONBLOCK) and has fstat'ed into *st: 4 for anything but a regular
 * file, else judged from its content, read with pread(2) so that the file
 * offset stays where it was. The caller has made sure that the file is not
 * on a kernel pseudo filesystem (parse_file_type answers 4 for those and
 * never reads them). The descriptor stays open; a negative value (-errno)
 * when the file cannot be read. */
int parse_file_type_fd(int fd, const struct stat *st);

/* Every file below the directory, subdirectories descended (symbolic links
 * to directories are listed, not followed), directories themselves left out.
 * Entries are full paths, in name order, depth first. Returns a heap array
 * of *count heap strings (a non-NULL array with *count 0 for a directory
 * without files), or NULL with *count 0 when the directory cannot be read.
 * The caller frees every entry and then the array with free(). */
char **get_file_list_from_dir(const char *dir, int *count);

/* The entries directly inside the directory (files and subdirectories, no
 * descent), as full paths in name order; same ownership and failure rules as
 * get_file_list_from_dir. */
char **get_path_list_from_dir(const char *dir, int *count);

#ifdef __cplusplus
}
#endif

#endif
