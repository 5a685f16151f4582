/* Older interface: whitelist labels of files, directories, packages and
 * programs with their needed libraries; the whitelists as linked lists; the
 * retired installer-package list; and the command runner. Everything goes
 * through the library's current functions and the older label setters. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "velmo/deprecated/kmod_protect.h"
#include "velmo/deprecated/libvelmo.h"
#include "velmo/deprecated/velmo_whlist.h"
#include "velmo/velmo_exec.h"
#include "velmo/velmo_file.h"
#include "velmo/velmo_kmod.h"
#include "velmo/velmo_wallpaper.h"
#include "velmo_adv.h"
#include "velmo_core.h"
#include "deprecated/velmo_old.h"
#include "velmo_child.h"
#include "velmo_whlist_internal.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "deprecated_whlist", "deprecated/velmowhlist/velmo_whlist" };

enum {
    KIND_EXEC = 0,
    KIND_PROTECT = 1,
    KIND_KMOD = 2,
};

enum {
    OP_ADD = 0,
    OP_DELETE = 1,
    OP_UPDATE = 2,
};

#define WHLIST_ERR_ARG (-1007)
#define WHLIST_ERR_NO_LIST (-1008)

/* Longest line of a package listing or a library lookup that is looked at,
 * and longest path word taken from a library lookup. */
#define WHLIST_LINE_MAX 1023
#define WHLIST_LOCATOR_WORD_MAX 127
#define WHLIST_PACKAGE_NAME_MAX 255
#define WHLIST_HASH_MAX 65
#define WHLIST_KMOD_NAME_MAX 56

/* ------------------------------------------------------------ data lists */

#define WHLIST_DATA_DIR "/usr/share/velmo-utils/data/"

static const struct {
    const char *file;
    const char *label;
} data_lists[] = {
    { WHLIST_DATA_DIR "nabsoft_list", "nabsoft" },
    { WHLIST_DATA_DIR "trust_list", "trusted" },
    { WHLIST_DATA_DIR "parent_list", "parent" },
    { WHLIST_DATA_DIR "script_list", "script" },
};
#define DATA_LIST_COUNT (sizeof data_lists / sizeof data_lists[0])

/* The data lists as one operation sees them: each list read once, on first
 * need, into the set of the paths it names (every line as written, and the
 * canonical form of every line that resolves). */
typedef struct label_lists {
    int loaded;
    GHashTable *names[DATA_LIST_COUNT];
    GHashTable *dirs; /* directory of a line -> its canonical form, "" when it has none */
} label_lists;

#define LABEL_LISTS_INIT { 0, { NULL }, NULL }

/* A line whose canonical form can be had from its directory's: absolute,
 * and no empty, "." or ".." part. */
static int plain_absolute(const char *line)
{
    if (line[0] != '/')
        return 0;
    for (const char *part = line + 1;; ) {
        const char *end = strchrnul(part, '/');
        const size_t n = (size_t)(end - part);
        if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
            return 0;
        if (*end == '\0')
            return 1;
        part = end + 1;
    }
}

/* realpath as a GLib string. */
static char *g_realpath(const char *path)
{
    char *resolved = realpath(path, NULL);
    char *copy = g_strdup(resolved);
    free(resolved);
    return copy;
}

/* The canonical form of a line that names an existing file, else NULL (a
 * GLib string).
 * Lines of one directory share the resolution of the directory: a line that
 * is no symbolic link is the directory's canonical form and its own name. */
static char *line_canonical(label_lists *lists, const char *line)
{
    if (!plain_absolute(line)) {
        struct stat st;
        return stat(line, &st) == 0 ? g_realpath(line) : NULL;
    }
    const char *slash = strrchr(line, '/');
    char *dir = slash == line ? g_strdup("/") : g_strndup(line, (gsize)(slash - line));
    const char *canonical_dir = g_hash_table_lookup(lists->dirs, dir);
    if (canonical_dir == NULL) {
        char *resolved = g_realpath(dir);
        canonical_dir = resolved != NULL ? resolved : g_strdup("");
        g_hash_table_insert(lists->dirs, dir, (gpointer)canonical_dir);
    } else {
        g_free(dir);
    }
    if (*canonical_dir == '\0')
        return NULL;
    struct stat st;
    if (lstat(line, &st) != 0)
        return NULL;
    if (S_ISLNK(st.st_mode))
        return g_realpath(line);
    return g_strconcat(strcmp(canonical_dir, "/") == 0 ? "" : canonical_dir, slash, NULL);
}

static GHashTable *read_data_list(label_lists *lists, const char *file)
{
    GHashTable *names = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    FILE *in = fopen(file, "re");
    if (in == NULL)
        return names; /* a list that cannot be opened names nothing */
    char *line = NULL;
    size_t size = 0;
    ssize_t len;
    while ((len = getline(&line, &size, in)) >= 0) {
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        if (len == 0)
            continue;
        g_hash_table_add(names, g_strndup(line, (gsize)len));
        char *canonical = line_canonical(lists, line);
        if (canonical != NULL)
            g_hash_table_add(names, canonical);
    }
    free(line);
    fclose(in);
    return names;
}

static void label_lists_load(label_lists *lists)
{
    if (lists->loaded)
        return;
    lists->dirs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (size_t i = 0; i < DATA_LIST_COUNT; ++i)
        lists->names[i] = read_data_list(lists, data_lists[i].file);
    lists->loaded = 1;
}

static void label_lists_release(label_lists *lists)
{
    for (size_t i = 0; i < DATA_LIST_COUNT; ++i) {
        if (lists->names[i] != NULL)
            g_hash_table_destroy(lists->names[i]);
        lists->names[i] = NULL;
    }
    if (lists->dirs != NULL)
        g_hash_table_destroy(lists->dirs);
    lists->dirs = NULL;
    lists->loaded = 0;
}

/* The label of the first data list that names `absolute`, else "verified". */
static const char *data_list_label(label_lists *lists, const char *absolute)
{
    label_lists_load(lists);
    for (size_t i = 0; i < DATA_LIST_COUNT; ++i) {
        if (g_hash_table_contains(lists->names[i], absolute))
            return data_lists[i].label;
    }
    return "verified";
}

/* ------------------------------------------------------------ label choice */

/* get_mark_label: the label of an existing file of type `type` (as
 * parse_file_type tells it) for the list `kind`, or NULL when the file does
 * not belong there. `absolute` is the file's absolute path when the caller
 * knows it, else NULL. An added file whose absolute path cannot be had gets
 * none: "unknown" would turn the add into a removal. */
static const char *get_mark_label(label_lists *lists, int kind, int remove, const char *path, int type,
                                  const char *absolute)
{
    if (type < 0 || type > VELMO_FILE_OTHER)
        return NULL;
    if (kind == KIND_PROTECT)
        return remove ? "none" : "readonly";
    const int fits = (kind == KIND_EXEC && type <= VELMO_FILE_SCRIPT) ||
                     (kind == KIND_KMOD && type == VELMO_FILE_KMODULE);
    if (!fits)
        return NULL;
    if (remove)
        return "unknown";
    if (absolute != NULL)
        return data_list_label(lists, absolute);
    char *made = get_absolute_path(path);
    if (made == NULL)
        return NULL;
    const char *label = data_list_label(lists, made);
    free(made);
    return label;
}

/* ------------------------------------------------------------ label lists */

/* A growing array of velmo_mark_record, handed out as one block. */
typedef struct mark_list {
    velmo_mark_record *records;
    int count;
    int capacity;
    int failed; /* an allocation failed: the list is not to be used */
} mark_list;

/* Room for `capacity` records at once, when the most a list can hold is
 * known (a directory's listing). A block of many records is handed to the
 * kernel as one of huge pages where it allows them: a record is 4128 bytes,
 * and faulting in a large list page by page costs more than filling it. */
#define MARK_LIST_HUGE_PAGE ((size_t)2 << 20)

static void mark_list_reserve(mark_list *list, int capacity)
{
    if (capacity <= list->capacity)
        return;
    const size_t size = (size_t)capacity * sizeof(velmo_mark_record);
    void *block = NULL;
    if (list->records == NULL && size >= 2 * MARK_LIST_HUGE_PAGE) {
        const size_t whole = (size + MARK_LIST_HUGE_PAGE - 1) & ~(MARK_LIST_HUGE_PAGE - 1);
        if (posix_memalign(&block, MARK_LIST_HUGE_PAGE, whole) == 0)
            (void)madvise(block, whole, MADV_HUGEPAGE);
        else
            block = NULL;
    } else {
        block = realloc(list->records, size);
    }
    if (block == NULL) {
        list->failed = 1;
        return;
    }
    list->records = block;
    list->capacity = capacity;
}

/* Appends (path, label); a path that does not fit a record is left out, for
 * a cut path would name another file. Only the path, its end and the label
 * are written: a record is read up to the NUL of each field. */
static void mark_list_append(mark_list *list, const char *path, const char *label)
{
    const size_t len = strlen(path);
    if (list->failed || len >= sizeof list->records[0].path)
        return;
    if (list->count == list->capacity) {
        mark_list_reserve(list, list->capacity ? list->capacity * 2 : 16);
        if (list->failed)
            return;
    }
    velmo_mark_record *record = &list->records[list->count++];
    memcpy(record->path, path, len + 1);
    memset(record->label, 0, sizeof record->label);
    g_strlcpy(record->label, label, sizeof record->label);
}

/* The finished array (NULL when empty or after a failed allocation) and its
 * count through *count (-1 after a failed allocation). */
static velmo_mark_record *mark_list_finish(mark_list *list, int *count)
{
    if (list->failed || list->count == 0) {
        free(list->records);
        *count = list->failed ? -1 : 0;
        return NULL;
    }
    *count = list->count;
    return list->records;
}

/* Reads a child's output line by line; a line is handed to `each` without
 * its line end. Returns -1 when the output cannot be read. */
typedef void (*line_fn)(void *ctx, char *line, size_t len);

static int each_output_line(int fd, line_fn each, void *ctx)
{
    FILE *in = fdopen(fd, "r");
    if (in == NULL) {
        close(fd);
        return -1;
    }
    char *line = NULL;
    size_t size = 0;
    ssize_t len;
    while ((len = getline(&line, &size, in)) >= 0) {
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        each(ctx, line, (size_t)len);
    }
    free(line);
    fclose(in);
    return 0;
}

typedef struct package_walk {
    label_lists *lists;
    int remove;
    mark_list list;
} package_walk;

static void package_line(void *ctx, char *path, size_t len)
{
    package_walk *walk = ctx;
    if (len == 0 || len > WHLIST_LINE_MAX || strstr(path, "/tmp/") != NULL)
        return;
    if (path_is_exist(path) != 1 || path_is_dir(path) || path_is_link(path))
        return;
    const int type = parse_file_type(path);
    if (type < 0 || type > VELMO_FILE_KMODULE)
        return;
    const int kind = type == VELMO_FILE_KMODULE ? KIND_KMOD : KIND_EXEC;
    const char *label = get_mark_label(walk->lists, kind, walk->remove, path, type, NULL);
    if (label != NULL)
        mark_list_append(&walk->list, path, label);
}

/* get_package_mark_list: the labels of the files of an installed package
 * (`name` may be a package file name). NULL with *count untouched when rpm
 * cannot be run; NULL with *count 0 when no file qualifies. */
velmo_mark_record *get_package_mark_list(int remove, const char *name, int *count)
{
    if (name == NULL)
        return NULL;
    char package[WHLIST_PACKAGE_NAME_MAX + 1];
    g_strlcpy(package, name, sizeof package);
    char *base = strrchr(package, '/');
    base = base != NULL ? base + 1 : package;
    base[strcspn(base, "_")] = '\0';

    /* "--" keeps a name such as "--eval=..." a name. */
    char *argv[] = { "rpm", "-ql", "--", base, NULL };
    int fd = -1;
    int status = 0;
    if (velmo_child_run(argv, NULL, VELMO_CHILD_SEARCH_PATH | VELMO_CHILD_DISCARD_STDERR, &fd, &status) != 0)
        return NULL;
    label_lists lists = LABEL_LISTS_INIT;
    package_walk walk = { &lists, remove, { NULL, 0, 0, 0 } };
    if (each_output_line(fd, package_line, &walk) != 0)
        walk.list.failed = 1;
    label_lists_release(&lists);
    return mark_list_finish(&walk.list, count);
}

/* The type a filter name selects: "program" 0, "library" 1, "script" 2,
 * "kmodule" 3, any other name 4 (other files). */
static int filter_type(const char *type_name)
{
    static const char *const names[] = { "program", "library", "script", "kmodule" };
    for (int i = 0; i < 4; ++i) {
        if (strcmp(type_name, names[i]) == 0)
            return i;
    }
    return VELMO_FILE_OTHER;
}

/* The absolute paths of a directory's listing without resolving each path:
 * the listing joins the directory as passed with the names of real
 * subdirectories (links are listed, not entered) and ends in a file that is
 * no link, so each path's canonical form is the directory's canonical form
 * followed by the same names. */
typedef struct absolute_base {
    const char *dir;
    size_t dir_len;
    char *canonical; /* NULL: resolve each path on its own */
    size_t canonical_len;
    char *buffer;
    size_t buffer_size;
} absolute_base;

static void absolute_base_init(absolute_base *base, const char *dir)
{
    memset(base, 0, sizeof *base);
    base->dir = dir;
    base->dir_len = strlen(dir);
    base->canonical = realpath(dir, NULL);
    if (base->canonical != NULL) {
        base->canonical_len = strlen(base->canonical);
        if (base->canonical_len == 1) /* "/" */
            base->canonical_len = 0;
    }
}

/* The absolute path of a listed file that is no link, or NULL when it is not
 * to be had this way (the caller then resolves the path itself). */
static const char *absolute_of_listed(absolute_base *base, const char *path)
{
    if (base->canonical == NULL || strncmp(path, base->dir, base->dir_len) != 0)
        return NULL;
    const char *rest = path + base->dir_len;
    if (base->dir_len == 0 || base->dir[base->dir_len - 1] != '/') {
        if (*rest != '/')
            return NULL;
    } else {
        --rest; /* keep the separator that ends the directory */
    }
    const size_t need = base->canonical_len + strlen(rest) + 1;
    if (need > base->buffer_size) {
        char *grown = realloc(base->buffer, need);
        if (grown == NULL)
            return NULL;
        base->buffer = grown;
        base->buffer_size = need;
    }
    memcpy(base->buffer, base->canonical, base->canonical_len);
    memcpy(base->buffer + base->canonical_len, rest, strlen(rest) + 1);
    return base->buffer;
}

/* get_dir_mark_list: the labels of the files under a directory. NULL with
 * *count untouched when the directory cannot be listed. */
velmo_mark_record *get_dir_mark_list(int remove, int kind, const char *type_name, const char *dir, int *count)
{
    if (dir == NULL)
        return NULL;
    int files_count = 0;
    char **files = get_file_list_from_dir(dir, &files_count);
    if (files == NULL)
        return NULL;
    const int filter = type_name != NULL ? filter_type(type_name) : -1;
    label_lists lists = LABEL_LISTS_INIT;
    mark_list list = { NULL, 0, 0, 0 };
    mark_list_reserve(&list, files_count);
    absolute_base base;
    absolute_base_init(&base, dir);
    for (int i = 0; i < files_count; ++i) {
        char *path = files[i];
        /* A symbolic link is type 5 and so left out with the other types above 4. */
        const int type = parse_file_type(path);
        if (type >= 0 && type <= VELMO_FILE_OTHER && (filter < 0 || type == filter)) {
            const char *label = get_mark_label(&lists, kind, remove, path, type, absolute_of_listed(&base, path));
            if (label != NULL)
                mark_list_append(&list, strip_data_prefix(path), label);
        }
        free(path);
    }
    free(files);
    free(base.canonical);
    free(base.buffer);
    label_lists_release(&lists);
    return mark_list_finish(&list, count);
}

/* ------------------------------------------------------------ directory and package operations */

static int whlist_by_dir(const char *func, int remove, int kind, const char *type_name, const char *dir)
{
    if (dir == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "dpath is null!");
        return WHLIST_ERR_ARG;
    }
    int count = 0;
    velmo_mark_record *list = get_dir_mark_list(remove, kind, type_name, dir, &count);
    if (list == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s: get velmo mark list failed\n", dir);
        return WHLIST_ERR_NO_LIST;
    }
    const int rc = (kind == KIND_EXEC || kind == KIND_KMOD) ? velmo_exectl_multi_set(list, count)
                                                            : velmo_protect_multi_set(list, count);
    free(list);
    return rc;
}

int velmo_whlist_add_by_dir(int kind, const char *type_name, const char *dir)
{
    return whlist_by_dir("velmo_whlist_add_by_dir_internal", 0, kind, type_name, dir);
}
VELMO_OLD_ALIAS(velmo_whlist_add_by_dir, velmo_whlist_add_by_dir_sm)

int velmo_whlist_delete_by_dir(int kind, const char *type_name, const char *dir)
{
    return whlist_by_dir("velmo_whlist_delete_by_dir_internal", 1, kind, type_name, dir);
}
VELMO_OLD_ALIAS(velmo_whlist_delete_by_dir, velmo_whlist_delete_by_dir_sm)

static int whlist_by_package(const char *func, int remove, const char *name)
{
    if (name == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "package is null!");
        return WHLIST_ERR_ARG;
    }
    int count = 0;
    velmo_mark_record *list = get_package_mark_list(remove, name, &count);
    if (list == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "%s: get velmo mark list failed\n", name);
        return WHLIST_ERR_NO_LIST;
    }
    const int rc = velmo_exectl_multi_set(list, count);
    free(list);
    return rc;
}

int velmo_whlist_add_by_package(const char *name)
{
    return whlist_by_package(__func__, 0, name);
}

int velmo_whlist_delete_by_package(const char *name)
{
    return whlist_by_package(__func__, 1, name);
}

/* ------------------------------------------------------------ needed libraries */

/* get_exectl_state: 1 when the file's execution label can be read and reads
 * "unknown". */
static int is_unknown_labelled(const char *path)
{
    char *label = NULL;
    const int unknown = velmo_exectl_get(path, &label) == 0 && label != NULL && strcmp(label, "unknown") == 0;
    free(label);
    return unknown;
}

/* A located file that may take a library's label: one that is a shared
 * library by its content (whatever a program's needed entries name, a
 * program or a script found under that name is no library of it) and is
 * unknown-labelled. */
static int is_unknown_library(const char *path)
{
    return parse_file_type(path) == VELMO_FILE_LIBRARY && is_unknown_labelled(path);
}

typedef void (*candidate_fn)(void *ctx, const char *candidate);

typedef struct locator_walk {
    candidate_fn each;
    void *ctx;
} locator_walk;

/* One line of the locator: "/" and the text after the line's first "/" up to
 * the first blank, within the line's first WHLIST_LINE_MAX characters. A word
 * that runs past them, or past WHLIST_LOCATOR_WORD_MAX, is left out. */
static void locator_line(void *ctx, char *line, size_t len)
{
    locator_walk *walk = ctx;
    const size_t window = len < WHLIST_LINE_MAX ? len : WHLIST_LINE_MAX;
    const char *slash = memchr(line, '/', window);
    if (slash == NULL)
        return;
    const char *end = slash;
    while (end < line + window && *end != ' ' && *end != '\t')
        ++end;
    if (end == line + window && window < len && line[window] != ' ' && line[window] != '\t')
        return;
    const size_t word = (size_t)(end - slash);
    if (word > WHLIST_LOCATOR_WORD_MAX)
        return;
    char candidate[WHLIST_LOCATOR_WORD_MAX + 1];
    memcpy(candidate, slash, word);
    candidate[word] = '\0';
    walk->each(walk->ctx, candidate);
}

typedef struct needed_walk {
    const char *func;
    locator_walk locator;
    int done; /* an empty name ends the reading */
} needed_walk;

static void needed_line(void *ctx, char *line, size_t len)
{
    (void)len;
    needed_walk *walk = ctx;
    if (walk->done || strstr(line, "NEEDED") == NULL)
        return;
    char *save = NULL;
    char *name = strtok_r(line, " \t", &save);
    if (name != NULL)
        name = strtok_r(NULL, " \t", &save);
    if (name == NULL || *name == '\0') {
        walk->done = 1;
        return;
    }
    /* whereis knows no "--": a name beginning with "-" would be an option.
     * A needed library is named by its soname alone; a name with a "/" is a
     * path, which whereis would cut to its last part and look for anywhere. */
    if (strpbrk(name, ";&|><()`'\"/") != NULL || name[0] == '-') {
        VELMO_LOG(VELMO_LOG_ERROR, walk->func, "contains special chars! lib_name=%s", name);
        return;
    }
    char *argv[] = { "whereis", name, NULL };
    int fd = -1;
    int status = 0;
    if (velmo_child_run(argv, NULL, VELMO_CHILD_SEARCH_PATH, &fd, &status) != 0) {
        char *command = g_strdup_printf("whereis %s", name);
        VELMO_LOG(VELMO_LOG_ERROR, walk->func, "cmd: %s, popen failed\n", command);
        g_free(command);
        return;
    }
    each_output_line(fd, locator_line, &walk->locator);
}

/* Runs objdump on the program and hands every located path of its needed
 * libraries to `each`. 0; -1 objdump cannot be run or waited for; -2 its
 * output cannot be read. */
static int walk_needed_libraries(const char *func, const char *program, candidate_fn each, void *ctx)
{
    char *argv[] = { "/usr/bin/objdump", "-p", "--", (char *)program, NULL };
    int fd = -1;
    int status = 0;
    if (velmo_child_run(argv, NULL, 0, &fd, &status) != 0)
        return -1;
    needed_walk walk = { func, { each, ctx }, 0 };
    return each_output_line(fd, needed_line, &walk) == 0 ? 0 : -2;
}

typedef struct ldd_list_walk {
    const char *label;
    mark_list list;
} ldd_list_walk;

static void ldd_list_candidate(void *ctx, const char *candidate)
{
    ldd_list_walk *walk = ctx;
    char *canonical = realpath(candidate, NULL);
    if (canonical == NULL)
        return;
    if (is_unknown_library(canonical))
        mark_list_append(&walk->list, canonical, walk->label);
    free(canonical);
}

/* velmo_whlist_get_ldd_list: the program and its needed libraries that are
 * unknown-labelled, each with `label`. NULL with *count untouched when the
 * path is no program; *count -1 after a failed allocation. */
velmo_mark_record *velmo_whlist_get_ldd_list(const char *program, const char *label, int *count)
{
    static const char func[] = "velmo_whlist_get_ldd_list";
    if (program == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "path is invalid");
        return NULL;
    }
    if (path_is_dir(program)) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "path is dir");
        return NULL;
    }
    if (path_is_exist(program) != 1) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "path is invalid");
        return NULL;
    }
    if (parse_file_type(program) != VELMO_FILE_PROGRAM) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "path is not program file");
        return NULL;
    }
    ldd_list_walk walk = { label, { NULL, 0, 0, 0 } };
    if (is_unknown_labelled(program))
        mark_list_append(&walk.list, program, label);
    if (walk_needed_libraries(func, program, ldd_list_candidate, &walk) != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "Dependency analysis failure!");
    return mark_list_finish(&walk.list, count);
}

int velmo_exectl_ldd_set(const char *path, const char *label)
{
    if (label == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "label is null!");
        return WHLIST_ERR_ARG;
    }
    int count = 0;
    velmo_mark_record *list = velmo_whlist_get_ldd_list(path, label, &count);
    if (count < 0)
        return -1;
    const int rc = count > 0 ? velmo_exectl_multi_set(list, count) : 0;
    free(list);
    return rc;
}

static void ldd_add_candidate(void *ctx, const char *candidate)
{
    (void)ctx;
    if (path_is_link(candidate)) {
        char *target = realpath(candidate, NULL);
        if (target == NULL)
            return;
        if (is_unknown_library(target))
            velmo_whlist_exectl_add(target);
        free(target);
    } else if (is_unknown_library(candidate)) {
        velmo_whlist_exectl_add(candidate);
    }
}

int velmo_whlist_ldd_add(const char *path)
{
    if (path == NULL || path_is_exist(path) != 1) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "path is not exist!");
        return -2;
    }
    if (path_is_dir(path)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "path is dir!");
        return -3;
    }
    if (parse_file_type(path) != VELMO_FILE_PROGRAM) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "path is not program file!");
        return -3;
    }
    if (is_unknown_labelled(path))
        velmo_whlist_exectl_add(path);
    const int rc = walk_needed_libraries(__func__, path, ldd_add_candidate, NULL);
    if (rc == -1) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Dependency analysis failure!");
        return -1;
    }
    if (rc == -2) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Dependency analysis failure! failed to open result fd");
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------ single files */

/* velmo_whlist_single_set: a negative result of the setter becomes -1. */
static int velmo_whlist_single_set(int kind, int op, const char *path)
{
    int rc;
    if (kind == KIND_EXEC || kind == KIND_KMOD) {
        if (op == OP_DELETE)
            rc = velmo_exectl_set(path, "unknown");
        else if (kind == KIND_EXEC && parse_file_type(path) == VELMO_FILE_PROGRAM)
            rc = velmo_exectl_ldd_set(path, "verified");
        else
            rc = velmo_exectl_set(path, "verified");
    } else if (op == OP_DELETE) {
        rc = velmo_protect_set(path, "none");
    } else {
        rc = velmo_protect_set(path, "readonly");
        if (op == OP_UPDATE && (rc == 1 || rc == 2))
            rc = 0;
    }
    return rc < 0 ? -1 : rc;
}

static int whlist_single(const char *func, int kind, int op, const char *path)
{
    if (path == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "path is invalid");
        return WHLIST_ERR_ARG;
    }
    return velmo_whlist_single_set(kind, op, path);
}

int velmo_whlist_add(int kind, const char *path)
{
    return whlist_single(__func__, kind, OP_ADD, path);
}

int velmo_whlist_add_sm(int kind, const char *path)
{
    return whlist_single(__func__, kind, OP_ADD, path);
}

int velmo_whlist_delete(int kind, const char *path)
{
    return whlist_single(__func__, kind, OP_DELETE, path);
}

int velmo_whlist_delete_sm(int kind, const char *path)
{
    return whlist_single(__func__, kind, OP_DELETE, path);
}

int velmo_whlist_update(int kind, const char *path)
{
    return whlist_single(__func__, kind, OP_UPDATE, path);
}

/* The kind from the file's type: 2 for a kernel module, else 0. */
static int whlist_exectl_by_type(const char *func, int op, const char *path)
{
    if (path == NULL || path_is_exist(path) != 1) {
        VELMO_LOG(VELMO_LOG_ERROR, func, op == OP_DELETE ? "path is not exist!" : "path is invalid");
        return -2;
    }
    const int type = parse_file_type(path);
    if (type < 0 || type > VELMO_FILE_KMODULE)
        return -3;
    const int kind = type == VELMO_FILE_KMODULE ? KIND_KMOD : KIND_EXEC;
    int rc;
    if (op == OP_ADD)
        rc = velmo_whlist_add(kind, path);
    else if (op == OP_UPDATE)
        rc = velmo_whlist_update(kind, path);
    else
        rc = velmo_whlist_delete(kind, path);
    return rc == 0 ? 0 : -1;
}

int velmo_whlist_exectl_add(const char *path)
{
    return whlist_exectl_by_type(__func__, OP_ADD, path);
}

int velmo_whlist_exectl_update(const char *path)
{
    return whlist_exectl_by_type(__func__, OP_UPDATE, path);
}

int velmo_whlist_exectl_remove(const char *path)
{
    return whlist_exectl_by_type(__func__, OP_DELETE, path);
}

/* ------------------------------------------------------------ kernel-module protection, background */

int velmo_whlist_update_rmmodpro_sm(int op, const char *path)
{
    if (path == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, "velmo_whlist_update_rmmodpro_internal", "path is null!");
        return WHLIST_ERR_ARG;
    }
    return op == 0 ? remove_from_kmod_protect_sm(path) : add_to_kmod_protect_sm(path);
}

int velmo_bgset_set(const char *path)
{
    return velmo_wallpaper_global_set(path) < 0 ? -1 : 0;
}

int velmo_bgset_unset(void)
{
    return velmo_wallpaper_global_unset() < 0 ? -1 : 0;
}

/* ------------------------------------------------------------ loaders */

/* A list entry; NULL (logged) when it cannot be allocated. */
static velmo_whlist_object *create_object_list_entry_1(const char *path, const char *hash, int type, int dtype,
                                                       int status)
{
    velmo_whlist_object *entry = calloc(1, sizeof *entry);
    if (entry != NULL) {
        entry->path = strndup(path != NULL ? path : "", VELMO_OLD_PATH_MAX);
        entry->hash = hash != NULL ? strndup(hash, WHLIST_HASH_MAX) : NULL;
        if (entry->path == NULL || (hash != NULL && entry->hash == NULL)) {
            free(entry->path);
            free(entry->hash);
            free(entry);
            entry = NULL;
        }
    }
    if (entry == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "the parameter is NULL");
        return NULL;
    }
    entry->type = type;
    entry->dtype = dtype;
    entry->status = status;
    return entry;
}

/* Hands every name of a name-list query (protected files, protected
 * modules) to `take` in order, until it fails with a non-zero code, which is
 * the result; a query that fails or gives nothing is 0. The names are
 * released. */
static int each_queried_name(int (*query)(char ***), int (*take)(void *ctx, const char *name), void *ctx)
{
    char **names = NULL;
    const int count = query(&names);
    int rc = 0;
    for (int i = 0; i < count && rc == 0; ++i)
        rc = take(ctx, names[i]);
    for (int i = 0; i < count; ++i)
        free(names[i]);
    free(names);
    return rc;
}

typedef struct name_entries {
    velmo_whlist_object **list;
    int type;
} name_entries;

static int take_name_entry(void *ctx, const char *name)
{
    name_entries *entries = ctx;
    velmo_whlist_object *entry = create_object_list_entry_1(name, NULL, entries->type, 0, 0);
    if (entry == NULL)
        return -1;
    entry->next = *entries->list;
    *entries->list = entry;
    return 0;
}

static int velmo_whlist_load_internal(int kind, const char *key, velmo_whlist_object **list)
{
    if (list == NULL)
        return WHLIST_ERR_ARG;
    *list = NULL;
    if (kind == KIND_PROTECT || kind == KIND_KMOD) {
        name_entries entries = { list, kind == KIND_PROTECT ? 5 : VELMO_FILE_OTHER };
        return each_queried_name(kind == KIND_PROTECT ? velmo_file_get_all_file_policy : velmo_kmod_get_all_policy,
                                 take_name_entry, &entries);
    }
    if (kind != KIND_EXEC)
        return -3;
    velmo_exec_whitelist *records = NULL;
    const int count = velmo_exec_get_whitelist_by_key(key != NULL ? key : "", &records);
    if (count <= 0)
        return 0;
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        const velmo_exec_whitelist *record = &records[i];
        velmo_whlist_object *entry =
            create_object_list_entry_1(record->fpath, record->hash, record->ftype, record->dtype, record->status);
        if (entry == NULL) {
            rc = -1;
            break;
        }
        entry->next = *list;
        *list = entry;
    }
    velmo_exec_free_whitelist_array(records, (size_t)count);
    return rc;
}

int velmo_whlist_load(int kind, const char *key, velmo_whlist_object **list)
{
    return velmo_whlist_load_internal(kind, key, list);
}
VELMO_OLD_ALIAS(velmo_whlist_load, velmo_whlist_load_sm)

void velmo_whlist_objects_free(velmo_whlist_object **list)
{
    if (list == NULL)
        return;
    while (*list != NULL) {
        velmo_whlist_object *entry = *list;
        *list = entry->next;
        free(entry->path);
        free(entry->hash);
        free(entry);
    }
}

static velmo_kmod_whlist_object *create_kmod_object_list_entry(const char *name)
{
    velmo_kmod_whlist_object *entry = calloc(1, sizeof *entry);
    if (entry != NULL) {
        entry->name = strndup(name != NULL ? name : "", WHLIST_KMOD_NAME_MAX);
        if (entry->name == NULL) {
            free(entry);
            entry = NULL;
        }
    }
    if (entry == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "calloc kmod_entry failed");
        return NULL;
    }
    entry->status = 1;
    return entry;
}

static int take_kmod_entry(void *ctx, const char *name)
{
    velmo_kmod_whlist_object **list = ctx;
    velmo_kmod_whlist_object *entry = create_kmod_object_list_entry(name);
    if (entry == NULL)
        return -3;
    entry->next = *list;
    *list = entry;
    return 0;
}

static int velmo_kmod_whlist_load_internal(velmo_kmod_whlist_object **list)
{
    if (list == NULL)
        return WHLIST_ERR_ARG;
    *list = NULL;
    return each_queried_name(velmo_kmod_get_all_policy, take_kmod_entry, list);
}

int velmo_kmod_whlist_load(int unused, velmo_kmod_whlist_object **list)
{
    (void)unused;
    return velmo_kmod_whlist_load_internal(list);
}
VELMO_OLD_ALIAS(velmo_kmod_whlist_load, velmo_kmod_whlist_load_sm)

void velmo_kmod_whlist_objects_free(velmo_kmod_whlist_object **list)
{
    if (list == NULL)
        return;
    while (*list != NULL) {
        velmo_kmod_whlist_object *entry = *list;
        *list = entry->next;
        free(entry->name);
        free(entry);
    }
}

/* ------------------------------------------------------------ retired installer-package list */

int velmo_udeblist_create(void)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "deprecated, not surport");
    return -1;
}

int velmo_udeblist_add_sm(const char *bw_value, const char *debname)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "deprecated, not surport, bw_value[%s], debname[%s]", VELMO_OLD_TEXT(bw_value),
               VELMO_OLD_TEXT(debname));
    return -1;
}

int velmo_udeblist_del(const char *bw_value, const char *debname)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "deprecated, not surport, bw_value[%s], debname[%s]", VELMO_OLD_TEXT(bw_value),
               VELMO_OLD_TEXT(debname));
    return -1;
}

int velmo_udeblist_clear(void)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "deprecated, not surport");
    return -1;
}

int velmo_udeblist_set_root_distinguish_sm(int value)
{
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "deprecated, not surport, value[%d]", value);
    return -1;
}

/* ------------------------------------------------------------ command runner */

int run_command(const char *command, int *fd)
{
    if (command == NULL || fd == NULL)
        return -1;
    char *argv[] = { "/bin/bash", "-c", (char *)command, NULL };
    char *envp[] = { NULL };
    int out = -1;
    int status = 0;
    const int rc = velmo_child_run(argv, envp, 0, &out, &status);
    if (rc == VELMO_CHILD_NOT_STARTED) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to fork\n");
        return -1;
    }
    if (rc == VELMO_CHILD_WAIT_FAILED) {
        const int saved = errno;
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "failed to read command result: ret=%d, msg=%s\n", status, strerror(saved));
        return -1;
    }
    *fd = out;
    return status;
}
