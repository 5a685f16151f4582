/*
 * Keeps families of keyed GVariant values in memory and makes them durable with a snapshot file
 * and an append-only log. Opening takes an exclusive file lock, loads the snapshot, replays the
 * log over it and cuts off a torn tail. A transaction only gathers puts and deletes; commit writes
 * them as one log record, syncs it and then applies them to memory. Once the log outgrows the live
 * state, commit folds it into a fresh snapshot and empties it. The tables have no thread lock, so
 * threads sharing a store must take turns.
 */
#define _GNU_SOURCE
#include "scene_store.h"

#include "scene_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

/* Written without its NUL; the serialised state starts right behind it, at offset 8. */
#define SNAPSHOT_MAGIC "VSCNST01"
#define SNAPSHOT_MAGIC_LEN 8
#define SNAPSHOT_TYPE "a(sa(sv))"
/* Operation, family, key and an optional value: a delete has no value, and a set carries its array
   of changes as the value with family and key empty. */
#define RECORD_TYPE "(yssmv)"
/* Commit refuses a larger record, because replay takes a larger length prefix for a torn tail and
   stops there. */
#define RECORD_MAX (256u * 1024u * 1024u)
/* The log is folded into the snapshot once it holds at least this many
 * records and more records than the state has entries. */
#define COMPACT_MIN_RECORDS 1024
/* How long opening waits for another process to let go of the store. */
#define LOCK_WAIT_MS 10000

/* OP_SET: one record holding a whole committed change set, an "a(yssmv)" of
 * OP_PUT and OP_DEL records: a set is replayed whole or, torn, not at all. */
enum { OP_PUT = 1, OP_DEL = 2, OP_SET = 3 };
#define SET_TYPE "a(yssmv)"

struct SceneFamily {
    char *name;
    /* The hash keys are the entries' own key strings, so the table has no key destructor and an
       entry's key must not change while it is in here. */
    GHashTable *entries; /* key -> SceneEntry* (owned) */
    /* Borrows the entries. Each entry remembers its own link, so a delete needs no search through
       the queue. */
    GQueue order;        /* SceneEntry* in insertion order */
};

struct SceneStore {
    char *dir;
    char *state_path;
    char *log_path;
    int lock_fd;
    int log_fd;
    /* Counts changes, not framed records: a set of 5 changes adds 5, both at commit and at replay. */
    guint log_records;
    guint entry_count;
    GHashTable *families; /* name -> SceneFamily* (owned) */
    /* Borrows the families in the order they were created, which is also the order they are
       written to the snapshot. */
    GPtrArray *family_order;
};

typedef struct {
    guint8 op;
    char *family;
    char *key;
    GVariant *value; /* OP_PUT only */
} SceneOp;

struct SceneTxn {
    SceneStore *store;
    GPtrArray *ops;      /* SceneOp*, in order */
    /* Borrows its operations from ops, which owns them. */
    GHashTable *pending; /* "family\x1fkey" -> last SceneOp* for it */
};

/* The entry's queue link is not freed here: apply_del removes it beforehand, and family_free
   clears the queue first. */
static void entry_free(gpointer data)
{
    SceneEntry *entry = data;
    g_free(entry->key);
    g_variant_unref(entry->value);
    g_free(entry);
}

static void family_free(gpointer data)
{
    SceneFamily *family = data;
    g_queue_clear(&family->order);
    g_hash_table_destroy(family->entries);
    g_free(family->name);
    g_free(family);
}

/* Creates the family on first use, even when the caller only wants to read. Families are not
   removed while the store is open, so the pointer holds until scene_store_close. A family without
   entries reaches the disk only with a snapshot. */
SceneFamily *scene_store_family(SceneStore *store, const char *name)
{
    SceneFamily *family = g_hash_table_lookup(store->families, name);
    if (!family) {
        family = g_new0(SceneFamily, 1);
        family->name = g_strdup(name);
        family->entries = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, entry_free);
        g_queue_init(&family->order);
        g_hash_table_insert(store->families, family->name, family);
        g_ptr_array_add(store->family_order, family);
    }
    return family;
}

/* The value is borrowed: a later put or delete of the same key drops the store's reference, so a
   caller that keeps it longer must take its own. */
GVariant *scene_family_get(SceneFamily *family, const char *key)
{
    SceneEntry *entry = g_hash_table_lookup(family->entries, key);
    return entry ? entry->value : NULL;
}

guint scene_family_size(SceneFamily *family)
{
    return g_hash_table_size(family->entries);
}

/* This is the live list, not a copy. Deleting an entry frees its node, so a walk that deletes must
   fetch the next node first. */
GList *scene_family_entries(SceneFamily *family)
{
    return family->order.head;
}

/* Applies one change in memory; value is taken. */
static void apply_put(SceneStore *store, const char *family_name, const char *key, GVariant *value)
{
    SceneFamily *family = scene_store_family(store, family_name);
    SceneEntry *entry = g_hash_table_lookup(family->entries, key);
    /* A replaced value keeps its entry and its place: putting a, b and then a again still lists a
       before b. */
    if (entry) {
        g_variant_unref(entry->value);
        entry->value = value;
        return;
    }
    entry = g_new0(SceneEntry, 1);
    entry->key = g_strdup(key);
    entry->value = value;
    g_queue_push_tail(&family->order, entry);
    /* The tail is the node just pushed; apply_del hands it to g_queue_delete_link. */
    entry->link = family->order.tail;
    g_hash_table_insert(family->entries, entry->key, entry);
    store->entry_count++;
}

/* Deleting an absent family or key does nothing, so a delete can be replayed over a snapshot that
   already reflects it. */
static void apply_del(SceneStore *store, const char *family_name, const char *key)
{
    SceneFamily *family = g_hash_table_lookup(store->families, family_name);
    if (!family) {
        return;
    }
    SceneEntry *entry = g_hash_table_lookup(family->entries, key);
    if (!entry) {
        return;
    }
    /* The queue goes first, because removing the key from the table frees the entry that holds the
       link. */
    g_queue_delete_link(&family->order, entry->link);
    g_hash_table_remove(family->entries, key);
    store->entry_count--;
}

/* write may take only part of the data, so the loop goes on from where it stopped. On FALSE a part
   may already be in the file, and errno still tells why. */
static gboolean write_all(int fd, const void *data, gsize size)
{
    const char *p = data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FALSE;
        }
        p += n;
        size -= (gsize)n;
    }
    return TRUE;
}

/* Syncing a file does not make its directory entry durable; after a rename the directory needs an
   fsync of its own. */
static gboolean sync_dir(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    gboolean ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

/* Writes the whole state to a new snapshot and empties the log. */
static gboolean write_snapshot(SceneStore *store, GError **error)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(SNAPSHOT_TYPE));
    for (guint i = 0; i < store->family_order->len; ++i) {
        SceneFamily *family = g_ptr_array_index(store->family_order, i);
        g_variant_builder_open(&builder, G_VARIANT_TYPE("(sa(sv))"));
        g_variant_builder_add(&builder, "s", family->name);
        g_variant_builder_open(&builder, G_VARIANT_TYPE("a(sv)"));
        /* Entries go out in insertion order, so loading them with apply_put rebuilds the same
           order. */
        for (GList *l = family->order.head; l; l = l->next) {
            SceneEntry *entry = l->data;
            g_variant_builder_add(&builder, "(sv)", entry->key, entry->value);
        }
        g_variant_builder_close(&builder);
        g_variant_builder_close(&builder);
    }
    GVariant *snapshot = g_variant_ref_sink(g_variant_builder_end(&builder));

    /* The temporary file lies in the store's own directory so that rename stays within one
       filesystem and replaces the old snapshot in one step. */
    char *tmp_path = g_build_filename(store->dir, "state.tmp.XXXXXX", NULL);
    int fd = g_mkstemp_full(tmp_path, O_WRONLY | O_CLOEXEC, 0600);
    gboolean ok = fd >= 0;
    if (ok) {
        /* The contents are synced before the rename; otherwise a crash could leave the state name
           pointing at incomplete data. */
        ok = write_all(fd, SNAPSHOT_MAGIC, SNAPSHOT_MAGIC_LEN) &&
             write_all(fd, g_variant_get_data(snapshot), g_variant_get_size(snapshot)) &&
             fsync(fd) == 0;
        /* close and g_unlink may change errno, so the first failure's value is kept for the
           message below. */
        int saved = errno;
        if (close(fd) != 0 && ok) {
            ok = FALSE;
            saved = errno;
        }
        if (ok && rename(tmp_path, store->state_path) != 0) {
            ok = FALSE;
            saved = errno;
        }
        if (!ok) {
            g_unlink(tmp_path);
        }
        errno = saved;
    }
    if (!ok) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno),
                    "cannot write %s: %s", store->state_path, g_strerror(errno));
    } else {
        sync_dir(store->dir);
        /* Records left in the log after a crash here replay to the same state. */
        if (ftruncate(store->log_fd, 0) == 0) {
            fsync(store->log_fd);
            /* Reset only when the log was really emptied. Otherwise the count stays high and a
               later commit can fold again. */
            store->log_records = 0;
        }
    }
    g_free(tmp_path);
    g_variant_unref(snapshot);
    return ok;
}

static gboolean load_snapshot(SceneStore *store, GError **error)
{
    gchar *contents = NULL;
    gsize length = 0;
    GError *local = NULL;
    /* A missing snapshot is a new store and counts as success; any other read error fails the
       open. */
    if (!g_file_get_contents(store->state_path, &contents, &length, &local)) {
        if (g_error_matches(local, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_error_free(local);
            return TRUE;
        }
        g_propagate_error(error, local);
        return FALSE;
    }
    if (length < SNAPSHOT_MAGIC_LEN || memcmp(contents, SNAPSHOT_MAGIC, SNAPSHOT_MAGIC_LEN) != 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s is not a state file",
                    store->state_path);
        g_free(contents);
        return FALSE;
    }
    GBytes *all = g_bytes_new_take(contents, length);
    /* Shares the file's buffer instead of copying it. Skipping 8 bytes keeps the body at the
       8-byte alignment GVariant values may need. */
    GBytes *body = g_bytes_new_from_bytes(all, SNAPSHOT_MAGIC_LEN, length - SNAPSHOT_MAGIC_LEN);
    g_bytes_unref(all);
    GVariant *snapshot = g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE(SNAPSHOT_TYPE), body, FALSE));
    g_bytes_unref(body);

    GVariantIter families;
    g_variant_iter_init(&families, snapshot);
    const char *name = NULL;
    GVariantIter *entries = NULL;
    /* The name and key strings are borrowed from the snapshot and copied by the store, while the
       iterator and each value are new references: the iterator is freed below and the value passes
       to apply_put. */
    while (g_variant_iter_next(&families, "(&sa(sv))", &name, &entries)) {
        /* Creates the family before its entries are read, so one without entries keeps its place
           in the order too. */
        scene_store_family(store, name);
        const char *key = NULL;
        GVariant *value = NULL;
        while (g_variant_iter_next(entries, "(&sv)", &key, &value)) {
            apply_put(store, name, key, value);
        }
        g_variant_iter_free(entries);
    }
    g_variant_unref(snapshot);
    return TRUE;
}

/* Applies one log record (a change, or a whole change set); the number of
 * changes it held. */
static guint replay_record(SceneStore *store, GVariant *record)
{
    /* The fields are taken child by child: g_variant_get() would parse its
     * format string again for each of the many changes of a set. The
     * strings point into the record, which outlives this call. */
    GVariant *op_child = g_variant_get_child_value(record, 0);
    GVariant *family_child = g_variant_get_child_value(record, 1);
    GVariant *key_child = g_variant_get_child_value(record, 2);
    GVariant *maybe = g_variant_get_child_value(record, 3);
    const guint8 op = g_variant_get_byte(op_child);
    const char *family = g_variant_get_string(family_child, NULL);
    const char *key = g_variant_get_string(key_child, NULL);
    GVariant *boxed = g_variant_get_maybe(maybe);
    GVariant *value = boxed ? g_variant_get_variant(boxed) : NULL;
    if (boxed) {
        g_variant_unref(boxed);
    }
    g_variant_unref(maybe);
    g_variant_unref(op_child);
    guint count = 1;
    /* apply_put takes over the reference, and clearing value keeps the unref at the end from
       dropping it again. A record that fits no branch changes nothing but still counts as 1. */
    if (op == OP_PUT && value) {
        apply_put(store, family, key, value);
        value = NULL;
    } else if (op == OP_DEL) {
        apply_del(store, family, key);
    } else if (op == OP_SET && value && g_variant_is_of_type(value, G_VARIANT_TYPE(SET_TYPE))) {
        /* The set itself does not count, only its members: a set of three puts returns 3. */
        count = 0;
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        GVariant *change = NULL;
        while ((change = g_variant_iter_next_value(&iter)) != NULL) {
            count += replay_record(store, change);
            g_variant_unref(change);
        }
    }
    if (value) {
        g_variant_unref(value);
    }
    return count;
}

/* Replays the log; stops at the first torn or unreadable record. Returns
 * the length of the good part (0 when there is no log). */
static gsize replay_log(SceneStore *store)
{
    gchar *contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(store->log_path, &contents, &length, NULL)) {
        return 0;
    }
    gsize pos = 0;
    /* Each record is a 4-byte little-endian length followed by that many bytes. The loop condition
       also keeps length - pos - 4 from wrapping below zero. */
    while (pos + 4 <= length) {
        guint32 size;
        memcpy(&size, contents + pos, 4);
        size = GUINT32_FROM_LE(size);
        /* With length 100 and pos 60, 36 bytes remain after the prefix, so a size of 40 means the
           record was cut short and replay ends. */
        if (size == 0 || size > RECORD_MAX || size > length - pos - 4) {
            break;
        }
        /* Records follow each other without padding, so each is copied into a buffer of its own. */
        GBytes *bytes = g_bytes_new(contents + pos + 4, size);
        GVariant *record = g_variant_ref_sink(
            g_variant_new_from_bytes(G_VARIANT_TYPE(RECORD_TYPE), bytes, FALSE));
        g_bytes_unref(bytes);
        /* Finds damage that leaves the length plausible, before any part of the record is applied. */
        if (!g_variant_is_normal_form(record)) {
            g_variant_unref(record);
            break;
        }
        /* Moves on only past an accepted record, so the returned position is the end of the last
           good one. */
        pos += 4 + size;
        store->log_records += replay_record(store, record);
        g_variant_unref(record);
    }
    g_free(contents);
    return pos;
}

static gboolean take_lock(SceneStore *store, GError **error)
{
    char *lock_path = g_build_filename(store->dir, "lock", NULL);
    /* The descriptor goes straight into the store, so after a failure here scene_store_close
       closes it. */
    store->lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    g_free(lock_path);
    if (store->lock_fd < 0) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot open lock: %s",
                    g_strerror(errno));
        return FALSE;
    }
    /* A restarted daemon may start before its predecessor has gone. */
    for (int waited = 0; flock(store->lock_fd, LOCK_EX | LOCK_NB) != 0; waited += 50) {
        /* Tries every 50 ms: after 200 sleeps waited reaches 10000, and one more failed try gives
           up. */
        if (errno != EWOULDBLOCK || waited >= LOCK_WAIT_MS) {
            g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_AGAIN,
                        "store %s is held by another process", store->dir);
            return FALSE;
        }
        g_usleep(50 * 1000);
    }
    return TRUE;
}

SceneStore *scene_store_open(const char *dir, GError **error)
{
    if (g_mkdir_with_parents(dir, 0700) != 0) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot create %s: %s",
                    dir, g_strerror(errno));
        return NULL;
    }
    SceneStore *store = g_new0(SceneStore, 1);
    store->dir = g_strdup(dir);
    store->state_path = g_build_filename(dir, "state", NULL);
    store->log_path = g_build_filename(dir, "state.log", NULL);
    /* g_new0 leaves 0, which is a valid descriptor; -1 lets scene_store_close handle a store that
       is only partly open. */
    store->lock_fd = -1;
    store->log_fd = -1;
    store->families = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, family_free);
    store->family_order = g_ptr_array_new();

    /* The lock comes before any reading, since its holder may still be appending to the log or
       replacing the snapshot. */
    if (!take_lock(store, error) || !load_snapshot(store, error)) {
        scene_store_close(store);
        return NULL;
    }
    /* Runs after the snapshot is loaded, because the log holds the changes made on top of it. */
    const gsize good = replay_log(store);
    /* With O_APPEND each write goes to the current end, so after the log is shortened or emptied
       the next record lands at the new end. */
    store->log_fd = open(store->log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st;
    if (store->log_fd < 0 || fstat(store->log_fd, &st) != 0) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot open %s: %s",
                    store->log_path, g_strerror(errno));
        scene_store_close(store);
        return NULL;
    }
    /* Drop a torn tail, so that new records follow the last good one. */
    if ((gsize)st.st_size > good && (ftruncate(store->log_fd, (off_t)good) != 0 || fsync(store->log_fd) != 0)) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot repair %s: %s",
                    store->log_path, g_strerror(errno));
        scene_store_close(store);
        return NULL;
    }
    return store;
}

/* Nothing is flushed here, because each successful commit has already synced its record. Entries
   and borrowed values go with the store, and a transaction must not be read or committed
   afterwards. */
void scene_store_close(SceneStore *store)
{
    if (!store) {
        return;
    }
    if (store->log_fd >= 0) {
        close(store->log_fd);
    }
    if (store->lock_fd >= 0) {
        close(store->lock_fd); /* releases the lock */
    }
    /* The array has no free function, so only its pointers go; the families are freed by the table
       on the next line. */
    g_ptr_array_free(store->family_order, TRUE);
    g_hash_table_destroy(store->families);
    g_free(store->dir);
    g_free(store->state_path);
    g_free(store->log_path);
    g_free(store);
}

static void op_free(gpointer data)
{
    SceneOp *op = data;
    g_free(op->family);
    g_free(op->key);
    if (op->value) {
        g_variant_unref(op->value);
    }
    g_free(op);
}

/* The store is borrowed and must outlive the transaction's use. Nothing reaches it until
   scene_store_commit. */
SceneTxn *scene_txn_new(SceneStore *store)
{
    SceneTxn *txn = g_new0(SceneTxn, 1);
    txn->store = store;
    txn->ops = g_ptr_array_new_with_free_func(op_free);
    txn->pending = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    return txn;
}

/* Dropping an uncommitted transaction leaves store and log as they were. Commit does not free the
   transaction, so the caller does so either way. */
void scene_txn_free(SceneTxn *txn)
{
    if (!txn) {
        return;
    }
    g_hash_table_destroy(txn->pending);
    g_ptr_array_free(txn->ops, TRUE);
    g_free(txn);
}

/* The separator keeps family "ab" with key "c" apart from family "a" with key "bc". */
static char *pending_key(const char *family, const char *key)
{
    return g_strconcat(family, "\x1f", key, NULL);
}

/* Sees the transaction's own changes first: a pending delete gives NULL even while the store still
   has the key. The table is looked up directly so that a read creates no family. The result is
   borrowed. */
GVariant *scene_txn_get(SceneTxn *txn, const char *family, const char *key)
{
    char *pk = pending_key(family, key);
    SceneOp *op = g_hash_table_lookup(txn->pending, pk);
    g_free(pk);
    if (op) {
        return op->op == OP_PUT ? op->value : NULL;
    }
    SceneFamily *f = g_hash_table_lookup(txn->store->families, family);
    return f ? scene_family_get(f, key) : NULL;
}

static void txn_add(SceneTxn *txn, guint8 kind, const char *family, const char *key,
                    GVariant *value)
{
    SceneOp *op = g_new0(SceneOp, 1);
    op->op = kind;
    op->family = g_strdup(family);
    op->key = g_strdup(key);
    /* Takes over the caller's reference, or sinks a floating one, so the caller must not unref the
       value after a put. */
    op->value = value ? g_variant_take_ref(value) : NULL;
    g_ptr_array_add(txn->ops, op);
    /* Only the newest operation for a key is found by scene_txn_get, but earlier ones stay in ops
       and are still logged, applied in order and counted. */
    g_hash_table_replace(txn->pending, pending_key(family, key), op);
}

void scene_txn_put(SceneTxn *txn, const char *family, const char *key, GVariant *value)
{
    txn_add(txn, OP_PUT, family, key, value);
}

void scene_txn_del(SceneTxn *txn, const char *family, const char *key)
{
    txn_add(txn, OP_DEL, family, key, NULL);
}

guint scene_txn_count(SceneTxn *txn)
{
    return txn->ops->len;
}

/* The "(yssmv)" of one change at an 8-aligned place: the operation byte,
 * family and key with their nuls, then at the next 8-aligned place the value
 * when there is one (its bytes, a nul, its type, and the nul that marks a
 * present maybe), then the ends of key and family as framing offsets. */
static void put_change(GByteArray *out, const SceneOp *op)
{
    static const guint8 nul = 0;
    /* Offsets and alignment count from the start of this tuple, not of the array; the two agree
       because change_set begins each tuple at a multiple of 8. */
    const gsize start = out->len;
    g_byte_array_append(out, &op->op, 1);
    g_byte_array_append(out, (const guint8 *)op->family, (guint)strlen(op->family) + 1);
    const gsize family_end = out->len - start;
    g_byte_array_append(out, (const guint8 *)op->key, (guint)strlen(op->key) + 1);
    const gsize key_end = out->len - start;
    /* Padding is needed without a value too. Deleting key "b" of family "a" gives family_end 3 and
       key_end 5, then zeros up to 8. */
    scene_serial_pad_to_8(out, start);
    if (op->value) {
        /* As g_variant_store() does, a value without data (a fixed-size
         * value read from too few bytes) is stored as zeros. */
        const gsize size = g_variant_get_size(op->value);
        const guint8 *data = g_variant_get_data(op->value);
        if (data) {
            g_byte_array_append(out, data, (guint)size);
        } else if (size > 0) {
            const guint at = out->len;
            g_byte_array_set_size(out, at + (guint)size);
            memset(out->data + at, 0, size);
        }
        g_byte_array_append(out, &nul, 1);
        const char *type = g_variant_get_type_string(op->value);
        g_byte_array_append(out, (const guint8 *)type, (guint)strlen(type));
        g_byte_array_append(out, &nul, 1);
    }
    const guint width = scene_serial_offset_size(out->len - start, 2);
    /* Tuple offsets are stored last one first, and the final member needs none. That delete ends
       with the bytes 5 and 3, making 10 in all. */
    scene_serial_put_offset(out, key_end, width);
    scene_serial_put_offset(out, family_end, width);
}

/* The changes of txn as an "a(yssmv)" (a new reference), laid out directly:
 * building thousands of tuples from GVariant pieces and serialising them
 * cost several times the write and sync of the record. */
static GVariant *change_set(SceneTxn *txn)
{
    const guint n = txn->ops->len;
    gsize estimate = 0;
    for (guint i = 0; i < n; ++i) {
        const SceneOp *op = g_ptr_array_index(txn->ops, i);
        /* Only a sizing hint to save reallocations; the array still grows when the guess is too
           low. */
        estimate += strlen(op->family) + strlen(op->key) + 32 + (op->value ? g_variant_get_size(op->value) + 16 : 0);
    }
    GByteArray *out = g_byte_array_sized_new((guint)MIN(estimate, (gsize)G_MAXUINT));
    gsize *ends = g_new(gsize, n);
    for (guint i = 0; i < n; ++i) {
        scene_serial_pad_to_8(out, 0);
        put_change(out, g_ptr_array_index(txn->ops, i));
        /* Taken before the next element's padding, as an array offset marks where an element ends,
           not where the next begins. */
        ends[i] = out->len;
    }
    /* Two of the 10-byte deletes fill 0 to 10 and 16 to 26; 26 plus 2 offsets fits one byte each,
       so 10 and 26 follow in element order, 28 bytes in all. */
    const guint width = scene_serial_offset_size(out->len, n);
    for (guint i = 0; i < n; ++i) {
        scene_serial_put_offset(out, ends[i], width);
    }
    g_free(ends);
    GBytes *bytes = g_byte_array_free_to_bytes(out);
    /* TRUE states that the bytes are in normal form, so GVariant does not check them. The layout
       must match exactly, because replay_log does check and stops at a record that fails. */
    GVariant *set = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(SET_TYPE), bytes, TRUE));
    g_bytes_unref(bytes);
    return set;
}

/* On failure memory is unchanged and the transaction keeps its operations. An empty transaction
   succeeds without touching the disk. */
gboolean scene_store_commit(SceneStore *store, SceneTxn *txn, GError **error)
{
    if (txn->ops->len == 0) {
        return TRUE;
    }
    /* One record for the whole set: a crash while it is written leaves a
     * torn record, which the next load drops with the whole set. */
    GVariant *record = NULL;
    if (txn->ops->len == 1) {
        SceneOp *op = g_ptr_array_index(txn->ops, 0);
        /* A delete's NULL value becomes an absent maybe. */
        record = g_variant_new("(yssmv)", op->op, op->family, op->key, op->value);
    } else {
        GVariant *set = change_set(txn);
        record = g_variant_new("(yssmv)", (guint8)OP_SET, "", "", set);
        g_variant_unref(set);
    }
    g_variant_ref_sink(record);
    const gsize record_size = g_variant_get_size(record);
    if (record_size == 0 || record_size > RECORD_MAX) {
        g_variant_unref(record);
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "change set too large for %s", store->log_path);
        return FALSE;
    }
    GByteArray *buffer = g_byte_array_sized_new((guint)record_size + 4);
    guint32 size = GUINT32_TO_LE((guint32)record_size);
    g_byte_array_append(buffer, (const guint8 *)&size, 4);
    g_byte_array_append(buffer, g_variant_get_data(record), (guint)record_size);
    g_variant_unref(record);
    struct stat st;
    /* The length before the append is the point to cut back to if the write or the sync fails. */
    const off_t before = fstat(store->log_fd, &st) == 0 ? st.st_size : -1;
    /* Memory changes only after the sync, so readers of the store do not see a change that the log
       failed to take. */
    gboolean ok = before >= 0 && write_all(store->log_fd, buffer->data, buffer->len) &&
                  fdatasync(store->log_fd) == 0;
    g_byte_array_free(buffer, TRUE);
    if (!ok) {
        int saved = errno;
        if (before >= 0 && ftruncate(store->log_fd, before) != 0) {
            /* The torn record is dropped at the next load. */
        }
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "cannot write %s: %s",
                    store->log_path, g_strerror(saved));
        return FALSE;
    }
    for (guint i = 0; i < txn->ops->len; ++i) {
        SceneOp *op = g_ptr_array_index(txn->ops, i);
        if (op->op == OP_PUT) {
            /* apply_put takes a reference, while the transaction keeps its own until op_free. */
            apply_put(store, op->family, op->key, g_variant_ref(op->value));
        } else {
            apply_del(store, op->family, op->key);
        }
    }
    /* Counts changes as replay_record does, so folding starts at the same point after a restart. */
    store->log_records += txn->ops->len;
    /* With 10 entries the fold comes at 1024 changes, with 2000 entries at 2001, so a large state
       is not rewritten after a few changes. */
    if (store->log_records >= COMPACT_MIN_RECORDS && store->log_records > store->entry_count) {
        /* The change is safe in the log; a failed fold is tried again later. */
        write_snapshot(store, NULL);
    }
    return TRUE;
}
