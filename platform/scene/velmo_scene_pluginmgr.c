/* Stand-in for the platform's scene plug-in manager: keeps the kernel-side
 * policy state that the daemon's models set and read, in a store of its own
 * (scene_store.h), and answers every call with the reply shape the daemon
 * reads. See velmo_scene_pluginmgr.h for the codes. */
#define _GNU_SOURCE
#include "velmo_scene_pluginmgr.h"

#include "scene_serial.h"
#include "scene_store.h"
#include "velmo_pseudo_fs.h"
#include "velmo_watch.h"

#include <errno.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Keeps the entry points visible to whoever loads the library even when it is built with hidden
   default visibility; everything else here is static or internal. */
#define EXPORT __attribute__((visibility("default")))

/* A reply carries two codes, and the same number means different things in each. The outer code
   tells whether a call could be dispatched at all; the inner one is the result of the function
   that ran. So -2 outside is an unknown function, while -2 inside means that the entry to add is
   already there. */
enum {
    INNER_INVALID = -1,
    INNER_PRESENT = -2,
    INNER_ABSENT = -3,
    INNER_NOT_FOUND = -4,
    INNER_STORE = -5,
    OUTER_NO_CONTEXT = -1,
    OUTER_UNKNOWN = -2,
    OUTER_BAD_PARAMS = -3,
};

/* The label that the execution-control label functions set. */
#define EXEC_LABEL "exectl_trusted"
/* Answered by the two overall status getters while nothing has been stored yet. Sub-module and
   container getters fall back to 0 instead. */
#define VELMO_STATUS_DEFAULT 2

/* One per successful init call. The paths are built once and then stay fixed, so calls may read
   them without a lock; the fields that change from call to call for the journal and faults probe
   belong to probe_lock. */
typedef struct {
    char *dir;
    char *journal_path;
    char *faults_path;
    char *devices_path;
    char *admctl_path;
    char *labels_path;
    SceneStore *store;
    /* The directory as it was when neither journal nor faults was in it;
     * while one stat of it shows it unchanged, neither is looked for. */
    GMutex probe_lock;
    /* Read and written under probe_lock. TRUE states what the last probe found, and it counts only
       as long as dir_watch reports no change since that probe. */
    gboolean test_files_absent;
    struct velmo_watch dir_watch; /* journal or faults appearing in dir */
    /* Rises by one each time the watch is armed, so that a probe's finding can be matched to the
       arming it was made under. */
    guint watch_generation;
} SceneCtx;

/* Declared ahead because the call structure points to the table row, while the row in turn holds a
   handler that takes the call structure. */
typedef struct SceneFn SceneFn;

/* The state of one running call. It lives on the stack of velmo2_scene_plugin_invocation, which
   creates the transaction, runs the handler, commits when inner is still 0, and releases data and
   txn afterwards. */
typedef struct {
    SceneCtx *ctx;
    const SceneFn *fn;
    GVariant *params; /* borrowed; NULL when the call has none */
    SceneTxn *txn;
    int inner;
    GVariant *data; /* owned; the reply's value */
} SceneCall;

/* The contract of a handler: leave inner at 0 for success or set a negative code, put a result in
   data if there is one, and make changes through txn alone. A handler may return early after
   changing the transaction, since a nonzero inner code drops all its pending changes. */
typedef void (*SceneHandler)(SceneCall *c);

/* Value kinds, for the wrong-type fault: 'i' int32, 's' string, 'l' "as",
 * 'r' "aa{sv}", 'd' "a{sv}", 'n' none. */
struct SceneFn {
    /* Also the key in the hash table of functions, which keeps the pointer and not a copy, so it
       must stay valid for the life of the process. */
    const char *name;
    SceneHandler handler;
    /* What this holds depends on the handler. For most it is the store family; h_status_set and
       h_status_get take it as a key inside the family "status", and h_sub_get as the last part of
       such a key. Some handlers ignore it and name their family themselves. */
    const char *family;
    /* A handler-specific argument: a fallback value for h_status_get, a sub-module number for the
       h_sub functions, and a KEY_, VALUE_, EXC_, TASK_ or DEV_ constant elsewhere. The same number
       therefore means different things in different rows. */
    int number;
    /* Read by fault_reply alone, to choose a value of a type the caller does not expect. It does
       not check what the handler really answers. */
    char kind;
    gboolean remove; /* the removing member of an add/remove pair */
};

/* ---------------------------------------------------------------- helpers */

static void set_data(SceneCall *c, GVariant *value)
{
    /* A second result replaces the first, so a handler may set data more than once without leaking
       the earlier value. */
    if (c->data) {
        g_variant_unref(c->data);
    }
    /* g_variant_take_ref turns a floating value into an owned one and leaves an already owned
       reference as it is. Callers can therefore pass a freshly built value directly, but must add
       a reference first to a value borrowed from the store. NULL leaves the reply without a value. */
    c->data = value ? g_variant_take_ref(value) : NULL;
}

/* Returns FALSE so that a parameter reader can record the code and report failure in one return
   statement. */
static gboolean fail(SceneCall *c, int inner)
{
    c->inner = inner;
    return FALSE;
}

/* Parameters are named by position starting from 1: "param1", "param2" and so on. The text is
   written to the caller's buffer, which must outlive the lookup that uses it. */
static const char *param_key(int index, char buf[16])
{
    g_snprintf(buf, 16, "param%d", index);
    return buf;
}

/* The type must match exactly: g_variant_lookup does not convert, so an unsigned or 64-bit number
   under the right name is refused with -1 just like a missing one. */
static gboolean p_int(SceneCall *c, int index, gint32 *out)
{
    char buf[16];
    if (!c->params || !g_variant_lookup(c->params, param_key(index, buf), "i", out)) {
        return fail(c, INNER_INVALID);
    }
    return TRUE;
}

/* The unsigned twin of p_int; device ids are sent as "u", and a signed value in their place is
   refused. */
static gboolean p_uint(SceneCall *c, int index, guint32 *out)
{
    char buf[16];
    if (!c->params || !g_variant_lookup(c->params, param_key(index, buf), "u", out)) {
        return fail(c, INNER_INVALID);
    }
    return TRUE;
}

/* Borrowed from the call's parameters. */
static gboolean p_str(SceneCall *c, int index, const char **out)
{
    /* "&s" hands out a pointer into the parameters instead of a copy. It stays valid during the
       handler because the caller holds params throughout the call; anything kept longer has to be
       copied. */
    char buf[16];
    if (!c->params || !g_variant_lookup(c->params, param_key(index, buf), "&s", out)) {
        return fail(c, INNER_INVALID);
    }
    return TRUE;
}

/* New reference of the given type, or NULL (inner code set). */
static GVariant *p_value(SceneCall *c, int index, const char *type)
{
    char buf[16];
    /* A value of another type gives NULL here, so the caller can read the result as the requested
       type without checking again. */
    GVariant *value = c->params ? g_variant_lookup_value(c->params, param_key(index, buf),
                                                         G_VARIANT_TYPE(type))
                                : NULL;
    if (!value) {
        fail(c, INNER_INVALID);
    }
    return value;
}

/* A decimal number cannot contain a tab, so the first tab ends it and two different pairs never
   share a key, even when the text has tabs of its own. For example 3 and "/opt/a" give "3", a tab
   and "/opt/a". */
static char *key_int_str(gint32 number, const char *text)
{
    return g_strdup_printf("%d\t%s", number, text);
}

/* The leading length keeps pairs apart when the names contain tabs. The pair ("a", "b<tab>c")
   gives "1:a<tab>b<tab>c", while ("a<tab>b", "c") gives "3:a<tab>b<tab>c"; without the number both
   would be the same key. */
static char *key_str_str(const char *a, const char *b)
{
    return g_strdup_printf("%zu:%s\t%s", strlen(a), a, b);
}

/* The value of entries whose key alone matters. An empty tuple is still a real value, so a lookup
   can tell a present key (non-NULL) from an absent one. */
static GVariant *unit(void)
{
    return g_variant_new("()");
}

/* Puts key when absent, or (upsert) when its value differs. TRUE when the
 * state changes. value (floating or owned) is taken. */
static gboolean put_entry(SceneCall *c, const char *family, const char *key, GVariant *value,
                          gboolean upsert)
{
    /* Owning the value first means that it is released properly whether or not it ends up stored.
       The transaction gets a reference of its own further down, and the local one is dropped in
       either case. */
    GVariant *sunk = g_variant_take_ref(value);
    /* The lookup goes through the transaction, so a change made earlier in the same call counts.
       Adding the same key twice in one batch therefore changes the state once, and the second
       attempt returns FALSE. */
    GVariant *old = scene_txn_get(c->txn, family, key);
    gboolean changed = !old || (upsert && !g_variant_equal(old, sunk));
    if (changed) {
        scene_txn_put(c->txn, family, key, g_variant_ref(sunk));
    }
    g_variant_unref(sunk);
    return changed;
}

/* Only a key that is present, as the transaction would leave it, is deleted. A key named twice in
   one removal batch thus counts once. */
static gboolean del_entry(SceneCall *c, const char *family, const char *key)
{
    if (!scene_txn_get(c->txn, family, key)) {
        return FALSE;
    }
    scene_txn_del(c->txn, family, key);
    return TRUE;
}

/* A batch: -2 (adds) or -3 (removals) when it names entries and changes none;
 * else the number changed. */
static void finish_batch(SceneCall *c, gsize requested, guint changed, int unchanged_code)
{
    /* For example 3 keys of which 1 is new answer the value 1; 3 keys that are all present already
       answer the unchanged code and no value. An empty list is a success with the value 0. */
    if (requested > 0 && changed == 0) {
        c->inner = unchanged_code;
    } else {
        set_data(c, g_variant_new_int32((gint32)changed));
    }
}

/* Walks the stored family itself and not the transaction, so pending changes of the current call
   would be missed. That suits the listing handlers, which change nothing. The answer is in
   insertion order. */
static GVariant *family_keys(SceneCtx *ctx, const char *family)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (GList *l = scene_family_entries(scene_store_family(ctx->store, family)); l; l = l->next) {
        g_variant_builder_add(&builder, "s", ((SceneEntry *)l->data)->key);
    }
    return g_variant_builder_end(&builder);
}

/* Usable only for families whose values are themselves "a{sv}" records, since the builder accepts
   no other element type. The builder takes its own reference to each stored value. */
static GVariant *family_records(SceneCtx *ctx, const char *family)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (GList *l = scene_family_entries(scene_store_family(ctx->store, family)); l; l = l->next) {
        g_variant_builder_add_value(&builder, ((SceneEntry *)l->data)->value);
    }
    return g_variant_builder_end(&builder);
}

static gint32 stored_int(SceneCall *c, const char *family, const char *key, gint32 fallback)
{
    /* The type is tested before reading because g_variant_get_int32 may be called on an int32
       only. An entry of another type is treated like a missing one and gives the fallback. */
    GVariant *value = scene_txn_get(c->txn, family, key);
    return value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value)
                                                                       : fallback;
}

/* The module name of a kernel-module file as kmod derives it: the file name
 * up to ".ko" (optionally compressed), dashes as underscores. */
static char *ko_name(const char *path)
{
    /* Works on a private copy, which is cut at the suffix. "/lib/snd-hda.ko.xz" becomes
       "snd-hda.ko.xz", then "snd-hda", then "snd_hda". */
    char *base = g_path_get_basename(path);
    char *name = NULL;
    for (char *p = strstr(base, ".ko"); p; p = strstr(p + 1, ".ko")) {
        /* Accepts ".ko" only at the end or before another dot, so "my.kot.ko" passes over the
           first match, where a "t" follows, and gives "my.kot". A path without such a suffix
           leaves name NULL. */
        if (p[3] == '\0' || p[3] == '.') {
            *p = '\0';
            /* A bare ".ko" leaves an empty text and is refused, as are the "/" and "." forms; NULL
               then becomes "not found" in set_key. */
            if (*base && strcmp(base, "/") != 0 && strcmp(base, ".") != 0) {
                name = g_strdup(base);
                g_strdelimit(name, "-", '_');
            }
            break;
        }
    }
    g_free(base);
    return name;
}

/* Turns a process id into the path of its program through the /proc link, so that pid functions
   store the same kind of key as path functions. NULL for a pid of 0 or less, for a process that is
   gone and for a link that may not be read. The caller frees the result. */
static char *pid_program(gint32 pid)
{
    if (pid <= 0) {
        return NULL;
    }
    char link[64];
    g_snprintf(link, sizeof link, "/proc/%d/exe", pid);
    return g_file_read_link(link, NULL);
}

static gboolean path_is_dir(const char *path)
{
    struct stat st;
    /* stat follows symbolic links, so a link to a directory counts as a directory. A path that
       does not exist counts as none. */
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* A protected directory as the file-control list shows it. */
static char *dir_form(const char *path)
{
    gsize n = strlen(path);
    return g_strconcat(path, n > 0 && path[n - 1] == '/' ? "*" : "/*", NULL);
}

/* ------------------------------------------------------ status and modules */

static void h_velmo_set_current(SceneCall *c)
{
    /* Both parameters are required. With status 1 and effective 2 only "velmo.current" changes,
       and the configured status keeps its earlier value or default; with another effective value
       both become 1. */
    gint32 status, effective;
    if (!p_int(c, 1, &status) || !p_int(c, 2, &effective)) {
        return;
    }
    put_entry(c, "status", "velmo.current", g_variant_new_int32(status), TRUE);
    if (effective != 2) { /* 2: the running system only */
        put_entry(c, "status", "velmo.conf", g_variant_new_int32(status), TRUE);
    }
}

/* The table row supplies the key within the family "status". Setting the value already stored is a
   plain success, since the result of put_entry is not looked at. */
static void h_status_set(SceneCall *c)
{
    gint32 value;
    if (p_int(c, 1, &value)) {
        put_entry(c, "status", c->fn->family, g_variant_new_int32(value), TRUE);
    }
}

static void h_status_get(SceneCall *c)
{
    /* For these getters the row's number is the value to answer while the key has never been set. */
    set_data(c, g_variant_new_int32(stored_int(c, "status", c->fn->family, c->fn->number)));
}

static void h_sub_set(SceneCall *c)
{
    gint32 value;
    if (!p_int(c, 1, &value)) {
        return;
    }
    /* One setter writes two keys, so sub-module 1 fills "sub.1.current" and "sub.1.conf". Both go
       into the same transaction and are committed together, which keeps the two getters from
       disagreeing after a set. */
    char *current = g_strdup_printf("sub.%d.current", c->fn->number);
    char *conf = g_strdup_printf("sub.%d.conf", c->fn->number);
    put_entry(c, "status", current, g_variant_new_int32(value), TRUE);
    put_entry(c, "status", conf, g_variant_new_int32(value), TRUE);
    g_free(current);
    g_free(conf);
}

/* family: "current" or "conf". */
static void h_sub_get(SceneCall *c)
{
    /* The key must be spelled exactly as h_sub_set builds it. A sub-module that was never set
       answers 0. */
    char *key = g_strdup_printf("sub.%d.%s", c->fn->number, c->fn->family);
    set_data(c, g_variant_new_int32(stored_int(c, "status", key, 0)));
    g_free(key);
}

static void h_container_set(SceneCall *c)
{
    const char *id;
    gint32 status;
    if (p_str(c, 1, &id) && p_int(c, 2, &status)) {
        /* The container id is itself the key, and a new status replaces the old one. An id that
           was never set reads as 0 in h_container_get, which is not an error. */
        put_entry(c, "container", id, g_variant_new_int32(status), TRUE);
    }
}

static void h_container_get(SceneCall *c)
{
    const char *id;
    if (p_str(c, 1, &id)) {
        set_data(c, g_variant_new_int32(stored_int(c, "container", id, 0)));
    }
}

static void h_container_module_set(SceneCall *c)
{
    const char *id;
    gint32 sub, status;
    if (!p_str(c, 1, &id) || !p_int(c, 2, &sub) || !p_int(c, 3, &status)) {
        return;
    }
    /* The sub-module number comes first in the key although the id is the first parameter;
       h_container_module_get has to build the key in the same order to find the entry. */
    char *key = key_int_str(sub, id);
    put_entry(c, "container_module", key, g_variant_new_int32(status), TRUE);
    g_free(key);
}

static void h_container_module_get(SceneCall *c)
{
    const char *id;
    gint32 sub;
    if (!p_str(c, 1, &id) || !p_int(c, 2, &sub)) {
        return;
    }
    char *key = key_int_str(sub, id);
    set_data(c, g_variant_new_int32(stored_int(c, "container_module", key, 0)));
    g_free(key);
}

/* -------------------------------------------------------- plain key sets */

enum { KEY_AS_GIVEN = 0, KEY_KO_NAME = 1, VALUE_DIR_FLAG = 2 };

/* The key a set function stores for its argument (NULL: inner code set). */
static char *set_key(SceneCall *c, const char *arg)
{
    /* Paths of module files are reduced to the module name, so an entry added by path can be
       removed by name and the other way round. The other rows use the argument as it stands. The
       caller frees the key. */
    if (c->fn->number == KEY_KO_NAME) {
        char *name = ko_name(arg);
        if (!name) {
            fail(c, INNER_NOT_FOUND);
        }
        return name;
    }
    return g_strdup(arg);
}

static GVariant *set_value(SceneCall *c, const char *key)
{
    /* For file paths the flag records whether the path was a directory at the time it was added.
       It is not refreshed later: h_file_policy shows the entry by the stored flag even if the path
       has changed since. */
    return c->fn->number == VALUE_DIR_FLAG ? g_variant_new_boolean(path_is_dir(key)) : unit();
}

/* Adds or removes one key: -2 when the add changes nothing, -3 when the
 * key to remove is absent. */
static void change_one(SceneCall *c, const char *key, GVariant *value)
{
    if (c->fn->remove) {
        /* Removal ignores the value, but a caller may still have built one, as h_self_protect
           does; it is sunk and released here so that it does not leak. */
        if (!del_entry(c, c->fn->family, key)) {
            c->inner = INNER_ABSENT;
        }
        if (value) {
            g_variant_unref(g_variant_take_ref(value));
        }
    } else if (!put_entry(c, c->fn->family, key, value, FALSE)) {
        c->inner = INNER_PRESENT;
    }
}

static void h_set_one(SceneCall *c)
{
    const char *arg;
    char *key;
    /* set_key runs only after the string was read, and each of them has set the inner code when it
       fails, so there is nothing to add before returning. */
    if (!p_str(c, 1, &arg) || !(key = set_key(c, arg))) {
        return;
    }
    /* No value is computed for a removal, which also spares the look at the filesystem for file
       paths. */
    change_one(c, key, c->fn->remove ? NULL : set_value(c, key));
    g_free(key);
}

static void h_set_contains(SceneCall *c)
{
    const char *key;
    if (p_str(c, 1, &key)) {
        /* Answers 1 or 0 as a value; an absent key is a normal answer here, not a code. */
        set_data(c, g_variant_new_int32(scene_txn_get(c->txn, c->fn->family, key) ? 1 : 0));
    }
}

static void h_set_batch(SceneCall *c)
{
    /* One loop serves adds and removals, told apart by the row's remove flag. Unlike h_set_one it
       does not pass the strings through set_key, so a batch row whose keys need KEY_KO_NAME would
       not be reduced to module names. */
    const gboolean add = !c->fn->remove;
    GVariant *list = p_value(c, 1, "as");
    if (!list) {
        return;
    }
    /* All the strings at once: g_variant_get_child() would parse its format
     * text again for each of a batch's many keys. */
    gsize n = 0;
    /* The array is newly allocated but its strings belong to list. Hence the array alone is freed
       at the end, and list has to be kept until the last key has been used. */
    const gchar **keys = g_variant_get_strv(list, &n);
    guint changed = 0;
    for (gsize i = 0; i < n; ++i) {
        const char *key = keys[i];
        if (add ? put_entry(c, c->fn->family, key, set_value(c, key), FALSE)
                : del_entry(c, c->fn->family, key)) {
            changed++;
        }
    }
    finish_batch(c, n, changed, add ? INNER_PRESENT : INNER_ABSENT);
    g_free(keys);
    g_variant_unref(list);
}

static void h_set_list(SceneCall *c)
{
    set_data(c, family_keys(c->ctx, c->fn->family));
}

static void h_records_list(SceneCall *c)
{
    set_data(c, family_records(c->ctx, c->fn->family));
}

/* Answers the module name without touching the state. A path that is no module file gives the "not
   found" code from set_key. */
static void h_kmod_name(SceneCall *c)
{
    const char *path;
    char *name;
    if (p_str(c, 1, &path) && (name = set_key(c, path))) {
        set_data(c, g_variant_new_string(name));
        g_free(name);
    }
}

/* ------------------------------------------------ execution whitelist */

/* 0 program, 1 library, 2 script, 3 kernel module, 4 other, -1 unreadable. */
static gint32 file_type_of(const char *path, const unsigned char *head, ssize_t n)
{
    /* The argument n is the number of bytes in head: negative for a failed read, 0 for an empty
       file. Each test below looks at the bytes only after n has shown that they are there. */
    if (n < 0) {
        return -1;
    }
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        return 2;
    }
    /* 18 bytes cover the ELF magic and the two-byte object type at offsets 16 and 17, which is
       read low byte first. */
    if (n < 18 || memcmp(head, "\177ELF", 4) != 0) {
        return 4;
    }
    const int type = head[16] | (head[17] << 8);
    /* ELF type 1 is a relocatable object. Kernel modules are such objects, but so are ordinary
       ".o" files, and the name decides between them. */
    if (type == 1) {
        return g_str_has_suffix(path, ".ko") ? 3 : 4;
    }
    /* ELF type 3 covers shared libraries and position-independent programs alike, so the path is
       consulted: "libm.so.6" counts as a library, "/usr/bin/tool" of the same type falls through
       to program. */
    if (type == 3 && strstr(path, ".so")) {
        return 1;
    }
    return type == 2 || type == 3 ? 0 : 4;
}

/* What reading and hashing files needs, kept over a batch by each thread. */
typedef struct {
    /* Each thread has a reader of its own, because the buffer and the digest context are
       overwritten by every file. */
    guchar *buf;
    size_t size;
    const EVP_MD *md; /* SHA-256, looked up once */
    EVP_MD_CTX *sum;
    /* The device of the last file found outside any pseudo filesystem: the
     * files of a batch mostly share one, whose filesystem is asked once. */
    dev_t plain_dev;
    /* Needed because any number, 0 included, could be a device: plain_dev means nothing until this
       is TRUE. */
    gboolean plain_known;
} FileReader;

static void file_reader_init(FileReader *r, const EVP_MD *md)
{
    enum { READ_BUFFER = 256 * 1024 };
    r->buf = g_malloc(READ_BUFFER);
    r->size = READ_BUFFER;
    r->md = md;
    /* May be NULL when memory is short; file_facts tests it before use and then answers an empty
       hash. The descriptor md is shared between threads and is not owned by the reader. */
    r->sum = EVP_MD_CTX_new();
    r->plain_dev = 0;
    r->plain_known = FALSE;
}

static void file_reader_clear(FileReader *r)
{
    EVP_MD_CTX_free(r->sum);
    g_free(r->buf);
}

/* Whether the open file fd with status st lies on a kernel pseudo
 * filesystem; the filesystem is asked only when the device changes. */
static gboolean on_pseudo_fs(FileReader *r, int fd, const struct stat *st)
{
    /* Just the negative answer is remembered. After a file on an ordinary device, further files of
       that device skip the question; a file on a pseudo filesystem is asked about each time and
       leaves the remembered device in place. */
    if (r->plain_known && st->st_dev == r->plain_dev) {
        return FALSE;
    }
    if (velmo_fd_on_pseudo_fs(fd)) {
        return TRUE;
    }
    r->plain_dev = st->st_dev;
    r->plain_known = TRUE;
    return FALSE;
}

/* The SHA-256 of a regular file ("" for anything else) and its type, both
 * from the one descriptor it is read through. */
static char *file_facts(FileReader *r, const char *path, gint32 *type)
{
    guchar *const buf = r->buf;
    const size_t size = r->size;
    *type = -1;
    /* O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The kind of file is
       examined only afterwards, on the open descriptor, so the checks and the reading concern the
       same file even if the path is replaced meanwhile. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return g_strdup("");
    }
    struct stat st;
    /* Only regular files are read, and none of a kernel pseudo filesystem. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || on_pseudo_fs(r, fd, &st)) {
        /* Anything that is not read ends up as type 4 with an empty hash, whereas a file that
           could not be opened keeps type -1. */
        close(fd);
        *type = 4;
        return g_strdup("");
    }
    EVP_MD_CTX *sum = r->sum;
    /* EVP_DigestInit_ex resets the context, so one context serves file after file. If this fails,
       the loop is skipped and the hash stays empty. */
    gboolean ok = sum && r->md && EVP_DigestInit_ex(sum, r->md, NULL) == 1;
    /* The value -2 cannot come from read, so it marks that no data has arrived yet. The type is
       judged from the first block alone. */
    ssize_t n = 0, first = -2;
    off_t total = 0;
    while (ok && (n = read(fd, buf, size)) > 0) {
        if (first == -2) {
            first = n;
            *type = file_type_of(path, buf, n);
        }
        ok = EVP_DigestUpdate(sum, buf, (size_t)n) == 1;
        total += n;
        /* A short read once the whole stated size is in is the end of the
         * file; this spares the read that would answer 0. */
        if ((size_t)n < size && total >= st.st_size) {
            n = 0;
            break;
        }
    }
    close(fd);
    /* No block arrived: an empty file gives type 4, a failed read -1. */
    if (first == -2) {
        *type = file_type_of(path, buf, n < 0 ? -1 : 0);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    /* A read error after some good blocks leaves n negative, so a digest of half a file is never
       returned. The type found from the first block is kept in that case. An empty file passes and
       gets the SHA-256 of no data. */
    ok = ok && n >= 0 && EVP_DigestFinal_ex(sum, digest, &len) == 1;
    if (!ok) {
        return g_strdup("");
    }
    static const char hex_digits[] = "0123456789abcdef";
    /* Two digits for each byte and a closing nul: 32 bytes of SHA-256 take 65. The byte 0xaf is
       written as "a" (10, the high half) and "f" (15, the low half). */
    char *hex = g_malloc(2 * len + 1);
    for (unsigned int i = 0; i < len; ++i) {
        hex[2 * i] = hex_digits[digest[i] >> 4];
        hex[2 * i + 1] = hex_digits[digest[i] & 15];
    }
    hex[2 * len] = '\0';
    return hex;
}

/* An exec record, an "a{sv}", is laid out here directly in GVariant's
 * serialised form: building it from GVariant pieces costs several times the
 * reading and hashing of a small file. */

/* One "{sv}" entry at an 8-aligned place: the key and its nul, the variant
 * (value bytes, a nul, the value's type) at the next 8-aligned place, then
 * the end of the key as the entry's one framing offset. */
static void put_entry_sv(GByteArray *out, const char *key, const void *value, gsize value_len,
                         const char *type)
{
    static const guint8 nul = 0;
    /* Framing offsets count from the start of the entry and not of the buffer, so the start is
       noted before anything is appended. The caller must have padded the buffer to a multiple of
       8. */
    const gsize start = out->len;
    g_byte_array_append(out, (const guint8 *)key, strlen(key) + 1);
    /* Taken after the nul and before the padding, because the format records where the key ends,
       its nul included. Padding is implied by the variant's alignment. */
    const gsize key_end = out->len - start;
    scene_serial_pad_to_8(out, start);
    g_byte_array_append(out, value, value_len);
    g_byte_array_append(out, &nul, 1);
    g_byte_array_append(out, (const guint8 *)type, strlen(type));
    /* For "ftype" the key with its nul ends at 6, padding leads to 8, the int32 takes 4 bytes,
       then come a nul and "i": 14 bytes. One offset byte holding 6 follows, which makes 15. */
    scene_serial_put_offset(out, key_end, scene_serial_offset_size(out->len - start, 1));
}

static void put_int_sv(GByteArray *out, const char *key, gint32 value)
{
    /* Fixed to little-endian because the bytes are appended as they are. The sinks are the store's
       values, so this must match what a reader of the variant expects on the machine. */
    const guint32 le = GUINT32_TO_LE((guint32)value);
    put_entry_sv(out, key, &le, sizeof le, "i");
}

static GVariant *exec_record(FileReader *reader, const char *path)
{
    gint32 type;
    /* Always a string, empty when there is no hash, so the record has the same five fields for any
       path, readable or not. */
    char *hash = file_facts(reader, path, &type);
    /* The size is just a first guess at the space needed; the array grows when a record turns out
       longer. */
    GByteArray *out = g_byte_array_sized_new(160 + strlen(path));
    /* The end of each entry, measured before the padding that precedes the next one. An array of
       variable-size elements is serialised with these ends after its last element. */
    gsize ends[5];
    put_entry_sv(out, "fpath", path, strlen(path) + 1, "s");
    ends[0] = out->len;
    scene_serial_pad_to_8(out, 0);
    put_entry_sv(out, "hash", hash, strlen(hash) + 1, "s");
    ends[1] = out->len;
    scene_serial_pad_to_8(out, 0);
    put_int_sv(out, "ftype", type);
    ends[2] = out->len;
    scene_serial_pad_to_8(out, 0);
    put_int_sv(out, "dtype", 0);
    ends[3] = out->len;
    scene_serial_pad_to_8(out, 0);
    put_int_sv(out, "status", 0);
    ends[4] = out->len;
    /* The width depends on the final size including the offsets, so it can be worked out only
       after the last entry. A record that fits in 255 bytes uses one byte for each offset, a
       longer one two. No padding goes between the last entry and the offsets. */
    const guint width = scene_serial_offset_size(out->len, G_N_ELEMENTS(ends));
    for (gsize i = 0; i < G_N_ELEMENTS(ends); ++i) {
        scene_serial_put_offset(out, ends[i], width);
    }
    g_free(hash);
    GBytes *bytes = g_byte_array_free_to_bytes(out);
    /* TRUE tells GLib to take the bytes as being in normal form without checking them. Any change
       to the fields, their order or the padding must therefore keep the layout exact; a mistake
       would not be reported here. */
    GVariant *record = g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, TRUE);
    g_bytes_unref(bytes);
    return record;
}

/* Records of a batch, made by a few threads at once: reading and hashing
 * the files is most of a large batch's cost. */
enum { RECORD_MAX_THREADS = 8, RECORD_PATHS_PER_THREAD = 256 };

/* Shared by the threads of one batch. paths, count and md are fixed before the threads start; each
   index of records is written by the one thread that took it, so next is the only field that needs
   atomic access. */
typedef struct {
    const char **paths;
    GVariant **records; /* records[i] (owned) for paths[i] */
    gint count;
    gint next;          /* next index to take, atomic */
    const EVP_MD *md;
} RecordJob;

static gpointer record_worker(gpointer data)
{
    RecordJob *job = data;
    FileReader reader;
    file_reader_init(&reader, job->md);
    for (;;) {
        /* Returns the value before the addition, so no two threads get the same index. Files are
           taken one by one and not in fixed shares, which evens out the work when some are much
           larger than others. */
        const gint i = g_atomic_int_add(&job->next, 1);
        if (i >= job->count) {
            break;
        }
        /* The new record is floating; sinking it here makes the batch own it until it is handed to
           the transaction. */
        job->records[i] = g_variant_ref_sink(exec_record(&reader, job->paths[i]));
    }
    file_reader_clear(&reader);
    return NULL;
}

static void make_records(RecordJob *job)
{
    guint threads = MIN(g_get_num_processors(), RECORD_MAX_THREADS);
    /* One thread for each started group of 256 paths, within the limits above: 100 paths give 1
       thread, which means no helper, and 600 give 600 / 256 + 1 = 3. The calling thread is one of
       them, so the loop below starts at 1. */
    threads = MIN(threads, (guint)(job->count / RECORD_PATHS_PER_THREAD) + 1);
    GThread *helpers[RECORD_MAX_THREADS];
    guint started = 0;
    for (guint t = 1; t < threads; ++t) {
        GThread *thread = g_thread_try_new("scene-records", record_worker, job, NULL);
        /* A helper that cannot be started is simply left out. The work is not divided beforehand,
           so the remaining threads take its paths as well. */
        if (thread) {
            helpers[started++] = thread;
        }
    }
    record_worker(job); /* this thread takes its share, or all of it */
    /* All records are complete only after the joins, and the job lives on the caller's stack, so
       returning earlier would leave helpers with a dangling pointer. */
    for (guint t = 0; t < started; ++t) {
        g_thread_join(helpers[t]);
    }
}

/* mode: 0 add, 1 update (present entries only). */
static void wlist_batch(SceneCall *c, int mode)
{
    /* Runs in three steps: choose the paths on this thread, let make_records read and hash them on
       several, then enter the results on this thread in list order. The workers thus never touch
       the transaction or the store. */
    GVariant *list = p_value(c, 1, "as");
    if (!list) {
        return;
    }
    gsize n = 0;
    const gchar **all = g_variant_get_strv(list, &n); /* format parsed once, not per path */
    /* The job counts with gint, so a longer list could not be indexed. */
    if (n > G_MAXINT) {
        fail(c, INNER_INVALID);
        g_free(all);
        g_variant_unref(list);
        return;
    }
    /* The paths whose entry changes, in order; a path named twice in an add
     * is added once. */
    /* SHA-256 fetched once for the batch: initialising a digest with the
     * built-in descriptor (EVP_sha256()) looks its implementation up again,
     * under the library's locks, for every file. */
    EVP_MD *fetched = EVP_MD_fetch(NULL, "SHA256", NULL);
    /* The paths are borrowed from the list, which therefore stays referenced until the end. An
       allocation of at least one element avoids the NULL that g_new gives for 0. When the fetch
       fails, the built-in descriptor is used instead. */
    RecordJob job = {g_new(const char *, n ? n : 1), NULL, 0, 0, fetched ? fetched : EVP_sha256()};
    /* Needed for adds because nothing is put into the transaction until all files are read: a path
       repeated in the list would not show up there yet. Updates do not need it, so it stays NULL
       for them. */
    GHashTable *added = mode == 0 ? g_hash_table_new(g_str_hash, g_str_equal) : NULL;
    for (gsize i = 0; i < n; ++i) {
        const char *path = all[i];
        const gboolean present = scene_txn_get(c->txn, "exec_wlist", path) != NULL ||
                                 (added && g_hash_table_contains(added, path));
        /* An add takes the paths without an entry, an update those with one; the others are
           skipped before any file is opened. */
        if (mode == 0 ? !present : present) {
            job.paths[job.count++] = path;
            if (added) {
                g_hash_table_add(added, (gpointer)path);
            }
        }
    }
    job.records = g_new0(GVariant *, job.count ? job.count : 1);
    make_records(&job);
    for (gint i = 0; i < job.count; ++i) {
        if (mode == 0) {
            /* Each record's reference passes to the transaction here, or to put_entry below. That
               is why only the array is freed at the end and not its elements. */
            scene_txn_put(c->txn, "exec_wlist", job.paths[i], job.records[i]);
        } else {
            put_entry(c, "exec_wlist", job.paths[i], job.records[i], TRUE);
        }
    }
    /* An update counts the entries that were present, whether or not the new record differs from
       the old one. The "absent" code thus means that none of the paths was listed. */
    finish_batch(c, n, (guint)job.count, mode == 0 ? INNER_PRESENT : INNER_ABSENT);
    if (added) {
        g_hash_table_destroy(added);
    }
    g_free(job.records);
    g_free(job.paths);
    g_free(all);
    EVP_MD_free(fetched);
    g_variant_unref(list);
}

static void h_wlist_multi_add(SceneCall *c)
{
    wlist_batch(c, 0);
}

static void h_wlist_multi_update(SceneCall *c)
{
    wlist_batch(c, 1);
}

static void h_wlist_load_by_path(SceneCall *c)
{
    const char *path;
    if (p_str(c, 1, &path)) {
        GVariant *record = scene_txn_get(c->txn, "exec_wlist", path);
        /* The record is borrowed, so a reference is added before set_data takes it. An unlisted
           path is no error: the reply has code 0 and no value. */
        set_data(c, record ? g_variant_ref(record) : NULL);
    }
}

/* Entries whose path is the key or lies under it, or whose hash is the key. */
static void h_wlist_load(SceneCall *c)
{
    const char *key;
    if (!p_str(c, 1, &key)) {
        return;
    }
    /* The slash keeps matches on whole path parts: the key "/usr" becomes "/usr/", which covers
       "/usr/bin/a" but not "/usr2/a". */
    char *under = g_str_has_suffix(key, "/") ? g_strdup(key) : g_strconcat(key, "/", NULL);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, "exec_wlist")); l;
         l = l->next) {
        SceneEntry *entry = l->data;
        const char *hash = NULL;
        g_variant_lookup(entry->value, "hash", "&s", &hash);
        /* An empty key matches nothing. Without the first test it would match each record whose
           hash is empty because its file could not be read. */
        if (*key && (strcmp(entry->key, key) == 0 || g_str_has_prefix(entry->key, under) ||
                     (hash && strcmp(hash, key) == 0))) {
            g_variant_builder_add_value(&builder, entry->value);
        }
    }
    g_free(under);
    set_data(c, g_variant_builder_end(&builder));
}

static char *trim_dir(const char *path)
{
    char *dir = g_strdup(path);
    /* Stops at length 1, so the root directory stays "/" and does not become empty. "/opt//"
       becomes "/opt". */
    for (gsize n = strlen(dir); n > 1 && dir[n - 1] == '/'; --n) {
        dir[n - 1] = '\0';
    }
    return dir;
}

/* The label that the test file exectl_labels gives the path (lines
 * "<label> TAB <path>", the first line of the path wins), or NULL. */
static GVariant *test_file_label(SceneCtx *ctx, const char *path)
{
    gchar *contents = NULL;
    /* Read afresh at each call, so edits to the file take effect at once. A missing or unreadable
       file just means that no label is given. */
    if (!g_file_get_contents(ctx->labels_path, &contents, NULL, NULL)) {
        return NULL;
    }
    GVariant *label = NULL;
    gchar **lines = g_strsplit(contents, "\n", -1);
    for (gchar **line = lines; *line && !label; ++line) {
        char *tab = strchr(*line, '\t');
        if (tab && strcmp(tab + 1, path) == 0) {
            label = g_variant_ref_sink(g_variant_new_take_string(g_strndup(*line, (gsize)(tab - *line))));
        }
    }
    g_strfreev(lines);
    g_free(contents);
    return label;
}

/* The test file's label of the path, else the file's own label, else that
 * of its nearest labelled directory. */
static void h_xattr_get(SceneCall *c)
{
    const char *path;
    if (!p_str(c, 1, &path)) {
        return;
    }
    /* The file takes precedence over any stored label. Its result is an owned reference, which
       set_data takes over without adding another. */
    GVariant *listed = test_file_label(c->ctx, path);
    if (listed) {
        set_data(c, listed);
        return;
    }
    /* The exact path is looked up among file labels, and only then the directories. The path's own
       name is never looked up as a directory, since the walk starts at its parent. */
    GVariant *label = scene_txn_get(c->txn, "exec_label", path);
    char *dir = trim_dir(path);
    /* Shortens dir by one part each round and asks for its label. "/a/b/c" is looked up as "/a/b",
       then "/a", then "/", and the first label found ends the loop. */
    while (!label) {
        char *slash = strrchr(dir, '/');
        if (!slash) {
            break;
        }
        /* At the leading slash the cut goes one character later, so that "/" remains instead of an
           empty text. That is also the last directory to try, and the test after the lookup ends
           the walk there. */
        slash[slash == dir ? 1 : 0] = '\0';
        label = scene_txn_get(c->txn, "exec_dirlabel", dir);
        if (slash == dir) {
            break;
        }
    }
    g_free(dir);
    set_data(c, label ? g_variant_ref(label) : NULL);
}

/* Setting a label is idempotent; clearing an absent one answers -3. */
static void h_label(SceneCall *c)
{
    const char *path;
    if (!p_str(c, 1, &path)) {
        return;
    }
    /* Directory labels are stored without trailing slashes, because the walk in h_xattr_get builds
       its names that way; a key "/opt/" would never be found. File paths are kept as given. */
    char *key = c->fn->number ? trim_dir(path) : g_strdup(path);
    if (!c->fn->remove) {
        put_entry(c, c->fn->family, key, g_variant_new_string(EXEC_LABEL), TRUE);
    } else {
        change_one(c, key, NULL);
    }
    g_free(key);
}

/* ------------------------------------------------ file control */

static void h_file_policy(SceneCall *c)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, "file_path")); l;
         l = l->next) {
        SceneEntry *entry = l->data;
        if (g_variant_is_of_type(entry->value, G_VARIANT_TYPE_BOOLEAN) &&
            g_variant_get_boolean(entry->value)) {
            char *form = dir_form(entry->key);
            g_variant_builder_add(&builder, "s", form);
            g_free(form);
        } else {
            g_variant_builder_add(&builder, "s", entry->key);
        }
    }
    set_data(c, g_variant_builder_end(&builder));
}

static void h_container_policy_add(SceneCall *c)
{
    const char *path;
    gint32 type = 0;
    /* In rows with a nonzero number the second parameter, the type, is required; in the others it
       is not read and the record holds type 0. */
    if (!p_str(c, 1, &path) || (c->fn->number && !p_int(c, 2, &type))) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "path", g_variant_new_string(path));
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_int32(type));
    /* The whole record is compared, so the same path with another type replaces the old record,
       and "present" is answered only for an identical one. */
    if (!put_entry(c, c->fn->family, path, g_variant_builder_end(&builder), TRUE)) {
        c->inner = INNER_PRESENT;
    }
}

/* ------------------------------------------------ exceptions */

enum { EXC_PID = 1, EXC_MULTI = 2, EXC_REMOVE = 4, EXC_PROTECTED = 8 };

/* Builds the stored form of one resource's exceptions. types and resources run in parallel:
   element i of both belongs to the same exception, so they must have the same length. */
static GVariant *exc_value(const char *p_resource, GPtrArray *types, GPtrArray *resources)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(is)"));
    for (guint i = 0; i < resources->len; ++i) {
        g_variant_builder_add(&list, "(is)", GPOINTER_TO_INT(g_ptr_array_index(types, i)),
                              (const char *)g_ptr_array_index(resources, i));
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "p_resource", g_variant_new_string(p_resource));
    g_variant_builder_add(&builder, "{sv}", "excepts", g_variant_builder_end(&list));
    return g_variant_builder_end(&builder);
}

/* The protected resource named by an exception call: its store key and the
 * text the exception list shows for it. FALSE: inner code set. */
static gboolean exc_target(SceneCall *c, char **key, char **shown, int *next)
{
    /* On success key and shown are new strings that the caller frees, and next is the number of
       the first parameter not yet used: 2 after a pid, 3 after a type and a resource. */
    const int flags = c->fn->number;
    if (flags & EXC_PID) {
        gint32 pid;
        if (!p_int(c, 1, &pid)) {
            return FALSE;
        }
        /* The program path serves as key and as shown text, so an exception made by pid and one
           made by path for the same program share an entry. */
        if (!(*key = pid_program(pid))) {
            return fail(c, INNER_NOT_FOUND);
        }
        *shown = g_strdup(*key);
        *next = 2;
        return TRUE;
    }
    gint32 type;
    const char *resource;
    if (!p_int(c, 1, &type) || !p_str(c, 2, &resource)) {
        return FALSE;
    }
    *next = 3;
    /* For protected files the resource has to be in the policy before an exception can be added.
       Removal skips that demand, so exceptions can still be removed once the resource itself has
       been taken out. */
    if (flags & EXC_PROTECTED) {
        GVariant *entry = scene_txn_get(c->txn, type == 3 ? "file_pkg" : "file_path", resource);
        if (!entry && !(flags & EXC_REMOVE)) {
            return fail(c, INNER_ABSENT);
        }
        /* Type 2 is shown as a directory at once; for other types the flag stored with the path
           decides. Type 3 is looked up among packages and is shown unchanged. */
        const gboolean dir = type == 2 || (entry && g_variant_is_of_type(entry, G_VARIANT_TYPE_BOOLEAN) &&
                                           g_variant_get_boolean(entry));
        *shown = type != 3 && dir ? dir_form(resource) : g_strdup(resource);
    } else {
        *shown = g_strdup(resource);
    }
    *key = g_strdup(resource);
    return TRUE;
}

static void h_exception(SceneCall *c)
{
    /* Serves all add and remove forms: find the target, collect the requested names, load the
       stored exceptions, edit the two arrays and write the entry back whole. */
    const int flags = c->fn->number;
    char *key = NULL, *shown = NULL;
    int next = 0;
    gint32 except_type;
    /* exc_target may have filled key and shown before the type of the exception turns out to be
       missing, so both are freed here; g_free accepts NULL. */
    if (!exc_target(c, &key, &shown, &next) || !p_int(c, next, &except_type)) {
        g_free(key);
        g_free(shown);
        return;
    }
    /* Holds borrowed strings only, from the parameters or from list. list is therefore released
       after the last use of the names. */
    GPtrArray *requested = g_ptr_array_new();
    GVariant *list = NULL;
    const char *single = NULL;
    if (flags & EXC_MULTI) {
        if ((list = p_value(c, next + 1, "as"))) {
            for (gsize i = 0; i < g_variant_n_children(list); ++i) {
                const char *r = NULL;
                g_variant_get_child(list, i, "&s", &r);
                g_ptr_array_add(requested, (gpointer)r);
            }
        }
    } else if (p_str(c, next + 1, &single)) {
        g_ptr_array_add(requested, (gpointer)single);
    }

    /* Skipped when reading the names failed; the cleanup after it is the same for both cases. */
    if (c->inner == 0) {
        GPtrArray *types = g_ptr_array_new();
        GPtrArray *resources = g_ptr_array_new_with_free_func(g_free);
        GHashTable *held = g_hash_table_new(g_str_hash, g_str_equal);
        GVariant *old = scene_txn_get(c->txn, c->fn->family, key);
        GVariant *excepts = old ? g_variant_lookup_value(old, "excepts", G_VARIANT_TYPE("a(is)")) : NULL;
        /* The stored list is unpacked into two parallel arrays with copies of the names. The old
           value itself is never altered, as variants cannot be changed once made. */
        if (excepts) {
            GVariantIter iter;
            gint32 t;
            const char *r;
            g_variant_iter_init(&iter, excepts);
            while (g_variant_iter_next(&iter, "(i&s)", &t, &r)) {
                g_ptr_array_add(types, GINT_TO_POINTER(t));
                g_ptr_array_add(resources, g_strdup(r));
            }
        }
        guint changed = 0;
        if (flags & EXC_REMOVE) {
            GHashTable *drop = g_hash_table_new(g_str_hash, g_str_equal);
            for (guint i = 0; i < requested->len; ++i) {
                g_hash_table_add(drop, g_ptr_array_index(requested, i));
            }
            /* Goes from the end because removing an element shifts the later ones down: the
               indexes still to be visited stay right. Both arrays drop the same index, which keeps
               them parallel. The exception's type plays no part in the match. */
            for (guint i = resources->len; i-- > 0;) {
                if (g_hash_table_contains(drop, g_ptr_array_index(resources, i))) {
                    g_ptr_array_remove_index(resources, i);
                    g_ptr_array_remove_index(types, i);
                    changed++;
                }
            }
            g_hash_table_destroy(drop);
        } else {
            for (guint i = 0; i < resources->len; ++i) {
                g_hash_table_add(held, g_ptr_array_index(resources, i));
            }
            for (guint i = 0; i < requested->len; ++i) {
                const char *r = g_ptr_array_index(requested, i);
                /* A name already held is left alone even if the new type differs, so its first
                   type stays. Names added here go into held too, which makes a name repeated in
                   the request count once. */
                if (!g_hash_table_contains(held, r)) {
                    char *copy = g_strdup(r);
                    g_ptr_array_add(resources, copy);
                    g_ptr_array_add(types, GINT_TO_POINTER(except_type));
                    g_hash_table_add(held, copy);
                    changed++;
                }
            }
        }
        /* An empty request leaves inner at 0 and writes nothing; a request whose names all made no
           difference gets the code. */
        if (changed == 0 && requested->len > 0) {
            c->inner = flags & EXC_REMOVE ? INNER_ABSENT : INNER_PRESENT;
        } else if (changed > 0 && resources->len == 0) {
            /* With the last exception gone the entry is deleted, so the exception list does not
               show a resource without exceptions. */
            scene_txn_del(c->txn, c->fn->family, key);
        } else if (changed > 0) {
            const char *old_shown = NULL;
            /* A removal keeps the text stored when the exception was added. The directory form is
               derived from the current policy, which may have lost the resource by now, so the
               fresh text could differ from the old one. */
            if (old && g_variant_lookup(old, "p_resource", "&s", &old_shown) && (flags & EXC_REMOVE)) {
                g_free(shown);
                shown = g_strdup(old_shown);
            }
            scene_txn_put(c->txn, c->fn->family, key, exc_value(shown, types, resources));
        }
        if (excepts) {
            g_variant_unref(excepts);
        }
        g_hash_table_destroy(held);
        g_ptr_array_free(resources, TRUE);
        g_ptr_array_free(types, TRUE);
    }
    if (list) {
        g_variant_unref(list);
    }
    g_ptr_array_free(requested, TRUE);
    g_free(key);
    g_free(shown);
}

/* Clears every exception of one protected resource: (i type, s resource),
 * (s program) or (i pid). */
static void h_exception_clear(SceneCall *c)
{
    /* Deletes the whole entry, whatever number of exceptions it holds. The key must be the same
       one that exc_target builds: the program path for a pid, else the resource as given. */
    char *key = NULL;
    if (c->fn->number & EXC_PID) {
        gint32 pid;
        if (!p_int(c, 1, &pid)) {
            return;
        }
        if (!(key = pid_program(pid))) {
            fail(c, INNER_NOT_FOUND);
            return;
        }
    } else {
        gint32 type;
        const char *resource;
        /* Protected resources are sent as type and resource, so the name is parameter 2; for a
           program it is parameter 1. The type has to be present and an int32, but its value is not
           used. */
        const int index = (c->fn->number & EXC_PROTECTED) ? 2 : 1;
        if ((index == 2 && !p_int(c, 1, &type)) || !p_str(c, index, &resource)) {
            return;
        }
        key = g_strdup(resource);
    }
    if (!del_entry(c, c->fn->family, key)) {
        c->inner = INNER_ABSENT;
    }
    g_free(key);
}

static void h_exception_list(SceneCall *c)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, c->fn->family)); l;
         l = l->next) {
        GVariant *value = ((SceneEntry *)l->data)->value;
        const char *shown = NULL;
        GVariant *excepts = g_variant_lookup_value(value, "excepts", G_VARIANT_TYPE("a(is)"));
        /* An entry that lacks either part is left out of the answer and does not make the call
           fail. */
        if (!g_variant_lookup(value, "p_resource", "&s", &shown) || !excepts) {
            if (excepts) {
                g_variant_unref(excepts);
            }
            continue;
        }
        /* The caller sees just the names: the type stored with each exception is dropped here. */
        GVariantBuilder resources;
        g_variant_builder_init(&resources, G_VARIANT_TYPE_STRING_ARRAY);
        GVariantIter iter;
        gint32 t;
        const char *r;
        g_variant_iter_init(&iter, excepts);
        while (g_variant_iter_next(&iter, "(i&s)", &t, &r)) {
            g_variant_builder_add(&resources, "s", r);
        }
        g_variant_builder_open(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "p_resource", g_variant_new_string(shown));
        g_variant_builder_add(&builder, "{sv}", "e_resource", g_variant_builder_end(&resources));
        g_variant_builder_close(&builder);
        g_variant_unref(excepts);
    }
    set_data(c, g_variant_builder_end(&builder));
}

static void h_self_protect(SceneCall *c)
{
    gint32 type;
    const char *resource;
    if (!p_int(c, 1, &type) || !p_str(c, 2, &resource)) {
        return;
    }
    /* The type is part of the key, so one resource may have an entry for each type, and a removal
       has to name the same type as the add. */
    char *key = key_int_str(type, resource);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_int32(type));
    g_variant_builder_add(&builder, "{sv}", "resource", g_variant_new_string(resource));
    /* The record is built for removals as well; change_one releases it unused then. */
    change_one(c, key, g_variant_builder_end(&builder));
    g_free(key);
}

/* ------------------------------------------------ task control */

static GVariant *task_value(gint32 type)
{
    return g_variant_new_int32(type);
}

/* Bits that may be combined: the source of the program is a path or a pid, and the parameter is
   one item or a list. */
enum { TASK_PID = 1, TASK_MULTI = 2 };

/* Adds (type, programs) where the programs come from "as" paths or "ai"
 * pids, or one "s" path or "i" pid. A changed type replaces the old one. */
static void h_task_add(SceneCall *c)
{
    const gboolean by_pid = (c->fn->number & TASK_PID) != 0;
    const gboolean multi = (c->fn->number & TASK_MULTI) != 0;
    gint32 type;
    if (!p_int(c, 1, &type)) {
        return;
    }
    if (!multi) {
        char *path = NULL;
        if (by_pid) {
            gint32 pid;
            if (!p_int(c, 2, &pid)) {
                return;
            }
            /* A single pid without a readable program fails with "not found". */
            if (!(path = pid_program(pid))) {
                fail(c, INNER_NOT_FOUND);
                return;
            }
        } else {
            const char *given;
            if (!p_str(c, 2, &given)) {
                return;
            }
            path = g_strdup(given);
        }
        /* An upsert: the same program with another type is a change and succeeds; with the same
           type it answers "present". */
        if (!put_entry(c, "task_path", path, task_value(type), TRUE)) {
            c->inner = INNER_PRESENT;
        }
        g_free(path);
        return;
    }
    GVariant *list = p_value(c, 2, by_pid ? "ai" : "as");
    if (!list) {
        return;
    }
    const gsize n = g_variant_n_children(list);
    guint changed = 0;
    for (gsize i = 0; i < n; ++i) {
        char *path = NULL;
        if (by_pid) {
            gint32 pid = 0;
            g_variant_get_child(list, i, "i", &pid);
            path = pid_program(pid);
        } else {
            const char *given = NULL;
            g_variant_get_child(list, i, "&s", &given);
            path = g_strdup(given);
        }
        /* In a batch a pid without a program is skipped and simply not counted. For example 3 pids
           of which one has ended answer 2, provided the other two change something. */
        if (path && put_entry(c, "task_path", path, task_value(type), TRUE)) {
            changed++;
        }
        g_free(path);
    }
    finish_batch(c, n, changed, INNER_PRESENT);
    g_variant_unref(list);
}

static void h_task_remove_pid(SceneCall *c)
{
    /* The pid is resolved when the removal runs, so a program can be removed by pid only while the
       process still exists. After that its path has to be used. */
    if (!(c->fn->number & TASK_MULTI)) {
        gint32 pid;
        char *path;
        if (!p_int(c, 1, &pid)) {
            return;
        }
        if (!(path = pid_program(pid))) {
            fail(c, INNER_NOT_FOUND);
            return;
        }
        change_one(c, path, NULL);
        g_free(path);
        return;
    }
    GVariant *list = p_value(c, 1, "ai");
    if (!list) {
        return;
    }
    const gsize n = g_variant_n_children(list);
    guint changed = 0;
    for (gsize i = 0; i < n; ++i) {
        gint32 pid = 0;
        g_variant_get_child(list, i, "i", &pid);
        char *path = pid_program(pid);
        if (path && del_entry(c, "task_path", path)) {
            changed++;
        }
        g_free(path);
    }
    /* The skipped pids are part of n but not of changed, so a list of ended processes alone
       answers "absent". */
    finish_batch(c, n, changed, INNER_ABSENT);
    g_variant_unref(list);
}

static void h_task_by_type(SceneCall *c)
{
    gint32 type;
    if (!p_int(c, 1, &type)) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, "task_path")); l;
         l = l->next) {
        SceneEntry *entry = l->data;
        /* Reads the value without a type test and so relies on this family holding int32 values
           alone, as h_task_add writes them. */
        if (g_variant_get_int32(entry->value) == type) {
            g_variant_builder_add(&builder, "s", entry->key);
        }
    }
    set_data(c, g_variant_builder_end(&builder));
}

static void h_task_all(SceneCall *c)
{
    /* Each entry becomes a small record of its own, since the family stores just the type and
       keeps the path as the key. */
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, "task_path")); l;
         l = l->next) {
        SceneEntry *entry = l->data;
        g_variant_builder_open(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "task_path", g_variant_new_string(entry->key));
        g_variant_builder_add(&builder, "{sv}", "task_type", entry->value);
        g_variant_builder_close(&builder);
    }
    set_data(c, g_variant_builder_end(&builder));
}

/* ------------------------------------------------ boxes */

static void h_box_set_attr(SceneCall *c)
{
    const char *user, *box;
    gint32 attr;
    if (!p_str(c, 1, &user) || !p_str(c, 2, &box) || !p_int(c, 3, &attr)) {
        return;
    }
    char *key = key_str_str(user, box);
    /* Setting the attribute a box already has answers "present"; a different value replaces it. */
    if (!put_entry(c, "box_attr", key, g_variant_new_int32(attr), TRUE)) {
        c->inner = INNER_PRESENT;
    }
    g_free(key);
}

/* Reads (get) or removes a box's attribute; -3 when the box has none. */
static void h_box_entry(SceneCall *c)
{
    const gboolean remove = c->fn->remove;
    const char *user, *box;
    if (!p_str(c, 1, &user) || !p_str(c, 2, &box)) {
        return;
    }
    char *key = key_str_str(user, box);
    GVariant *attr = scene_txn_get(c->txn, "box_attr", key);
    if (!attr) {
        /* One lookup decides for both uses, so reading and removing agree on when a box counts as
           having none. */
        c->inner = INNER_ABSENT;
    } else if (remove) {
        del_entry(c, "box_attr", key);
    } else {
        /* The stored value is answered directly, hence the extra reference for set_data to take. */
        set_data(c, g_variant_ref(attr));
    }
    g_free(key);
}


/* ------------------------------------------------ device control */

typedef struct {
    const char *key;
    const char *type;
} FieldSpec;

/* The tables give the required fields, their types and the order in which a record is stored. A
   row with a NULL key ends each table, which is what dev_record loops up to. */
static const FieldSpec TYPE_FIELDS[] = {
    {"devctl_type", "i"}, {"sub_type", "i"}, {"perm", "i"}, {NULL, NULL}};
static const FieldSpec PVID_FIELDS[] = {{"usb_type", "i"}, {"pid", "u"},  {"vid", "u"},
                                        {"serial", "s"},   {"perm", "i"}, {"name", "s"},
                                        {NULL, NULL}};
static const FieldSpec NETCARD_FIELDS[] = {{"netcard_type", "i"}, {"name", "s"}, {NULL, NULL}};

/* The kinds select both the field table in dev_fields and the form of the key in dev_key, so a new
   kind needs an entry in each. */
enum { DEV_TYPE = 0, DEV_PVID = 1, DEV_NETCARD = 2 };

static const FieldSpec *dev_fields(int kind)
{
    return kind == DEV_TYPE ? TYPE_FIELDS : kind == DEV_PVID ? PVID_FIELDS : NETCARD_FIELDS;
}

/* The policy with its fields in order, or NULL when one is missing or of
 * another type. */
static GVariant *dev_record(int kind, GVariant *dict)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    /* Copying the known fields one by one drops unknown ones and fixes the order. Two requests
       with the same content then give equal records, which put_entry relies on to notice that
       nothing has changed. */
    for (const FieldSpec *f = dev_fields(kind); f->key; ++f) {
        GVariant *value = g_variant_lookup_value(dict, f->key, G_VARIANT_TYPE(f->type));
        if (!value) {
            /* A builder that is given up has to be cleared, or the fields added so far would leak. */
            g_variant_builder_clear(&builder);
            return NULL;
        }
        g_variant_builder_add(&builder, "{sv}", f->key, value);
        g_variant_unref(value);
    }
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

static char *pvid_key(gint32 usb_type, guint32 pid, guint32 vid, const char *serial)
{
    /* The serial comes last because it may hold colons itself; the three numbers before it cannot.
       Type 1, pid 16, vid 32 and serial "A:1" give "1:16:32:A:1". */
    return g_strdup_printf("%d:%u:%u:%s", usb_type, pid, vid, serial);
}

/* The key leaves the permission out, so a policy with another perm finds the old entry and
   replaces it. A record with devctl_type 1, sub_type 2 and perm 3 has the key "1:2". The record
   must come from dev_record, which has made sure that the fields exist. */
static char *dev_key(int kind, GVariant *record)
{
    gint32 a = 0, b = 0;
    guint32 pid = 0, vid = 0;
    const char *s = "";
    switch (kind) {
    case DEV_TYPE:
        g_variant_lookup(record, "devctl_type", "i", &a);
        g_variant_lookup(record, "sub_type", "i", &b);
        return g_strdup_printf("%d:%d", a, b);
    case DEV_PVID:
        g_variant_lookup(record, "usb_type", "i", &a);
        g_variant_lookup(record, "pid", "u", &pid);
        g_variant_lookup(record, "vid", "u", &vid);
        g_variant_lookup(record, "serial", "&s", &s);
        return pvid_key(a, pid, vid, s);
    default:
        g_variant_lookup(record, "netcard_type", "i", &a);
        g_variant_lookup(record, "name", "&s", &s);
        return key_int_str(a, s);
    }
}

/* (aa{sv} policies, i count). Adds set each policy (a changed permission
 * replaces the old one); removals drop them. */
static void h_dev_batch(SceneCall *c)
{
    const gboolean add = !c->fn->remove;
    const int kind = c->fn->number;
    gint32 count;
    GVariant *list = p_value(c, 1, "aa{sv}");
    if (!list) {
        return;
    }
    const gsize n = g_variant_n_children(list);
    /* The second parameter repeats the length of the list and must agree with it; a negative count
       is ruled out before the cast to an unsigned type. */
    if (!p_int(c, 2, &count) || count < 0 || (gsize)count != n) {
        c->inner = INNER_INVALID;
        g_variant_unref(list);
        return;
    }
    GPtrArray *records = g_ptr_array_new_with_free_func((GDestroyNotify)g_variant_unref);
    /* First pass: each policy is checked and brought into its stored form, so one bad policy stops
       the batch before any change is made. Removals are held to the same rule and need complete
       records, perm included, although the key does not use it. */
    for (gsize i = 0; i < n && c->inner == 0; ++i) {
        GVariant *dict = g_variant_get_child_value(list, i);
        GVariant *record = dev_record(kind, dict);
        g_variant_unref(dict);
        if (!record) {
            c->inner = INNER_INVALID;
        } else {
            g_ptr_array_add(records, record);
        }
    }
    guint changed = 0;
    for (guint i = 0; c->inner == 0 && i < records->len; ++i) {
        GVariant *record = g_ptr_array_index(records, i);
        char *key = dev_key(kind, record);
        /* put_entry takes a reference, while the array still owns the record and releases it at
           the end, so one is added for the call. */
        if (add ? put_entry(c, c->fn->family, key, g_variant_ref(record), TRUE)
                : del_entry(c, c->fn->family, key)) {
            changed++;
        }
        g_free(key);
    }
    /* Unlike the other batches this one answers no count, just a code or a plain success. */
    if (c->inner == 0 && n > 0 && changed == 0) {
        c->inner = add ? INNER_PRESENT : INNER_ABSENT;
    }
    g_ptr_array_free(records, TRUE);
    g_variant_unref(list);
}

static void h_dev_by_type(SceneCall *c)
{
    gint32 kind;
    if (!p_int(c, 1, &kind)) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (GList *l = scene_family_entries(scene_store_family(c->ctx->store, "dev_type")); l;
         l = l->next) {
        SceneEntry *entry = l->data;
        gint32 type = 0;
        /* Filters the stored records by their main type, whatever their sub_type; no match gives
           an empty list and not an error. */
        if (g_variant_lookup(entry->value, "devctl_type", "i", &type) && type == kind) {
            g_variant_builder_add_value(&builder, entry->value);
        }
    }
    set_data(c, g_variant_builder_end(&builder));
}

static void h_dev_pvid_perm(SceneCall *c)
{
    gint32 usb_type;
    guint32 pid, vid;
    const char *serial;
    if (!p_int(c, 1, &usb_type) || !p_uint(c, 2, &pid) || !p_uint(c, 3, &vid) ||
        !p_str(c, 4, &serial)) {
        return;
    }
    /* The same key as the stored policy, built from the four parameters, so serial must match
       exactly. */
    char *key = pvid_key(usb_type, pid, vid, serial);
    GVariant *record = scene_txn_get(c->txn, "dev_pvid", key);
    gint32 perm = 0;
    if (!record || !g_variant_lookup(record, "perm", "i", &perm)) {
        c->inner = INNER_ABSENT;
    } else {
        set_data(c, g_variant_new_int32(perm));
    }
    g_free(key);
}

/* Connected devices: one line each in the sys_devices file, nine fields
 * separated by tabs: usb_type pid vid perm serial product manufacturer
 * device_name display_name. A pvid policy for the device gives its perm. */
static void h_dev_sys_devices(SceneCall *c)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    gchar *contents = NULL;
    if (g_file_get_contents(c->ctx->devices_path, &contents, NULL, NULL)) {
        gchar **lines = g_strsplit(contents, "\n", -1);
        for (gchar **line = lines; *line; ++line) {
            gchar **f = g_strsplit(*line, "\t", -1);
            /* Blank lines, lines with another number of fields and lines that start with "#" are
               passed over. */
            if (g_strv_length(f) == 9 && f[0][0] != '#') {
                /* Base 0 accepts the usual prefixes: "0x10" is 16, "010" is 8 and "10" is 10. */
                const gint32 usb_type = (gint32)strtol(f[0], NULL, 0);
                const guint32 pid = (guint32)strtoul(f[1], NULL, 0);
                const guint32 vid = (guint32)strtoul(f[2], NULL, 0);
                gint32 perm = (gint32)strtol(f[3], NULL, 0);
                char *key = pvid_key(usb_type, pid, vid, f[4]);
                GVariant *policy = scene_txn_get(c->txn, "dev_pvid", key);
                if (policy) {
                    /* The value from the file is the default. When the lookup fails the variable
                       is left alone, so it is overwritten only by a policy that has a perm. */
                    g_variant_lookup(policy, "perm", "i", &perm);
                }
                g_free(key);
                g_variant_builder_open(&builder, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&builder, "{sv}", "usb_type", g_variant_new_int32(usb_type));
                g_variant_builder_add(&builder, "{sv}", "pid", g_variant_new_uint32(pid));
                g_variant_builder_add(&builder, "{sv}", "vid", g_variant_new_uint32(vid));
                g_variant_builder_add(&builder, "{sv}", "perm", g_variant_new_int32(perm));
                static const char *const names[] = {"serial", "product", "manufacturer",
                                                    "device_name", "display_name"};
                for (int i = 0; i < 5; ++i) {
                    /* The five texts are the last fields of the line, so names[0], the serial, is
                       f[4] and names[4] is f[8]. */
                    g_variant_builder_add(&builder, "{sv}", names[i], g_variant_new_string(f[4 + i]));
                }
                g_variant_builder_close(&builder);
            }
            g_strfreev(f);
        }
        g_strfreev(lines);
        g_free(contents);
    }
    set_data(c, g_variant_builder_end(&builder));
}

/* ------------------------------------------------ administrator policies */

/* The admctl_user_policy file: lines "<user type><TAB><path>". */
static void h_admctl_user_policy(SceneCall *c)
{
    gint32 type;
    if (!p_int(c, 1, &type)) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    gchar *contents = NULL;
    if (g_file_get_contents(c->ctx->admctl_path, &contents, NULL, NULL)) {
        gchar **lines = g_strsplit(contents, "\n", -1);
        for (gchar **line = lines; *line; ++line) {
            char *tab = strchr(*line, '\t');
            /* The number in front of the tab is compared as a decimal. A line without a tab or
               with nothing after it is ignored, and so is a comment line. */
            if (tab && tab[1] && (*line)[0] != '#' && strtol(*line, NULL, 10) == type) {
                g_variant_builder_add(&builder, "s", tab + 1);
            }
        }
        g_strfreev(lines);
        g_free(contents);
    }
    set_data(c, g_variant_builder_end(&builder));
}

/* ------------------------------------------------ the function table */

#define P "velmo_scene_plugin_"

/* Each row binds a function name to a handler and its arguments: family, number, reply kind and,
   where given, the remove flag, which is FALSE when left out. An add and its matching remove must
   name the same family and the same key form, or the removal would not find the entry. */
static const SceneFn FUNCTIONS[] = {
    {"nolt_plugin_set_current_status", h_velmo_set_current, NULL, 0, 'n'},
    {"nolt_plugin_set_conf_status", h_status_set, "velmo.conf", 0, 'n'},
    {"nolt_plugin_get_current_status", h_status_get, "velmo.current", VELMO_STATUS_DEFAULT, 'i'},
    {"nolt_plugin_get_conf_status", h_status_get, "velmo.conf", VELMO_STATUS_DEFAULT, 'i'},
    {P "container_set_status", h_container_set, NULL, 0, 'n'},
    {P "container_get_status", h_container_get, NULL, 0, 'i'},
    {P "container_set_module_status", h_container_module_set, NULL, 0, 'n'},
    {P "container_get_module_status", h_container_module_get, NULL, 0, 'i'},

    {P "exectl_wlist_multi_add", h_wlist_multi_add, "exec_wlist", 0, 'i'},
    {P "exectl_wlist_multi_delete", h_set_batch, "exec_wlist", 0, 'i', TRUE},
    {P "exectl_wlist_multi_update", h_wlist_multi_update, "exec_wlist", 0, 'i'},
    {P "exectl_wlist_load_by_path", h_wlist_load_by_path, "exec_wlist", 0, 'd'},
    {P "exectl_wlist_load", h_wlist_load, "exec_wlist", 0, 'r'},
    {P "exectl_wlist_load_all", h_records_list, "exec_wlist", 0, 'r'},
    {P "exectl_xattr_get", h_xattr_get, "exec_label", 0, 's'},
    {P "exectl_xattr_set", h_label, "exec_label", 0, 'n'},
    {P "exectl_xattr_clear", h_label, "exec_label", 0, 'n', TRUE},
    {P "exectl_xattr_set_for_dir", h_label, "exec_dirlabel", 1, 'n'},
    {P "exectl_xattr_clear_for_dir", h_label, "exec_dirlabel", 1, 'n', TRUE},

    {P "pblkctl_add_by_path", h_set_one, "pblk", KEY_AS_GIVEN, 'n'},
    {P "pblkctl_remove_by_path", h_set_one, "pblk", KEY_AS_GIVEN, 'n', TRUE},
    {P "pblkctl_get_policy", h_set_list, "pblk", 0, 'l'},

    {P "kmodctl_add_by_path", h_set_one, "kmod", KEY_KO_NAME, 'n'},
    {P "kmodctl_add_by_name", h_set_one, "kmod", KEY_AS_GIVEN, 'n'},
    {P "kmodctl_remove_by_path", h_set_one, "kmod", KEY_KO_NAME, 'n', TRUE},
    {P "kmodctl_remove_by_name", h_set_one, "kmod", KEY_AS_GIVEN, 'n', TRUE},
    {P "kmodctl_get_module_name_from_ko_path", h_kmod_name, NULL, KEY_KO_NAME, 's'},
    {P "kmodctl_get_policy", h_set_list, "kmod", 0, 'l'},
    {P "kmodctl_self_protect_exception_add", h_self_protect, "kmod_selfexc", 0, 'n'},
    {P "kmodctl_self_protect_exception_remove", h_self_protect, "kmod_selfexc", 0, 'n', TRUE},
    {P "kmodctl_self_protect_exception_get_policy", h_records_list, "kmod_selfexc", 0, 'r'},

    {P "kmodblk_multi_add_by_name", h_set_batch, "kmodblk", 0, 'i'},
    {P "kmodblk_multi_remove_by_name", h_set_batch, "kmodblk", 0, 'i', TRUE},
    {P "kmodblk_get_policy", h_set_list, "kmodblk", 0, 'l'},

    {P "filectl_add_by_path", h_set_one, "file_path", VALUE_DIR_FLAG, 'n'},
    {P "filectl_remove_by_path", h_set_one, "file_path", VALUE_DIR_FLAG, 'n', TRUE},
    {P "filectl_multi_add_by_path", h_set_batch, "file_path", VALUE_DIR_FLAG, 'i'},
    {P "filectl_multi_remove_by_path", h_set_batch, "file_path", VALUE_DIR_FLAG, 'i', TRUE},
    {P "filectl_add_by_pkg", h_set_one, "file_pkg", KEY_AS_GIVEN, 'n'},
    {P "filectl_remove_by_pkg", h_set_one, "file_pkg", KEY_AS_GIVEN, 'n', TRUE},
    {P "filectl_multi_add_by_pkg", h_set_batch, "file_pkg", KEY_AS_GIVEN, 'i'},
    {P "filectl_multi_remove_by_pkg", h_set_batch, "file_pkg", KEY_AS_GIVEN, 'i', TRUE},
    {P "filectl_get_policy", h_file_policy, "file_path", 0, 'l'},
    {P "filectl_get_pkg_policy", h_set_list, "file_pkg", 0, 'l'},
    {P "filectl_exception_add", h_exception, "file_exc", EXC_PROTECTED, 'n'},
    {P "filectl_exception_multi_add", h_exception, "file_exc", EXC_PROTECTED | EXC_MULTI, 'n'},
    {P "filectl_exception_remove", h_exception, "file_exc", EXC_PROTECTED | EXC_REMOVE, 'n'},
    {P "filectl_exception_multi_remove", h_exception, "file_exc",
     EXC_PROTECTED | EXC_REMOVE | EXC_MULTI, 'n'},
    {P "filectl_exception_clear_resource_policy", h_exception_clear, "file_exc", EXC_PROTECTED, 'n'},
    {P "filectl_exception_get_policy", h_exception_list, "file_exc", 0, 'r'},
    {P "filectl_self_protect_exception_add", h_self_protect, "file_selfexc", 0, 'n'},
    {P "filectl_self_protect_exception_remove", h_self_protect, "file_selfexc", 0, 'n', TRUE},
    {P "filectl_self_protect_exception_get_policy", h_records_list, "file_selfexc", 0, 'r'},
    {P "filectl_add_container_policy_by_path", h_container_policy_add, "file_container", 1, 'n'},
    {P "filectl_remove_container_policy_by_path", h_set_one, "file_container", KEY_AS_GIVEN, 'n', TRUE},
    {P "filectl_get_container_policy", h_records_list, "file_container", 0, 'r'},

    {P "taskctl_add_by_path", h_task_add, "task_path", 0, 'n'},
    {P "taskctl_multi_add_by_path", h_task_add, "task_path", TASK_MULTI, 'i'},
    {P "taskctl_add_by_pid", h_task_add, "task_path", TASK_PID, 'n'},
    {P "taskctl_multi_add_by_pid", h_task_add, "task_path", TASK_PID | TASK_MULTI, 'i'},
    {P "taskctl_remove_by_path", h_set_one, "task_path", KEY_AS_GIVEN, 'n', TRUE},
    {P "taskctl_multi_remove_path", h_set_batch, "task_path", KEY_AS_GIVEN, 'i', TRUE},
    {P "taskctl_remove_by_pid", h_task_remove_pid, "task_path", 0, 'n', TRUE},
    {P "taskctl_multi_remove_by_pid", h_task_remove_pid, "task_path", TASK_MULTI, 'i', TRUE},
    {P "taskctl_exception_clear_resource_policy", h_exception_clear, "task_exc", 0, 'n'},
    {P "taskctl_exception_clear_resource_policy_by_pid", h_exception_clear, "task_exc", EXC_PID, 'n'},
    {P "taskctl_exception_add", h_exception, "task_exc", 0, 'n'},
    {P "taskctl_exception_multi_add", h_exception, "task_exc", EXC_MULTI, 'n'},
    {P "taskctl_exception_add_by_pid", h_exception, "task_exc", EXC_PID, 'n'},
    {P "taskctl_exception_multi_add_by_pid", h_exception, "task_exc", EXC_PID | EXC_MULTI, 'n'},
    {P "taskctl_exception_remove", h_exception, "task_exc", EXC_REMOVE, 'n'},
    {P "taskctl_exception_multi_remove", h_exception, "task_exc", EXC_REMOVE | EXC_MULTI, 'n'},
    {P "taskctl_exception_remove_by_pid", h_exception, "task_exc", EXC_PID | EXC_REMOVE, 'n'},
    {P "taskctl_exception_multi_remove_by_pid", h_exception, "task_exc",
     EXC_PID | EXC_REMOVE | EXC_MULTI, 'n'},
    {P "taskctl_self_protect_exception_add", h_self_protect, "task_selfexc", 0, 'n'},
    {P "taskctl_self_protect_exception_remove", h_self_protect, "task_selfexc", 0, 'n', TRUE},
    {P "taskctl_self_protect_exception_get_policy", h_records_list, "task_selfexc", 0, 'r'},
    {P "taskctl_get_policy_by_type", h_task_by_type, "task_path", 0, 'l'},
    {P "taskctl_get_all_policy", h_task_all, "task_path", 0, 'r'},
    {P "taskctl_exception_get_policy", h_exception_list, "task_exc", 0, 'r'},

    {P "admctl_get_user_policy", h_admctl_user_policy, NULL, 0, 'l'},

    {P "boxctl_add_user_protect", h_set_one, "box_user", KEY_AS_GIVEN, 'i'},
    {P "boxctl_remove_user_protect", h_set_one, "box_user", KEY_AS_GIVEN, 'i', TRUE},
    {P "boxctl_is_user_protected", h_set_contains, "box_user", 0, 'i'},
    {P "boxctl_set_attr", h_box_set_attr, "box_attr", 0, 'i'},
    {P "boxctl_get_attr", h_box_entry, "box_attr", 0, 'i'},
    {P "boxctl_remove_box", h_box_entry, "box_attr", 0, 'n', TRUE},

    {P "devctl_set_usb_group_perm", h_status_set, "usb_group_perm", 0, 'i'},
    {P "devctl_get_usb_group_perm", h_status_get, "usb_group_perm", 0, 'i'},
    {P "devctl_get_pvid_perm", h_dev_pvid_perm, "dev_pvid", 0, 'i'},
    {P "devctl_add_by_type", h_dev_batch, "dev_type", DEV_TYPE, 'n'},
    {P "devctl_remove_by_type", h_dev_batch, "dev_type", DEV_TYPE, 'n', TRUE},
    {P "devctl_add_by_pvid", h_dev_batch, "dev_pvid", DEV_PVID, 'n'},
    {P "devctl_remove_by_pvid", h_dev_batch, "dev_pvid", DEV_PVID, 'n', TRUE},
    {P "devctl_add_by_netcard_name", h_dev_batch, "dev_netcard", DEV_NETCARD, 'n'},
    {P "devctl_remove_by_netcard_name", h_dev_batch, "dev_netcard", DEV_NETCARD, 'n', TRUE},
    {P "devctl_get_all_type", h_records_list, "dev_type", 0, 'r'},
    {P "devctl_get_by_type", h_dev_by_type, "dev_type", 0, 'r'},
    {P "devctl_get_all_pvid", h_records_list, "dev_pvid", 0, 'r'},
    {P "devctl_get_netcard", h_records_list, "dev_netcard", 0, 'r'},
    {P "devctl_read_sys_device_info", h_dev_sys_devices, NULL, 0, 'r'},

    {P "netctl_add_by_path", h_set_one, "net_path", KEY_AS_GIVEN, 'i'},
    {P "netctl_remove_by_path", h_set_one, "net_path", KEY_AS_GIVEN, 'i', TRUE},
    {P "netctl_add_by_package", h_set_one, "net_pkg", KEY_AS_GIVEN, 'i'},
    {P "netctl_remove_by_package", h_set_one, "net_pkg", KEY_AS_GIVEN, 'i', TRUE},
    {P "netctl_multi_add_by_path", h_set_batch, "net_path", KEY_AS_GIVEN, 'i'},
    {P "netctl_multi_remove_by_path", h_set_batch, "net_path", KEY_AS_GIVEN, 'i', TRUE},
    {P "netctl_multi_add_by_package", h_set_batch, "net_pkg", KEY_AS_GIVEN, 'i'},
    {P "netctl_multi_remove_by_package", h_set_batch, "net_pkg", KEY_AS_GIVEN, 'i', TRUE},
    {P "netctl_add_container_policy_by_path", h_container_policy_add, "net_container", 0, 'n'},
    {P "netctl_remove_container_policy_by_path", h_set_one, "net_container", KEY_AS_GIVEN, 'n', TRUE},
    {P "netctl_get_policy", h_set_list, "net_path", 0, 'l'},
    {P "netctl_get_pkg_policy", h_set_list, "net_pkg", 0, 'l'},
    {P "netctl_get_container_policy", h_records_list, "net_container", 0, 'r'},
};

/* Sub-modules 0 to 14: setter, getter, configuration getter (NULL: none). */
static const char *const SUB_MODULES[15][3] = {
    {P "exectl_set_status", P "exectl_get_status", P "exectl_get_status_from_conf"},
    {P "netctl_set_module_status", P "netctl_get_module_status",
     P "netctl_get_module_status_from_json"},
    {P "filectl_set_module_status", P "filectl_get_module_status",
     P "filectl_get_module_status_from_json"},
    {P "kmodctl_set_module_status", P "kmodctl_get_module_status",
     P "kmodctl_get_module_status_from_json"},
    {P "admctl_set_status", P "admctl_get_status", P "admctl_get_status_from_conf"},
    {P "taskctl_set_module_status", P "taskctl_get_module_status",
     P "taskctl_get_module_status_from_json"},
    {P "devctl_set_status", P "devctl_get_status", P "devctl_get_status_from_conf"},
    {P "exectl_set_scripts_status", P "exectl_get_scripts_status",
     P "exectl_get_scripts_status_from_conf"},
    {P "exectl_set_temporaryctl_strategy", P "exectl_get_temporaryctl_strategy", NULL},
    {P "static_measure_set_status", P "static_measure_get_status",
     P "static_measure_get_status_from_conf"},
    {P "boxctl_set_module_status", P "boxctl_get_module_status",
     P "boxctl_get_module_status_from_conf"},
    {P "pblkctl_set_status", P "pblkctl_get_status", P "pblkctl_get_status_from_conf"},
    {NULL, NULL, NULL},
    {P "kidctl_set_module_status", P "kidctl_get_module_status",
     P "kidctl_get_module_status_from_conf"},
    {P "kmodblk_set_module_status", P "kmodblk_get_module_status",
     P "kmodblk_get_module_status_from_json"},
};

/* Rows for the sub-module functions, filled in by function_table. Static storage is needed because
   the hash table keeps pointers to them. Sub-module n has the slots 3n to 3n + 2; slots without a
   name stay zero. */
static SceneFn SUB_FUNCTIONS[15 * 3];

/* Maps function names to rows. The table is built once, even when several threads ask at the same
   time, and only read afterwards, so lookups need no lock. */
static GHashTable *function_table(void)
{
    static gsize once = 0;
    static GHashTable *table = NULL;
    if (g_once_init_enter(&once)) {
        GHashTable *t = g_hash_table_new(g_str_hash, g_str_equal);
        for (gsize i = 0; i < G_N_ELEMENTS(FUNCTIONS); ++i) {
            g_hash_table_insert(t, (gpointer)FUNCTIONS[i].name, (gpointer)&FUNCTIONS[i]);
        }
        /* In the order of the columns of SUB_MODULES: both getters share a handler and differ in
           the last part of the key they read. Row 1, column 1 becomes slot 4 with number 1 and
           "current", so it reads "sub.1.current". */
        static const SceneHandler handlers[3] = {h_sub_set, h_sub_get, h_sub_get};
        static const char *const which[3] = {NULL, "current", "conf"};
        for (int n = 0; n < 15; ++n) {
            for (int k = 0; k < 3; ++k) {
                if (!SUB_MODULES[n][k]) {
                    continue;
                }
                SceneFn *fn = &SUB_FUNCTIONS[n * 3 + k];
                *fn = (SceneFn){SUB_MODULES[n][k], handlers[k], which[k], n, k == 0 ? 'n' : 'i', FALSE};
                g_hash_table_insert(t, (gpointer)fn->name, fn);
            }
        }
        /* The pointer has to be stored before g_once_init_leave lets other threads pass, or they
           could return NULL. */
        table = t;
        g_once_init_leave(&once, 1);
    }
    return table;
}

/* ------------------------------------------------ journal and faults */

/* TRUE when the directory is known to hold neither journal nor faults: the
 * last probe found neither and no entry of either name appeared since, as an
 * inotify watch on the directory shows at the cost of one read(2).
 * Otherwise the watch is armed afresh before the probe and *generation
 * tells test_files_seen which arming the probe belongs to. */
static gboolean test_files_known_absent(SceneCtx *ctx, guint *generation)
{
    /* The lock covers the watch together with the flag and the counter, so two calls cannot arm
       the watch at the same time. */
    g_mutex_lock(&ctx->probe_lock);
    gboolean absent = ctx->test_files_absent && !velmo_watch_changed(&ctx->dir_watch);
    if (!absent) {
        /* The old finding is void as soon as the watch is armed anew; the flag comes back only
           through test_files_seen after a fresh look. */
        ctx->test_files_absent = FALSE;
        velmo_watch_reset(&ctx->dir_watch);
        /* Creation and renaming into the directory are the two ways a name can appear. The two
           SELF events cover the directory itself being moved or deleted, after which the watch
           would say nothing about the path any more. */
        const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
        if (velmo_watch_add(&ctx->dir_watch, ctx->dir, mask, "journal") != 0 ||
            velmo_watch_add(&ctx->dir_watch, ctx->dir, mask, "faults") != 0) {
            velmo_watch_close(&ctx->dir_watch);
        }
        *generation = ++ctx->watch_generation;
    }
    g_mutex_unlock(&ctx->probe_lock);
    return absent;
}

/* Remembers what the probe found: both files absent after the watch of
 * `generation` was armed (a later arming by another call wins). */
static void test_files_seen(SceneCtx *ctx, guint generation, gboolean both_absent)
{
    g_mutex_lock(&ctx->probe_lock);
    /* If call A armed the watch as number 5 and call B as number 6 before A was done looking, A's
       finding is ignored: a file that appeared between the two armings may have been missed by A,
       and the fresh watch would not report it. */
    if (generation == ctx->watch_generation) {
        ctx->test_files_absent = both_absent;
    }
    g_mutex_unlock(&ctx->probe_lock);
}

/* FALSE when the journal does not exist. */
static gboolean journal(SceneCtx *ctx, const char *method, GVariant *params, GVariant *addon)
{
    /* Without O_CREAT the file is never made here. O_APPEND puts each write at the current end,
       also when several processes share the journal. */
    int fd = open(ctx->journal_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        /* An error other than a missing file counts as "exists", so the caller goes on probing and
           does not remember the file as absent. */
        return errno != ENOENT; /* journaling is on only while the file exists */
    }
    gchar *p = params ? g_variant_print(params, TRUE) : g_strdup("none");
    gchar *a = addon ? g_variant_print(addon, TRUE) : g_strdup("none");
    /* One line for each call: the function name, the parameters and the addon, separated by tabs,
       with "none" for a missing one. TRUE makes the printed values carry their types. */
    gchar *line = g_strdup_printf("%s\t%s\t%s\n", method, p, a);
    gsize left = strlen(line);
    const char *cursor = line;
    while (left > 0) {
        ssize_t n = write(fd, cursor, left);
        /* A short write goes on with the rest. An error ends the loop and the remainder is
           dropped: journaling never makes the call itself fail. */
        if (n <= 0) {
            break;
        }
        cursor += n;
        left -= (gsize)n;
    }
    close(fd);
    g_free(line);
    g_free(p);
    g_free(a);
    return TRUE;
}

/* Where a fault strikes: the outer or the inner code, the type of the value, a missing value, no
   reply at all, or a given value. FAULT_NONE is zero and means that the call runs normally. */
typedef enum {
    FAULT_NONE,
    FAULT_OUTER,
    FAULT_INNER,
    FAULT_BADTYPE,
    FAULT_NOVALUE,
    FAULT_NOREPLY,
    FAULT_DATA
} FaultKind;

typedef struct {
    FaultKind kind;
    /* The code to answer, used by FAULT_OUTER and FAULT_INNER. */
    int number;
    GVariant *data; /* FAULT_DATA: the value to answer (owned) */
} Fault;

/* The next blank-separated word of *cursor (NULL at the end), *len its
 * length; *cursor moves past it. */
static const char *next_word(const char **cursor, gsize *len)
{
    /* The result points into the line and is not ended by a nul, so it must be used together with
       its length. */
    const char *s = *cursor + strspn(*cursor, " \t");
    if (!*s) {
        return NULL;
    }
    *len = strcspn(s, " \t");
    *cursor = s + *len;
    return s;
}

static gboolean word_is(const char *word, gsize len, const char *text)
{
    /* Comparing the lengths first keeps a mere prefix from matching, such as "out" for "outer". A
       NULL word, which next_word gives at the end of the line, matches nothing. */
    return word && len == strlen(text) && strncmp(word, text, len) == 0;
}

/* One fault after the function name, from *cursor on:
 * "outer <N>|inner <N>|badtype|novalue|noreply|data <value>|when <text> <fault>".
 * *printed caches the printed parameters for "when". FALSE when the fault
 * does not apply to this call or cannot be read. */
static gboolean parse_fault(const char *cursor, GVariant *params, gchar **printed, Fault *out)
{
    gsize len = 0;
    const char *word = next_word(&cursor, &len);
    if (word_is(word, len, "when")) {
        gsize text_len = 0;
        const char *text = next_word(&cursor, &text_len);
        if (!text) {
            return FALSE;
        }
        /* Printing is put off until a "when" is met and done once for the call, since several
           lines of the file may need it. */
        if (!*printed) {
            *printed = params ? g_variant_print(params, TRUE) : g_strdup("none");
        }
        gchar *needle = g_strndup(text, text_len);
        /* The text is one blank-separated word, looked for anywhere in the printed parameters. */
        const gboolean hit = strstr(*printed, needle) != NULL;
        g_free(needle);
        /* Goes on with the rest of the line, so conditions can be chained: "when a when b inner
           -3" applies only if both texts occur, and then gives the code -3. */
        return hit && parse_fault(cursor, params, printed, out);
    }
    if (word_is(word, len, "outer") || word_is(word, len, "inner")) {
        out->kind = word[0] == 'o' ? FAULT_OUTER : FAULT_INNER;
        gsize n_len = 0;
        const char *number = next_word(&cursor, &n_len);
        if (!number) {
            return FALSE;
        }
        /* strtol stops at the first character that is no digit, so a word without a number gives
           0. */
        out->number = (int)strtol(number, NULL, 10);
        return TRUE;
    }
    if (word_is(word, len, "data")) {
        GError *error = NULL;
        GVariant *value = g_variant_parse(NULL, cursor, NULL, NULL, &error);
        if (!value) {
            g_printerr("velmo scene plug-in manager: faults: data %s: %s\n", cursor, error->message);
            g_error_free(error);
            return FALSE;
        }
        out->kind = FAULT_DATA;
        out->data = g_variant_ref_sink(value);
        return TRUE;
    }
    const struct {
        const char *name;
        FaultKind kind;
    } plain[] = {{"badtype", FAULT_BADTYPE}, {"novalue", FAULT_NOVALUE}, {"noreply", FAULT_NOREPLY}};
    for (gsize i = 0; i < G_N_ELEMENTS(plain); ++i) {
        if (word_is(word, len, plain[i].name)) {
            out->kind = plain[i].kind;
            return TRUE;
        }
    }
    return FALSE;
}

/* The faults file: one fault per line, "<function or *> <fault>" (see
 * parse_fault); the first line that applies to the call counts. *present
 * tells whether the file may exist (FALSE only when it is missing). */
static Fault read_fault(SceneCtx *ctx, const char *method, GVariant *params, gboolean *present)
{
    /* The result owns its data if it has the kind FAULT_DATA; fault_reply takes that over. */
    Fault fault = {FAULT_NONE, 0, NULL};
    gchar *contents = NULL;
    *present = TRUE;
    /* A missing file is the common case: one failing access(2), no GError. */
    if (access(ctx->faults_path, F_OK) != 0 && errno == ENOENT) {
        *present = FALSE;
        return fault;
    }
    /* The file may be there and still be unreadable. *present stays TRUE then, so the next call
       looks again. */
    if (!g_file_get_contents(ctx->faults_path, &contents, NULL, NULL)) {
        return fault;
    }
    gchar *printed = NULL;
    gchar **lines = g_strsplit(contents, "\n", -1);
    /* A line that names another function, or whose condition is not met, leaves the kind at
       FAULT_NONE and the search goes on with the next line. */
    for (gchar **line = lines; *line && fault.kind == FAULT_NONE; ++line) {
        /* Strips the line in place, which is allowed because the array owns the text. Blank lines
           then have no first word and are skipped. */
        const char *cursor = g_strstrip(*line);
        gsize len = 0;
        const char *name = next_word(&cursor, &len);
        if (!name || !(word_is(name, len, "*") || word_is(name, len, method))) {
            continue;
        }
        /* Parsed into a separate variable, so a line that turns out not to apply cannot leave
           traces in the result. */
        Fault candidate = {FAULT_NONE, 0, NULL};
        if (parse_fault(cursor, params, &printed, &candidate)) {
            fault = candidate;
        }
    }
    g_strfreev(lines);
    g_free(printed);
    g_free(contents);
    return fault;
}

/* ------------------------------------------------ entry points */

static GVariant *make_reply(gint32 outer, gint32 inner, GVariant *data)
{
    /* The reply nests two dictionaries: the outer one has "code" and "data", and its data is again
       a dictionary with "code" and, if there is one, "data". A removal of an absent entry gives
       outer code 0 with an inner dictionary that holds just the code -3. */
    GVariantBuilder in;
    g_variant_builder_init(&in, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&in, "{sv}", "code", g_variant_new_int32(inner));
    if (data) {
        /* The builder takes a floating value over and adds a reference to an owned one, so a
           caller that owns data still has to release it. */
        g_variant_builder_add(&in, "{sv}", "data", data);
    }
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&out, "{sv}", "code", g_variant_new_int32(outer));
    g_variant_builder_add(&out, "{sv}", "data", g_variant_builder_end(&in));
    /* The reply is returned as a full reference, which the receiver has to release. */
    return g_variant_ref_sink(g_variant_builder_end(&out));
}

/* Takes the fault's value. */
static GVariant *fault_reply(const SceneFn *fn, Fault *fault)
{
    const int number = fault->number;
    switch (fault->kind) {
    case FAULT_OUTER:
        return make_reply(number, 0, NULL);
    case FAULT_INNER:
        return make_reply(0, number, NULL);
    case FAULT_DATA: {
        GVariant *reply = make_reply(0, 0, fault->data);
        g_variant_unref(fault->data);
        fault->data = NULL;
        return reply;
    }
    case FAULT_NOVALUE:
        return make_reply(0, 0, NULL);
    case FAULT_BADTYPE: {
        /* fn is NULL when the fault names a function that is not in the table, because faults are
           answered before that check. Integer replies are assumed then. */
        const char kind_of = fn ? fn->kind : 'i';
        return make_reply(0, 0,
                          kind_of == 'i' || kind_of == 'n' ? g_variant_new_string("wrong type")
                                                           : g_variant_new_int32(7));
    }
    default:
        /* Stands for FAULT_NOREPLY: the caller gets NULL instead of a reply. */
        return NULL;
    }
}

static char *scene_dir(void)
{
    const char *dir = g_getenv(VELMO_SCENE_DIR_ENV);
    /* An empty variable counts as unset. The text is copied because a later change of the
       environment could make the returned pointer invalid. */
    return g_strdup(dir && *dir ? dir : VELMO_SCENE_DEFAULT_DIR);
}

EXPORT void *velmo2_scene_plugin_init(void)
{
    /* Zeroed memory lets the context be released by velmo2_scene_plugin_free when opening the
       store fails halfway through the setup. The mutex and the watch are set up first, as that
       function clears both. */
    SceneCtx *ctx = g_new0(SceneCtx, 1);
    g_mutex_init(&ctx->probe_lock);
    ctx->dir_watch = (struct velmo_watch)VELMO_WATCH_INIT;
    ctx->dir = scene_dir();
    ctx->journal_path = g_build_filename(ctx->dir, "journal", NULL);
    ctx->faults_path = g_build_filename(ctx->dir, "faults", NULL);
    ctx->devices_path = g_build_filename(ctx->dir, "sys_devices", NULL);
    ctx->admctl_path = g_build_filename(ctx->dir, "admctl_user_policy", NULL);
    ctx->labels_path = g_build_filename(ctx->dir, "exectl_labels", NULL);
    GError *error = NULL;
    ctx->store = scene_store_open(ctx->dir, &error);
    if (!ctx->store) {
        g_printerr("velmo scene plug-in manager: %s\n", error ? error->message : "cannot open state");
        g_clear_error(&error);
        velmo2_scene_plugin_free(ctx);
        return NULL;
    }
    /* Builds the table now, so that the first call does not have to. */
    function_table();
    return ctx;
}

EXPORT GVariant *velmo2_scene_plugin_invocation(void *context, const char *method,
                                                GVariant *params, GVariant *addon)
{
    SceneCtx *ctx = context;
    if (!ctx || !method) {
        return make_reply(OUTER_NO_CONTEXT, 0, NULL);
    }
    /* Set only when a probe is due, and used only then. */
    guint generation = 0;
    /* The normal case is that neither test file exists: the watch confirms it and both files are
       left alone. */
    const gboolean probe = !test_files_known_absent(ctx, &generation);
    /* Written before the function is looked up, so calls to unknown functions and calls answered
       by a fault are in the journal too. */
    const gboolean journal_present = probe && journal(ctx, method, params, addon);
    const SceneFn *fn = g_hash_table_lookup(function_table(), method);
    gboolean faults_present = FALSE;
    Fault fault = {FAULT_NONE, 0, NULL};
    if (probe) {
        fault = read_fault(ctx, method, params, &faults_present);
        /* Comes after both files were looked for, since the finding covers the two together. If
           one of them exists, the next call probes again. */
        test_files_seen(ctx, generation, !journal_present && !faults_present);
    }
    /* A fault replaces the whole call: the handler does not run and the state stays as it is, even
       for a changing function. */
    if (fault.kind != FAULT_NONE) {
        return fault_reply(fn, &fault);
    }
    if (!fn) {
        return make_reply(OUTER_UNKNOWN, 0, NULL);
    }
    /* NULL parameters are let through; a handler that needs one then answers the inner code -1.
       Any other type than "a{sv}" is refused here, since the lookups by name need a dictionary. */
    if (params && !g_variant_is_of_type(params, G_VARIANT_TYPE_VARDICT)) {
        return make_reply(OUTER_BAD_PARAMS, 0, NULL);
    }
    SceneCall call = {ctx, fn, params, scene_txn_new(ctx->store), 0, NULL};
    fn->handler(&call);
    /* Any inner code means that the transaction is dropped without a commit, so a call that failed
       halfway changes nothing. */
    if (call.inner == 0) {
        GError *error = NULL;
        if (!scene_store_commit(ctx->store, call.txn, &error)) {
            g_printerr("velmo scene plug-in manager: %s: %s\n", method, error->message);
            g_clear_error(&error);
            /* The changes were not applied. The code also keeps the value out of the reply below,
               so a count worked out by the handler is not reported for changes that never took
               place. */
            call.inner = INNER_STORE;
        }
    }
    GVariant *reply = make_reply(0, call.inner, call.inner == 0 ? call.data : NULL);
    /* The reply has a reference of its own, so the call's one is released here whether or not the
       value was sent. */
    if (call.data) {
        g_variant_unref(call.data);
    }
    scene_txn_free(call.txn);
    return reply;
}

EXPORT int vlemo2_scene_plugin_get_scenes(void *context, void *scenes)
{
    if (!context || !scenes) {
        return -1;
    }
    static const char *const known[] = {"ty", "sm", "velmo_container", NULL};
    *(GVariant **)scenes = g_variant_ref_sink(g_variant_new_strv(known, -1));
    return 0;
}

EXPORT GVariant *velmo2_scene_plugin_build_addon_info(const char *scene, int value)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    /* A NULL scene becomes an empty string, as g_variant_new_string needs a real one. */
    g_variant_builder_add(&builder, "{sv}", "scene", g_variant_new_string(scene ? scene : ""));
    g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_int32(value));
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

EXPORT void velmo2_scene_plugin_free(void *context)
{
    /* No call may still be running on this context, since the mutex and the paths go away with it.
       NULL is accepted. The table of functions is shared by all contexts and stays. */
    SceneCtx *ctx = context;
    if (!ctx) {
        return;
    }
    scene_store_close(ctx->store);
    g_free(ctx->dir);
    g_free(ctx->journal_path);
    g_free(ctx->faults_path);
    g_free(ctx->devices_path);
    g_free(ctx->admctl_path);
    g_free(ctx->labels_path);
    velmo_watch_close(&ctx->dir_watch);
    g_mutex_clear(&ctx->probe_lock);
    g_free(ctx);
}
