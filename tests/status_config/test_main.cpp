#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Every message of the code under test also lands in this file. Some
    // cases run a child as another user, so directory and file are open to all.
    char dir[] = "/tmp/velmo-config-log.XXXXXX";
    std::string log;
    if (mkdtemp(dir) != nullptr) {
        chmod(dir, 0755);
        log = std::string(dir) + "/log";
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            close(fd);
            setenv("VELMO_LOG_FILE", log.c_str(), 1);
        }
    }
    const int result = RUN_ALL_TESTS();
    if (!log.empty()) {
        unlink(log.c_str());
        rmdir(dir);
    }
    return result;
}
