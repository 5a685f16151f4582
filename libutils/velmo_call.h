/* Shared shape of every library function that calls the daemon: argument
 * checks, packing of parameters, the call itself, and the copy of scalar,
 * value and list replies into caller-owned memory. Internal to the library.
 *
 * Each exported function names its family (object path, interface, log tag,
 * source file) and its own name in a velmo_call; every log line of the
 * helpers below carries them, at error level with source id 20. */
#ifndef VELMO_CALL_H
#define VELMO_CALL_H

#include <stdbool.h>
#include <stddef.h>

#include <glib.h>

#include "velmo_unit_log.h"

#define VELMO_BUS_NAME "com.tarun.velmo"

enum {
    VELMO_RC_INVALID_PARAM = -801,
    VELMO_RC_DBUS_FAILED = -600,
    VELMO_RC_NO_MEMORY = -803
};

typedef struct velmo_family {
    const char *path;           /* "/exec" */
    const char *interface;      /* "com.tarun.velmo.exec" */
    const velmo_log_unit *log;  /* the family file's log unit: "exec", "velmo_exec" */
} velmo_family;

typedef struct velmo_call {
    const velmo_family *family;
    const char *func; /* the exported function's name */
    int line;         /* where that function names its call, in the family's file */
} velmo_call;

/* Declares `var`, the context of the enclosing exported function. */
#define VELMO_CALL(var, fam) const velmo_call var = { &(fam), __func__, __LINE__ }

/* --- argument checks ----------------------------------------------------- */

/* Logs "Invalid parameter: <names>" and returns -801. */
int velmo_refuse(const velmo_call *c, const char *names);

/* A text that may be packed for the bus: not NULL and valid UTF-8. */
bool velmo_text_ok(const char *text);

/* A list that may be packed: not NULL, count > 0, every entry velmo_text_ok. */
bool velmo_text_list_ok(const char *const *items, size_t count);

/* A fixed-size text field of a caller's record, read at most `size` bytes
 * (a field that fills its array without a NUL ends at the array's end).
 * Returns a new floating "s" value, or NULL when the text is not UTF-8. */
GVariant *velmo_text_field_value(const char *field, size_t size);

/* --- parameter values ---------------------------------------------------- */

/* A floating "as" of the first `count` entries, in order (entries checked). */
GVariant *velmo_text_list_value(const char *const *items, size_t count);

/* --- the call ------------------------------------------------------------ */

/* Calls `method` of the family's object and checks the reply's type.
 * `params` is taken over. Returns 0 with *reply set, or the call's negative
 * code (-600 also for a reply of another type) with *reply NULL. */
int velmo_call_reply(const velmo_call *c, const char *method, GVariant *params,
                     const char *reply_type, GVariant **reply);

/* A method with a "(i)" reply: its integer, or the call's negative code. */
int velmo_call_scalar(const velmo_call *c, const char *method, GVariant *params);

/* Scalar methods of one text, or of one list of texts with its count: the
 * argument check (with `names` as the refusal's list of names), the packing
 * as "(s)" or "(@as)" and the call. */
int velmo_call_scalar_text(const velmo_call *c, const char *method, const char *names,
                           const char *text);
int velmo_call_scalar_text_list(const velmo_call *c, const char *method, const char *names,
                                const char *const *items, size_t count);

/* A resource type: 1 file, 2 directory, 3 package. */
bool velmo_resource_type_ok(int type);

/* Scalar methods of a resource type and one text, packed "(is)". */
int velmo_call_scalar_type_text(const velmo_call *c, const char *method, const char *names, int type,
                                const char *text);

/* --- list replies -------------------------------------------------------- */

/* Copies one array element into the zero-filled record at `record`. */
typedef void (*velmo_element_copy)(GVariant *element, void *record);

/* Reads a reply "(i@a...)" (taken over, released on every path). When the
 * code is below `min_code` it is returned. An empty array gives 0. Otherwise
 * the elements are copied into one zero-filled array of `record_size`-byte
 * records that is stored in *out, and their number is returned; -803 when
 * the array cannot be allocated. *out is written only when an array is
 * handed out. */
int velmo_list_reply(const velmo_call *c, GVariant *reply, int min_code, size_t record_size,
                     velmo_element_copy copy, void *out);

/* Copy of a reply text into a fixed-size array of a record: the whole text
 * with its NUL when it fits, else an empty field. */
void velmo_copy_text_field(char *field, size_t size, const char *text);

/* Copy of a reply text cut to fit: at most size - 1 characters, always
 * terminated. */
void velmo_cut_text_field(char *field, size_t size, const char *text);

/* --- shared getters and values --------------------------------------------- */

/* A floating "ai" of the first `count` ints, in order. */
GVariant *velmo_int_list_value(const int *items, size_t count);

/* A string-list getter: calls `method` (params taken over, may be NULL),
 * reads "(i@as)" and, when the code is at least `min_code`, hands out a heap
 * array of heap copies in *out (written only then) and returns their number;
 * an empty list gives 0. Otherwise the code. */
int velmo_call_string_list(const velmo_call *c, const char *method, GVariant *params, int min_code,
                           char ***out);

/* How an exception-list getter releases what it built when an allocation
 * fails; the two families differ in the order and in the log line. */
typedef enum {
    VELMO_EXCEPT_FILE_RULES, /* release, then "calloc memory error" */
    VELMO_EXCEPT_PROC_RULES  /* log, then release; "index[%d] except_resources calloc error" */
} velmo_except_rules;

struct velmo_except_data;
/* Reads the reply "(i@a(sas))" (taken over) of an exception-list getter: the
 * code when it is 0 or below, 0 for an empty list, else the records handed
 * out in *out and their number; -803 with nothing handed out when memory runs
 * out. */
int velmo_except_list_reply(const velmo_call *c, GVariant *reply, velmo_except_rules rules,
                            struct velmo_except_data **out);

/* --- value replies and exported parsers ------------------------------------ */

/* A method with a "(is)" reply: with a code of 0 or more a heap copy of the
 * text is stored in *out (untouched otherwise). Returns the code, or the
 * call's negative code. params is taken over. */
int velmo_call_text(const velmo_call *c, const char *method, GVariant *params, char **out);

/* The start of an exported parser of a list reply: the reply (floating or
 * not) is taken over; a NULL reply, a missing output or a reply of another
 * type than `type` is released and refused with `names` (-801). 0 when the
 * reply may be read. */
int velmo_take_list_reply(const velmo_call *c, GVariant *reply, const char *type, bool out_given,
                          const char *names);


/* --- records of fixed-size fields ---------------------------------------- */

/* One text field of a caller's record: its array and the array's size. */
typedef struct velmo_text_field {
    const char *text;
    size_t size;
} velmo_text_field;

/* Floating "s" values of `n` fields into values[]: true when every field is
 * UTF-8, else false with nothing left allocated. */
bool velmo_text_field_values(const velmo_text_field *fields, size_t n, GVariant **values);

/* Packs one caller's record as a floating value, or NULL when one of its
 * text fields is not UTF-8. */
typedef GVariant *(*velmo_record_pack)(const void *record);

/* A floating array "a<element_type>" of the first `count` records of
 * `record_size` bytes, in order; NULL when a record cannot be packed. */
GVariant *velmo_record_list_value(const char *element_type, const void *records, size_t count,
                                  size_t record_size, velmo_record_pack pack);

/* Scalar methods of one array of the caller's records, packed "(@a...)":
 * refused with `names` when `records` is NULL, `count` is 0 or a text field
 * is not UTF-8. */
int velmo_call_scalar_record_list(const velmo_call *c, const char *method, const char *names,
                                  const char *element_type, const void *records, size_t count,
                                  size_t record_size, velmo_record_pack pack);

/* A record-list getter: calls `method` (params taken over, may be NULL),
 * checks the reply against `reply_type` and reads it as velmo_list_reply. */
int velmo_call_record_list(const velmo_call *c, const char *method, GVariant *params,
                           const char *reply_type, int min_code, size_t record_size,
                           velmo_element_copy copy, void *out);

/* A single-record getter: calls `method` (params taken over), checks the
 * reply against `reply_type` ("(i(...))") and, when the code is at least
 * `min_code`, copies the value into a new zero-filled record of
 * `record_size` bytes stored in *out (written only then); -803 with
 * "calloc memory error" when it cannot be allocated. Returns the code. */
int velmo_call_record_value(const velmo_call *c, const char *method, GVariant *params,
                            const char *reply_type, int min_code, size_t record_size,
                            velmo_element_copy copy, void *out);

#endif
