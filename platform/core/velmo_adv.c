/*
 * Judges file types from content and lists directories. For a type, judge_content reads the first
 * block into a struct elf_file, settles scripts and non-ELF data at once, and hands ELF files to
 * elf_type, whose helpers fetch table entries with read_at through the same cached window. For a
 * listing, collect fills one path_list, recursing if asked, and listing passes its array to the
 * caller. parse_file_type and collect check for pseudo filesystems themselves, whereas
 * parse_file_type_fd leaves that to its caller.
 */
#define _GNU_SOURCE
#include "velmo_adv.h"
#include "velmo_pseudo_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- file type ---------------------------------------------------------- */

/* Reads go through one window of the file: the ELF header, the program
 * header table and the section headers of small files usually lie in the
 * first block, so most files cost a single read. */
#define ELF_WINDOW 4096

/* State of one file under examination. is64 and big_endian must be set before elf_type runs, since
   field positions and get_uint depend on them. A win_len of 0 means that nothing is cached. */
struct elf_file {
    int fd;
    off_t size;
    int is64;
    int big_endian;
    uint64_t win_off;  /* file offset of win[0] */
    size_t win_len;    /* bytes of win that hold file data */
    unsigned char win[ELF_WINDOW];
};

/* Repeats short and interrupted reads until len bytes are in or the file ends. Reaching the end
   early is still success with *got below len, so callers must compare the two. On an error *got is
   not written. */
static int pread_full(int fd, void *buf, size_t len, uint64_t off, size_t *got)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, (char *)buf + done, len - done, (off_t)(off + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    *got = done;
    return 0;
}

/* Fills the window with the file from off on. */
static int load_window(struct elf_file *f, uint64_t off)
{
    /* off must not lie beyond size or this subtraction would wrap; read_at checks that first. */
    uint64_t left = (uint64_t)f->size - off;
    size_t want = left < ELF_WINDOW ? (size_t)left : ELF_WINDOW;
    size_t got = 0;
    /* The window is marked empty before the read, so a failure halfway cannot leave the old length
       describing overwritten bytes. */
    f->win_len = 0;
    if (pread_full(f->fd, f->win, want, off, &got) != 0)
        return -1;
    f->win_off = off;
    f->win_len = got;
    return 0;
}

static int read_at(struct elf_file *f, uint64_t off, void *buf, size_t len)
{
    /* Offsets come from the file itself and may be huge, so the test subtracts instead of
       computing off + len, which could wrap. With size 1000 and off 990, a len of 20 exceeds the
       10 bytes left and is refused. */
    if (off > (uint64_t)f->size || len > (uint64_t)f->size - off)
        return -1;
    if (len > ELF_WINDOW) {
        size_t got = 0;
        return pread_full(f->fd, buf, len, off, &got) == 0 && got == len ? 0 : -1;
    }
    /* Reloads unless the whole range is cached. For a window of 4096 bytes at offset 4096, a read
       of 16 bytes at 8180 finds only 12 left, so the window moves to 8180. The second length test
       catches a file that has become shorter than its stated size. */
    if (off < f->win_off || off - f->win_off > f->win_len || len > f->win_len - (off - f->win_off)) {
        if (load_window(f, off) != 0 || len > f->win_len)
            return -1;
    }
    memcpy(buf, f->win + (off - f->win_off), len);
    return 0;
}

/* Takes the most significant byte first, whichever end it is stored at. The bytes 34 12 give
   0x1234 in a little-endian file and 0x3412 in a big-endian one. */
static uint64_t get_uint(const struct elf_file *f, const unsigned char *p, int len)
{
    uint64_t v = 0;
    for (int i = 0; i < len; i++) {
        int idx = f->big_endian ? i : len - 1 - i;
        v = (v << 8) | p[idx];
    }
    return v;
}

enum { ELF_ET_REL = 1, ELF_ET_EXEC = 2, ELF_ET_DYN = 3, ELF_PT_INTERP = 3 };

/* The type is the first four bytes of a program header in both ELF classes, so is64 does not
   matter here. An entry that cannot be read ends the search with "no" rather than an error. */
static int has_interpreter(struct elf_file *f, uint64_t phoff, unsigned phentsize,
                           unsigned phnum)
{
    if (phoff == 0 || phentsize < 4)
        return 0;
    for (unsigned i = 0; i < phnum; i++) {
        unsigned char p_type[4];
        if (read_at(f, phoff + (uint64_t)i * phentsize, p_type, sizeof p_type) != 0)
            return 0;
        if (get_uint(f, p_type, 4) == ELF_PT_INTERP)
            return 1;
    }
    return 0;
}

/* Section names are offsets into a string table that is itself a section, number shstrndx. Its
   header is therefore read first, then each section's name is looked up in it. */
static int has_modinfo_section(struct elf_file *f, uint64_t shoff, unsigned shentsize,
                               unsigned shnum, unsigned shstrndx)
{
    const unsigned off_pos = f->is64 ? 24 : 16;
    const unsigned size_pos = f->is64 ? 32 : 20;
    const int word = f->is64 ? 8 : 4;
    unsigned char sh[64];
    /* The upper bound keeps an entry size taken from the file from overrunning sh; the lower one
       makes sure the offset and size fields are inside it, at least 40 bytes for 64-bit files and
       24 for 32-bit ones. */
    if (shoff == 0 || shentsize < size_pos + (unsigned)word || shentsize > sizeof sh ||
        shstrndx >= shnum)
        return 0;
    if (read_at(f, shoff + (uint64_t)shstrndx * shentsize, sh, shentsize) != 0)
        return 0;
    /* Both values must be taken out now, because the loop reuses sh for every section header. */
    uint64_t str_off = get_uint(f, sh + off_pos, word);
    uint64_t str_size = get_uint(f, sh + size_pos, word);
    static const char wanted[] = ".modinfo";
    for (unsigned i = 0; i < shnum; i++) {
        if (read_at(f, shoff + (uint64_t)i * shentsize, sh, shentsize) != 0)
            return 0;
        uint64_t name = get_uint(f, sh, 4);
        /* sizeof wanted is 9 with the NUL, so the comparison matches the full name and not a
           longer one that starts the same way. A name at 95 in a table of 100 bytes has only 5
           left and is skipped. */
        if (name >= str_size || str_size - name < sizeof wanted)
            continue;
        char buf[sizeof wanted];
        if (read_at(f, str_off + name, buf, sizeof buf) == 0 && memcmp(buf, wanted, sizeof buf) == 0)
            return 1;
    }
    return 0;
}

/* eh must hold 64 readable bytes, as the 64-bit layout is read up to byte 63. Program headers
   matter only for ET_DYN and section headers only for ET_REL. */
static int elf_type(struct elf_file *f, const unsigned char *eh)
{
    const unsigned char *p = eh;
    uint64_t type = get_uint(f, p + 16, 2);
    uint64_t phoff, shoff;
    unsigned phentsize, phnum, shentsize, shnum, shstrndx;
    if (f->is64) {
        phoff = get_uint(f, p + 32, 8);
        shoff = get_uint(f, p + 40, 8);
        phentsize = (unsigned)get_uint(f, p + 54, 2);
        phnum = (unsigned)get_uint(f, p + 56, 2);
        shentsize = (unsigned)get_uint(f, p + 58, 2);
        shnum = (unsigned)get_uint(f, p + 60, 2);
        shstrndx = (unsigned)get_uint(f, p + 62, 2);
    } else {
        phoff = get_uint(f, p + 28, 4);
        shoff = get_uint(f, p + 32, 4);
        phentsize = (unsigned)get_uint(f, p + 42, 2);
        phnum = (unsigned)get_uint(f, p + 44, 2);
        shentsize = (unsigned)get_uint(f, p + 46, 2);
        shnum = (unsigned)get_uint(f, p + 48, 2);
        shstrndx = (unsigned)get_uint(f, p + 50, 2);
    }
    switch (type) {
    case ELF_ET_EXEC:
        return VELMO_FILE_PROGRAM;
    /* Position-independent programs and shared libraries share this type; the interpreter entry
       tells them apart. */
    case ELF_ET_DYN:
        return has_interpreter(f, phoff, phentsize, phnum) ? VELMO_FILE_PROGRAM
                                                           : VELMO_FILE_LIBRARY;
    case ELF_ET_REL:
        return has_modinfo_section(f, shoff, shentsize, shnum, shstrndx) ? VELMO_FILE_KMODULE
                                                                         : VELMO_FILE_OTHER;
    default:
        return VELMO_FILE_OTHER;
    }
}

/* The type of the regular file open at fd, of the given size, from its
 * content. */
static int judge_content(int fd, off_t size)
{
    struct elf_file file;
    struct elf_file *f = &file;
    f->fd = fd;
    f->size = size;
    f->is64 = 0;
    f->big_endian = 0;
    f->win_off = 0;
    f->win_len = 0;

    /* The first block: the "#!" of a script, or the ELF header and, in
     * most files, the program header table behind it. A file smaller than
     * the block is asked for its stated size, which spares the read that
     * would find its end. */
    const size_t first = size > 0 && size < ELF_WINDOW ? (size_t)size : ELF_WINDOW;
    if (pread_full(fd, f->win, first, 0, &f->win_len) != 0)
        return errno ? -errno : -EIO;
    const unsigned char *eh = f->win;
    const size_t n = f->win_len;
    if (n >= 2 && eh[0] == '#' && eh[1] == '!')
        return VELMO_FILE_SCRIPT;
    /* 52 bytes is the length of a 32-bit ELF header. The 64 bytes of the larger one can be
       demanded only once the class byte has been read. */
    if (n < 52 || memcmp(eh, "\177ELF", 4) != 0)
        return VELMO_FILE_OTHER;
    if ((eh[4] != 1 && eh[4] != 2) || (eh[5] != 1 && eh[5] != 2))
        return VELMO_FILE_OTHER;
    f->is64 = eh[4] == 2;
    f->big_endian = eh[5] == 2;
    if (f->is64 && n < 64)
        return VELMO_FILE_OTHER;
    /* A 32-bit file may end after 52 bytes, so the rest of this copy is zeroed. It also stays
       valid when read_at refills the window. */
    unsigned char header[64];
    memset(header, 0, sizeof header);
    memcpy(header, eh, n < sizeof header ? n : sizeof header);
    return elf_type(f, header);
}

/* Type and size are taken from *st without another fstat, so it must describe this very
   descriptor. */
int parse_file_type_fd(int fd, const struct stat *st)
{
    if (fd < 0 || st == NULL)
        return -EINVAL;
    if (!S_ISREG(st->st_mode))
        return VELMO_FILE_OTHER;
    return judge_content(fd, st->st_size);
}

int parse_file_type(const char *path)
{
    if (path == NULL || path[0] == '\0')
        return -EINVAL;
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno ? -errno : -EIO;
    if (S_ISLNK(st.st_mode))
        return VELMO_FILE_LINK;
    if (!S_ISREG(st.st_mode))
        return VELMO_FILE_OTHER;

    /* The path may change after the lstat. O_NOFOLLOW refuses a link put in its place, O_NONBLOCK
       keeps the open from waiting on a FIFO, and the fstat below makes the answer depend on the
       file actually opened. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno ? -errno : -EIO;
    int result = VELMO_FILE_OTHER;
    if (fstat(fd, &st) != 0)
        result = errno ? -errno : -EIO;
    /* Files of kernel pseudo filesystems are never read. */
    else if (S_ISREG(st.st_mode) && !velmo_fd_on_pseudo_fs(fd))
        result = judge_content(fd, st.st_size);
    close(fd);
    return result;
}

/* ---- directory listings ------------------------------------------------- */

struct path_list {
    /* Heap array of heap strings, owned by the list until listing returns it. */
    char **items;
    int count;
    int cap;
};

/* Takes over item only on success; after -1 the caller still has to free it. Capacity grows 16,
   32, 64 and so on. */
static int list_add(struct path_list *l, char *item)
{
    if (l->count == l->cap) {
        int cap = l->cap ? l->cap * 2 : 16;
        /* The result goes into a separate variable so that the old array is still reachable for
           list_drop if realloc fails. */
        char **items = realloc(l->items, (size_t)cap * sizeof *items);
        if (items == NULL)
            return -1;
        l->items = items;
        l->cap = cap;
    }
    l->items[l->count++] = item;
    return 0;
}

static void list_drop(struct path_list *l)
{
    for (int i = 0; i < l->count; i++)
        free(l->items[i]);
    free(l->items);
    l->items = NULL;
    l->count = l->cap = 0;
}

/* scandir keeps the entries for which this returns non-zero. Other names beginning with a dot are
   kept. */
static int skip_dot(const struct dirent *d)
{
    return strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0;
}

/* Avoids a doubled slash: "/" and "etc" give "/etc", "/usr" and "bin" give "/usr/bin". */
static char *join(const char *dir, const char *name)
{
    size_t dl = strlen(dir);
    char *out = NULL;
    if (asprintf(&out, "%s%s%s", dir, (dl > 0 && dir[dl - 1] == '/') ? "" : "/", name) < 0)
        return NULL;
    return out;
}

/* Lists dir into l; descends when recurse is set. Returns -1 when dir itself
 * cannot be read or memory runs out; unreadable subdirectories are skipped. */
static int collect(const char *dir, int recurse, int depth, struct path_list *l)
{
    /* A pseudo filesystem lists as an empty directory. */
    if (velmo_path_on_pseudo_fs(dir))
        return 0;
    struct dirent **names = NULL;
    int n = scandir(dir, &names, skip_dot, alphasort);
    if (n < 0)
        return -1;
    int rc = 0;
    /* The loop runs to its end even after a failure, because every names[i] has to be freed. */
    for (int i = 0; i < n; i++) {
        char *full = rc == 0 ? join(dir, names[i]->d_name) : NULL;
        free(names[i]);
        if (rc != 0)
            continue;
        if (full == NULL) {
            rc = -1;
            continue;
        }
        struct stat st;
        /* lstat makes a link to a directory count as a plain entry, so the descent cannot run in
           circles through links. */
        int is_dir = lstat(full, &st) == 0 && S_ISDIR(st.st_mode);
        if (!recurse) {
            if (list_add(l, full) != 0) {
                free(full);
                rc = -1;
            }
            continue;
        }
        /* Directories never enter a recursive list, so their path is freed here. The depth limit
           bounds the recursion: directories below level 256 are not opened. */
        if (is_dir) {
            /* A subdirectory that cannot be read contributes nothing. */
            if (depth < 256)
                (void)collect(full, 1, depth + 1, l);
            free(full);
            continue;
        }
        if (list_add(l, full) != 0) {
            free(full);
            rc = -1;
        }
    }
    free(names);
    return rc;
}

static char **listing(const char *dir, int *count, int recurse)
{
    if (count != NULL)
        *count = 0;
    if (dir == NULL || dir[0] == '\0' || count == NULL)
        return NULL;
    struct path_list l = { NULL, 0, 0 };
    /* A failure discards the entries gathered so far, so the caller never gets a partial array
       along with NULL. */
    if (collect(dir, recurse, 0, &l) != 0) {
        list_drop(&l);
        return NULL;
    }
    /* An empty directory never allocated an array. One spare element gives a non-NULL result,
       which callers need to tell "empty" from "failed". */
    if (l.items == NULL) {
        l.items = calloc(1, sizeof *l.items);
        if (l.items == NULL)
            return NULL;
    }
    *count = l.count;
    return l.items;
}

char **get_file_list_from_dir(const char *dir, int *count)
{
    return listing(dir, count, 1);
}

char **get_path_list_from_dir(const char *dir, int *count)
{
    return listing(dir, count, 0);
}
