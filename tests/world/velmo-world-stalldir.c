/* velmo-world-stalldir MOUNTPOINT
 *
 * A directory that stalls whoever reads it first, until the test lets it go:
 * mounts an empty FUSE filesystem (readable by every user) on MOUNTPOINT,
 * prints "ready" once mounted, and holds the first request after the
 * filesystem's start-up unanswered, printing "held <opcode>", until it gets
 * SIGUSR1 (or 60 s pass). From then on it answers every request at once:
 * the root is an empty directory, nothing else exists. Every line goes to
 * standard output, flushed. Ends when the filesystem is unmounted or on
 * SIGTERM (the kernel then fails whatever was still waiting).
 *
 * Runs as root inside the test world only: a walk that reaches the mount
 * point waits in the kernel exactly as long as the test wants, which makes
 * "while a walk runs" a state a test can hold and observe.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fuse_fd = -1;

static void reply(uint64_t unique, int error, const void *body, size_t size)
{
    struct fuse_out_header out;
    char buf[sizeof out + 512];
    if (size > 512)
        size = 0;
    memset(&out, 0, sizeof out);
    out.len = (uint32_t)(sizeof out + size);
    out.error = error;
    out.unique = unique;
    memcpy(buf, &out, sizeof out);
    if (size)
        memcpy(buf + sizeof out, body, size);
    /* A request whose caller was interrupted answers ENOENT: nothing to do. */
    (void)!write(fuse_fd, buf, out.len);
}

static void root_attr(struct fuse_attr *attr)
{
    memset(attr, 0, sizeof *attr);
    attr->ino = FUSE_ROOT_ID;
    attr->mode = S_IFDIR | 0755;
    attr->nlink = 2;
    attr->blksize = 4096;
}

static void answer(const struct fuse_in_header *in, const char *body)
{
    switch (in->opcode) {
    case FUSE_INIT: {
        const struct fuse_init_in *init = (const struct fuse_init_in *)body;
        struct fuse_init_out out;
        memset(&out, 0, sizeof out);
        out.major = FUSE_KERNEL_VERSION;
        out.minor = init->minor < FUSE_KERNEL_MINOR_VERSION ? init->minor : FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init->max_readahead;
        out.max_write = 4096;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_GETATTR: {
        struct fuse_attr_out out;
        memset(&out, 0, sizeof out);
        root_attr(&out.attr);
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_OPENDIR: {
        struct fuse_open_out out;
        memset(&out, 0, sizeof out);
        out.fh = 1;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_READDIR:
    case FUSE_READDIRPLUS:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS:
        reply(in->unique, 0, NULL, 0); /* an empty directory; done */
        break;
    case FUSE_STATFS: {
        struct fuse_statfs_out out;
        memset(&out, 0, sizeof out);
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_LOOKUP:
        reply(in->unique, -ENOENT, NULL, 0);
        break;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        break; /* no answer expected */
    case FUSE_DESTROY:
        reply(in->unique, 0, NULL, 0);
        exit(0);
    default:
        reply(in->unique, -ENOSYS, NULL, 0);
        break;
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    sigprocmask(SIG_BLOCK, &release, NULL);

    fuse_fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_fd < 0) {
        printf("unavailable /dev/fuse: %s\n", strerror(errno));
        return 77;
    }
    char opts[128];
    snprintf(opts, sizeof opts, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", fuse_fd);
    if (mount("velmo-stalldir", argv[1], "fuse", MS_NOSUID | MS_NODEV, opts) != 0) {
        printf("unavailable mount: %s\n", strerror(errno));
        return 77;
    }
    printf("ready\n");

    static char buf[FUSE_MIN_READ_BUFFER + 65536];
    int holding = 1;
    for (;;) {
        const ssize_t n = read(fuse_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                continue;
            return errno == ENODEV ? 0 : 1; /* ENODEV: unmounted */
        }
        if ((size_t)n < sizeof(struct fuse_in_header))
            continue;
        const struct fuse_in_header *in = (const struct fuse_in_header *)buf;
        if (holding && in->opcode != FUSE_INIT) {
            printf("held %u\n", in->opcode);
            const struct timespec limit = {60, 0};
            (void)sigtimedwait(&release, NULL, &limit);
            holding = 0;
            printf("released\n");
        }
        answer(in, buf + sizeof *in);
    }
}
