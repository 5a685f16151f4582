/* velmo-world-deeptree DIR DEPTH [LINKS TARGET LEVELS]
 *
 * Makes the directory DIR (mode 0755) and below it a chain of DEPTH
 * directories, each named "d" and made in the one before ("DIR/d/d/..."),
 * through mkdirat and openat only, so that no path text grows with the
 * depth. With LINKS, each of the LEVELS deepest directories of the chain
 * also gets LINKS symbolic links "l0", "l1", ... to TARGET. Run it as the
 * user who is to own the tree (setpriv). Exits 0, or 1 with a message.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what, long level)
{
    fprintf(stderr, "velmo-world-deeptree: %s at level %ld: %s\n", what, level, strerror(errno));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 6) {
        fprintf(stderr, "usage: %s DIR DEPTH [LINKS TARGET LEVELS]\n", argv[0]);
        return 2;
    }
    const long depth = atol(argv[2]);
    const long links = argc == 6 ? atol(argv[3]) : 0;
    const char *target = argc == 6 ? argv[4] : NULL;
    const long levels = argc == 6 ? atol(argv[5]) : 0;

    if (mkdir(argv[1], 0755) != 0 && errno != EEXIST)
        return fail("mkdir DIR", 0);
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail("open DIR", 0);
    for (long level = 1; level <= depth; ++level) {
        if (mkdirat(fd, "d", 0755) != 0 && errno != EEXIST)
            return fail("mkdirat", level);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail("openat", level);
        close(fd);
        fd = next;
        if (level <= depth - levels)
            continue;
        for (long i = 0; i < links; ++i) {
            char name[32];
            snprintf(name, sizeof name, "l%ld", i);
            if (symlinkat(target, fd, name) != 0 && errno != EEXIST)
                return fail("symlinkat", level);
        }
    }
    close(fd);
    return 0;
}
