/*
 * Chooses the width of framing offsets and appends offsets and padding to a byte array, so callers
 * can lay out GVariant containers by hand.
 */
#include "scene_serial.h"

/* The offsets count too: body 253 with n 2 makes 255, so 1 byte; body 254 makes 256, so 2. */
guint scene_serial_offset_size(gsize body, gsize n)
{
    if (body + n <= G_MAXUINT8) {
        return 1;
    }
    if (body + 2 * n <= G_MAXUINT16) {
        return 2;
    }
    if (body + 4 * n <= G_MAXUINT32) {
        return 4;
    }
    return 8;
}

void scene_serial_put_offset(GByteArray *out, guint64 value, guint size)
{
    guint8 bytes[8];
    for (guint i = 0; i < size; ++i) {
        bytes[i] = (guint8)(value >> (8 * i));
    }
    g_byte_array_append(out, bytes, size);
}

void scene_serial_pad_to_8(GByteArray *out, gsize start)
{
    static const guint8 zeros[8] = {0};
    const gsize used = (out->len - start) % 8;
    if (used) {
        g_byte_array_append(out, zeros, 8 - used);
    }
}
