/* Older interface: the process block list over the current banned-program
 * functions, and the SHA-256 text of a path. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>

#include "velmo/deprecated/velmo_pblk.h"
#include "velmo/velmo_execban.h"
#include "deprecated/velmo/velmo_proglist.h"

/* Describes the block list to the shared program-list helpers, which turn the caller's path into
   the right form, call the functions named here and build the nodes. Adds and removals pass their
   own function instead and use only the log unit. The path hash stands apart: it digests the
   path's text and never opens the file. */
static const velmo_proglist pblk_list = {
    { VELMO_LOG_SRC_UTILS, "deprecated_pblk", "deprecated/velmo/velmo_pblk" },
    "velmo_pblk_kernel",
    sizeof(velmo_pblk_kernel),
    velmo_execban_check_file_in_policy,
    velmo_execban_get_all_policy,
};

static int velmo_pblk_add_internal(const char *path)
{
    /* With false, a path that cannot be made absolute is logged but does not replace the
       last-error record. */
    const int rc = velmo_proglist_change(&pblk_list.unit, __func__, path,
                                         velmo_execban_add_policy_by_file, false);
    if (rc < 0)
        return -1;
    /* 1 is kept apart from plain success; every other answer that is not negative becomes 0. */
    return rc == 1 ? 1 : 0;
}
VELMO_OLD_ALIAS(velmo_pblk_add_internal, velmo_pblk_add)
VELMO_OLD_ALIAS(velmo_pblk_add_internal, velmo_pblk_add_zet)

static int velmo_pblk_remove_internal(const char *path)
{
    const int rc = velmo_proglist_change(&pblk_list.unit, __func__, path,
                                         velmo_execban_del_policy_by_file, false);
    return rc < 0 ? -1 : 0;
}
VELMO_OLD_ALIAS(velmo_pblk_remove_internal, velmo_pblk_remove)
VELMO_OLD_ALIAS(velmo_pblk_remove_internal, tarun_pblk_list_del)

velmo_pblk_kernel *velmo_pblk_read_node_with_path(const char *path)
{
    /* __func__ makes the helper's log lines name this entry point instead of the helper. */
    return velmo_proglist_read_node(&pblk_list, __func__, path);
}

velmo_pblk_kernel *velmo_pblk_read_all_data(int *count)
{
    return velmo_proglist_read_all(&pblk_list, __func__, count);
}

/* The digest covers at most the first 4095 characters of the path. */
#define PATH_HASH_INPUT_MAX 4095

char *velmo_pblk_get_path_hash(const char *path)
{
    if (path == NULL)
        return NULL;
    /* Two hex digits for each of the 32 digest bytes and the NUL: 65 bytes. The caller frees the
       text. */
    char *hash = calloc(1, 2 * 32 + 1);
    if (hash == NULL) {
        VELMO_LOG_FOR(&pblk_list.unit, VELMO_LOG_ERROR, __func__, __LINE__, "failed to malloc XML hash!\n");
        return NULL;
    }
    /* strnlen stops at the limit, so paths that differ only after 4095 characters give the same
       hash. */
    const size_t len = strnlen(path, PATH_HASH_INPUT_MAX);
    char *input = calloc(1, len + 1);
    if (input == NULL) {
        free(hash);
        return NULL;
    }
    memcpy(input, path, len);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const int ok = EVP_Digest(input, len, digest, &digest_len, EVP_sha256(), NULL);
    free(input);
    /* The length is checked too, since the buffer has room for exactly 32 bytes as hex. */
    if (!ok || digest_len != 32) {
        VELMO_LOG_FOR(&pblk_list.unit, VELMO_LOG_ERROR, __func__, __LINE__, "failed to compute the SHA-256 digest");
        free(hash);
        return NULL;
    }
    /* Each step writes two digits and a NUL that the next step overwrites: byte 1 with value 10
       puts "0a" at offsets 2 and 3. The last NUL lands at offset 64. */
    for (unsigned int i = 0; i < digest_len; i++)
        snprintf(hash + 2 * i, 3, "%02x", digest[i]);
    return hash;
}
