/*
 * Pins down how the bounded string and memory functions behave at the edges of small buffers: what
 * they return, and what is left in the destination after success, overflow or bad arguments.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "velmo_securec.h"

TEST(BoundsCheck, StringCopies)
{
    struct Case {
        const char *what;
        bool bounded; // strncpy_s with count = size - 1, else strcpy_s
        const char *src;
        bool ok;
        const char *expect;
    };
    const Case cases[] = {
        { "fits", false, "abcdefg", true, "abcdefg" },
        { "exactly one too long leaves it empty", false, "abcdefgh", false, "" },
        { "far too long leaves it empty", false, "abcdefghijklmnop", false, "" },
        { "empty source", false, "", true, "" },
        { "bounded copy fits", true, "abc", true, "abc" },
        { "bounded copy cuts to size less one", true, "abcdefghijklmnop", true, "abcdefg" },
    };
    for (const Case &c : cases) {
        char dest[8];
        // Filled with non-zero bytes, so the string comparison holds only if the call wrote its
        // own terminator.
        memset(dest, 'x', sizeof dest);
        // With 8 bytes there is room for 7 characters and the terminator: "abcdefg" fits,
        // "abcdefgh" does not.
        errno_t rc = c.bounded ? strncpy_s(dest, sizeof dest, c.src, sizeof dest - 1)
                               : strcpy_s(dest, sizeof dest, c.src);
        EXPECT_EQ(rc == EOK, c.ok) << c.what;
        EXPECT_STREQ(dest, c.expect) << c.what;
    }
}

TEST(BoundsCheck, RefusesBadArgumentsWithoutWritingPastTheEnd)
{
    char guard[16];
    memset(guard, 'g', sizeof guard);
    // Bytes 0 to 3 and 8 to 15 stay 'g' unless a call writes outside bytes 4 to 7.
    char *dest = guard + 4; // 4 usable bytes, guards on both sides
    EXPECT_NE(strcpy_s(dest, 4, nullptr), EOK);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_NE(strcpy_s(nullptr, 4, "a"), EOK);
    EXPECT_NE(strcpy_s(dest, 0, "a"), EOK);
    EXPECT_NE(strcpy_s(dest, (size_t)-1, "a"), EOK);
    // count of destMax or more with a source that does not fit: empty, error
    EXPECT_NE(strncpy_s(dest, 4, "abcdef", 4), EOK);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_NE(memcpy_s(dest, 4, "abcdef", 6), EOK);
    EXPECT_NE(memset_s(dest, 4, 'z', 5), EOK);
    EXPECT_EQ(std::string(guard + 8, 8), std::string(8, 'g'));
    EXPECT_EQ(std::string(guard, 4), std::string(4, 'g'));

    char buf[8] = "abc";
    EXPECT_EQ(strcat_s(buf, sizeof buf, "defg"), EOK);
    EXPECT_STREQ(buf, "abcdefg");
    // The buffer already holds 7 characters and a terminator, so one more would need 9 bytes.
    EXPECT_NE(strcat_s(buf, sizeof buf, "h"), EOK);
}

TEST(BoundsCheck, Formatting)
{
    char dest[8];
    EXPECT_EQ(sprintf_s(dest, sizeof dest, "%s-%d", "ab", 12), 5);
    EXPECT_STREQ(dest, "ab-12");
    EXPECT_EQ(sprintf_s(dest, sizeof dest, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(dest, "");
    // Both overflows return -1, but with a count of 7 the first 7 characters are kept instead of
    // an empty string.
    EXPECT_EQ(snprintf_s(dest, sizeof dest, sizeof dest - 1, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(dest, "abcdefg");
}
