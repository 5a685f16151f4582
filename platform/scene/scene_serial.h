/* Pieces of GVariant's serialised form, for the stand-in's records that are
 * laid out directly instead of built from GVariant pieces (many thousands in
 * one batch, where building and serialising each costs more than the rest
 * of the batch). The bytes are those g_variant_get_data() gives for the same
 * value in normal form. */
#ifndef VELMO_SCENE_SERIAL_H
#define VELMO_SCENE_SERIAL_H

#include <glib.h>

G_BEGIN_DECLS

/* Width of the framing offsets of a container of body bytes and n offsets. */
guint scene_serial_offset_size(gsize body, gsize n);
/* value as a little-endian number of size bytes. */
void scene_serial_put_offset(GByteArray *out, guint64 value, guint size);
/* Zero bytes up to the next multiple of 8 counted from start. */
void scene_serial_pad_to_8(GByteArray *out, gsize start);

G_END_DECLS

#endif
