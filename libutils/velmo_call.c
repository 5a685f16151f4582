/* List and record helpers shared by the families of the library. */
#include <stdlib.h>
#include <string.h>

#include "velmo/velmo_file.h"
#include "velmo/velmo_proc.h"
#include "velmo_call.h"
#include "velmo_securec.h"

/* Builds argument lists and unpacks replies for the library's families: lists of ints, strings,
   caller records and exception entries go to or from GVariants. A getter sends its request through
   velmo_call_reply, which checks the reply's type, and then copies the content to heap memory
   before the reply is released. New parameter values are floating, so the call they are handed to
   takes them over. This helper returns early on size 0, since size - 1 would wrap; with size 8,
   "abcdefghij" is stored as "abcdefg". */
void velmo_cut_text_field(char *field, size_t size, const char *text)
{
    if (size == 0)
        return;
    (void)strncpy_s(field, size, text, size - 1);
}

GVariant *velmo_int_list_value(const int *items, size_t count)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
    for (size_t i = 0; i < count; i++)
        g_variant_builder_add(&builder, "i", items[i]);
    return g_variant_builder_end(&builder);
}

bool velmo_resource_type_ok(int type)
{
    return type >= 1 && type <= 3;
}

int velmo_call_scalar_type_text(const velmo_call *c, const char *method, const char *names, int type,
                                const char *text)
{
    /* One refusal covers both arguments, so names has to mention the type as well as the text. */
    if (!velmo_resource_type_ok(type) || !velmo_text_ok(text))
        return velmo_refuse(c, names);
    return velmo_call_scalar(c, method, g_variant_new("(is)", type, text));
}

/* Here a record is one char * slot of the result array, so record is really a char **. The string
   is duplicated because the element is released right after the copy. */
static void copy_string(GVariant *element, void *record)
{
    *(char **)record = g_strdup(g_variant_get_string(element, NULL));
}

int velmo_call_string_list(const velmo_call *c, const char *method, GVariant *params, int min_code,
                           char ***out)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, "(ias)", &reply);
    if (rc < 0)
        return rc;
    /* The array and each string in it are separate heap blocks, and the caller ends up owning them
       all. */
    return velmo_list_reply(c, reply, min_code, sizeof(char *), copy_string, out);
}

/* Copies the exception strings of one element; false when the array of them
 * cannot be allocated (record->excepts stays NULL, count 0). */
static bool fill_except(velmo_except_data *record, GVariant *element)
{
    const char *resource = NULL;
    GVariant *list = NULL;
    /* "&s" borrows the text from the element, while "@as" returns a new reference that must be
       released below. */
    g_variant_get(element, "(&s@as)", &resource, &list);
    record->resource = g_strdup(resource);
    size_t n = g_variant_n_children(list);
    bool ok = true;
    /* An entry without exceptions is valid: excepts stays NULL, count stays 0 and the result is
       true. */
    if (n > 0) {
        char **excepts = calloc(n, sizeof(char *));
        if (!excepts) {
            ok = false;
        } else {
            for (size_t i = 0; i < n; i++) {
                GVariant *item = g_variant_get_child_value(list, i);
                excepts[i] = g_strdup(g_variant_get_string(item, NULL));
                g_variant_unref(item);
            }
            /* Set only once the array is filled, so count never promises entries that excepts does
               not hold. On failure the resource copy stays in the record for the caller to free. */
            record->excepts = excepts;
            record->count = n;
        }
    }
    g_variant_unref(list);
    return ok;
}

int velmo_except_list_reply(const velmo_call *c, GVariant *reply, velmo_except_rules rules,
                            velmo_except_data **out)
{
    gint32 code = 0;
    GVariant *array = NULL;
    g_variant_get(reply, "(i@a(sas))", &code, &array);
    /* The array is looked at only for a code above 0. Code 2 with three elements gives 3, code 2
       with none gives 0, and code -5 gives -5 even if elements came along. */
    size_t n = code > 0 ? g_variant_n_children(array) : 0;
    if (n == 0) {
        g_variant_unref(array);
        g_variant_unref(reply);
        return code > 0 ? 0 : code;
    }
    /* Zero-filling matters for the failure path below, which frees the whole array while later
       records are still unfilled. */
    velmo_except_data *records = calloc(n, sizeof(*records));
    if (!records) {
        if (rules == VELMO_EXCEPT_PROC_RULES)
            VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "calloc memory error");
        g_variant_unref(array);
        g_variant_unref(reply);
        if (rules == VELMO_EXCEPT_FILE_RULES)
            VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "calloc memory error");
        return VELMO_RC_NO_MEMORY;
    }
    for (size_t i = 0; i < n; i++) {
        GVariant *element = g_variant_get_child_value(array, i);
        bool ok = fill_except(&records[i], element);
        g_variant_unref(element);
        if (ok)
            continue;
        if (rules == VELMO_EXCEPT_FILE_RULES) {
            VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "calloc memory error");
            /* All n records are passed, not just the first i + 1; those after i hold NULL pointers
               and zero counts. */
            velmo_file_free_except_data_array(records, n);
            g_variant_unref(array);
            g_variant_unref(reply);
        } else {
            g_variant_unref(array);
            g_variant_unref(reply);
            velmo_proc_free_except_data_array(records, n);
            VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "index[%d] except_resources calloc error", (int)i);
        }
        return VELMO_RC_NO_MEMORY;
    }
    g_variant_unref(array);
    g_variant_unref(reply);
    *out = records;
    return (int)n;
}

int velmo_call_text(const velmo_call *c, const char *method, GVariant *params, char **out)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, "(is)", &reply);
    if (rc < 0)
        return rc;
    gint32 code = 0;
    const char *text = NULL;
    g_variant_get(reply, "(i&s)", &code, &text);
    /* The text is borrowed from the reply, so it must be duplicated before the unref. */
    if (code >= 0)
        *out = g_strdup(text);
    g_variant_unref(reply);
    return code;
}

int velmo_take_list_reply(const velmo_call *c, GVariant *reply, const char *type, bool out_given,
                          const char *names)
{
    /* Sinks a floating reply and keeps an owned one as it is. Either way exactly one reference is
       held from here, and on success it passes to whoever reads the reply next. */
    if (reply)
        g_variant_take_ref(reply);
    if (!reply || !out_given || !g_variant_is_of_type(reply, G_VARIANT_TYPE(type))) {
        if (reply)
            g_variant_unref(reply);
        return velmo_refuse(c, names);
    }
    return 0;
}
/* Releases a value that may still be floating. */
static void drop_value(GVariant *value)
{
    /* A plain unref is not meant for a floating value; sinking first turns the floating reference
       into one that can be dropped. */
    g_variant_unref(g_variant_ref_sink(value));
}

bool velmo_text_field_values(const velmo_text_field *fields, size_t n, GVariant **values)
{
    for (size_t i = 0; i < n; i++) {
        values[i] = velmo_text_field_value(fields[i].text, fields[i].size);
        if (values[i])
            continue;
        /* Unwinds only what was built: a failure at index 2 drops values 1 and 0, and index 2
           itself is NULL. */
        while (i-- > 0)
            drop_value(values[i]);
        return false;
    }
    return true;
}

GVariant *velmo_record_list_value(const char *element_type, const void *records, size_t count,
                                  size_t record_size, velmo_record_pack pack)
{
    char *array_type = g_strconcat("a", element_type, NULL);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(array_type));
    /* The builder keeps its own copy of the type, so the string can go at once. */
    g_free(array_type);
    for (size_t i = 0; i < count; i++) {
        GVariant *element = pack((const char *)records + i * record_size);
        if (!element) {
            /* Releases the elements already added; without it they would leak when a later record
               fails to pack. */
            g_variant_builder_clear(&builder);
            return NULL;
        }
        g_variant_builder_add_value(&builder, element);
    }
    return g_variant_builder_end(&builder);
}

int velmo_call_scalar_record_list(const velmo_call *c, const char *method, const char *names,
                                  const char *element_type, const void *records, size_t count,
                                  size_t record_size, velmo_record_pack pack)
{
    /* NULL or empty input and a record that cannot be packed both end as a NULL list, and so share
       one refusal with no bus call made. */
    GVariant *list = (records && count > 0)
                         ? velmo_record_list_value(element_type, records, count, record_size, pack)
                         : NULL;
    if (!list)
        return velmo_refuse(c, names);
    /* Wraps the array in a one-element tuple, as method parameters must be a tuple; the tuple
       takes over the floating list. */
    return velmo_call_scalar(c, method, g_variant_new_tuple(&list, 1));
}

int velmo_call_record_list(const velmo_call *c, const char *method, GVariant *params,
                           const char *reply_type, int min_code, size_t record_size,
                           velmo_element_copy copy, void *out)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, reply_type, &reply);
    if (rc < 0)
        return rc;
    return velmo_list_reply(c, reply, min_code, record_size, copy, out);
}

int velmo_call_record_value(const velmo_call *c, const char *method, GVariant *params,
                            const char *reply_type, int min_code, size_t record_size,
                            velmo_element_copy copy, void *out)
{
    GVariant *reply = NULL;
    int rc = velmo_call_reply(c, method, params, reply_type, &reply);
    if (rc < 0)
        return rc;
    gint32 code = 0;
    GVariant *value = NULL;
    /* "@*" accepts a value of whatever type reply_type allowed and returns a new reference to it. */
    g_variant_get(reply, "(i@*)", &code, &value);
    /* Unlike the list getters, success returns the daemon's code and not a number of records. */
    if (code >= min_code) {
        void *record = calloc(1, record_size);
        if (!record) {
            VELMO_LOG_FOR(c->family->log, VELMO_LOG_ERROR, c->func, c->line, "calloc memory error");
            code = VELMO_RC_NO_MEMORY;
        } else {
            copy(value, record);
            *(void **)out = record;
        }
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return code;
}
