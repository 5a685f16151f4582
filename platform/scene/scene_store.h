/* State store of the scene plug-in manager stand-in.
 *
 * The state is a set of named families; a family maps string keys to GVariant
 * values and keeps them in insertion order (hash table plus list, so lookups,
 * inserts and deletes do not grow with the number of entries).
 *
 * On disk, in the store's directory (mode 0700, files 0600):
 *   state      snapshot: 8-byte magic, then a GVariant "a(sa(sv))"
 *   state.log  changes since the snapshot: records of a 32-bit little-endian
 *              length and a GVariant "(yssmv)" (operation, family, key, value);
 *              a change set of several changes is one record whose value is
 *              an "a(yssmv)" of them, so it is replayed whole or not at all
 *   lock       held (flock) by the process that has the store open
 * Every change is appended to state.log and synced before it is applied in
 * memory. When the log outgrows the state it is folded into a new snapshot,
 * written to a temporary file in the same directory, synced and renamed over
 * the old one. A torn record at the end of the log (a crash while appending)
 * is ignored.
 */
#ifndef VELMO_SCENE_STORE_H
#define VELMO_SCENE_STORE_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct SceneStore SceneStore;
typedef struct SceneFamily SceneFamily;
typedef struct SceneTxn SceneTxn;

typedef struct {
    char *key;
    GVariant *value;
    GList *link; /* this entry's place in the family's order */
} SceneEntry;

/* Opens (creating when missing) the store in dir and loads it. NULL with
 * *error set on failure. */
SceneStore *scene_store_open(const char *dir, GError **error);
void scene_store_close(SceneStore *store);

/* The family of that name (made empty when it does not exist yet). */
SceneFamily *scene_store_family(SceneStore *store, const char *name);
/* Borrowed value of key, or NULL. */
GVariant *scene_family_get(SceneFamily *family, const char *key);
guint scene_family_size(SceneFamily *family);
/* First entry in insertion order (walk with entry->link->next). */
GList *scene_family_entries(SceneFamily *family);

/* A set of changes applied all at once. Lookups through the transaction see
 * its own pending changes first. */
SceneTxn *scene_txn_new(SceneStore *store);
void scene_txn_free(SceneTxn *txn);
/* Borrowed value of key as the transaction would leave it, or NULL. */
GVariant *scene_txn_get(SceneTxn *txn, const char *family, const char *key);
/* value: floating or owned reference, taken. */
void scene_txn_put(SceneTxn *txn, const char *family, const char *key, GVariant *value);
void scene_txn_del(SceneTxn *txn, const char *family, const char *key);
guint scene_txn_count(SceneTxn *txn);
/* Writes the changes to the log, syncs it and applies them. FALSE (nothing
 * applied) when the log cannot be written. */
gboolean scene_store_commit(SceneStore *store, SceneTxn *txn, GError **error);

G_END_DECLS

#endif
