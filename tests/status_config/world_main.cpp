// The GRUB and security-level tests write the production paths. Before any
// test runs, this program moves into a private mount namespace in which
// /tmp and /boot are fresh tmpfs mounts, /sys/firmware is a tmpfs too (so a
// test decides whether the machine looks EFI-booted) and /etc is an overlay
// whose changes live in the private /tmp. When any step fails it runs no
// test at all, so nothing reaches the real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const long kTmpfsMagic = 0x01021994;
const long kOverlayMagic = 0x794c7630;

bool fsIs(const char *path, long magic)
{
    struct statfs st;
    return statfs(path, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

bool isolate()
{
    if (unshare(CLONE_NEWNS) != 0) {
        perror("unshare");
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("make / private");
        return false;
    }
    if (mount("velmo-test", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        perror("tmpfs /tmp");
        return false;
    }
    if (mkdir("/tmp/etc-upper", 0755) != 0 || mkdir("/tmp/etc-work", 0755) != 0) {
        perror("overlay dirs");
        return false;
    }
    if (mount("velmo-test", "/etc", "overlay", 0,
              "lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work") != 0) {
        perror("overlay /etc");
        return false;
    }
    struct stat st;
    if (stat("/etc/default", &st) != 0 && mkdir("/etc/default", 0755) != 0) {
        perror("/etc/default");
        return false;
    }
    if (stat("/boot", &st) != 0 || mount("velmo-test", "/boot", "tmpfs", 0, "mode=0755") != 0) {
        perror("tmpfs /boot");
        return false;
    }
    if (mount("velmo-test", "/sys/firmware", "tmpfs", 0, "mode=0755") != 0) {
        perror("tmpfs /sys/firmware");
        return false;
    }
    return fsIs("/tmp", kTmpfsMagic) && fsIs("/etc", kOverlayMagic) && fsIs("/etc/default", kOverlayMagic)
        && fsIs("/boot", kTmpfsMagic) && fsIs("/sys/firmware", kTmpfsMagic);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!isolate()) {
        fprintf(stderr, "status_config_world_test: cannot set up a private view of /etc, /boot and "
                        "/sys/firmware; no test runs\n");
        return 1;
    }
    const int fd = open("/tmp/velmo-log", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
        setenv("VELMO_LOG_FILE", "/tmp/velmo-log", 1);
    }
    return RUN_ALL_TESTS();
}
