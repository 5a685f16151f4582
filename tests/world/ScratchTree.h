// Scratch trees for in-process walk tests: a scratch directory that goes
// whatever it holds, directory chains deeper than any path text, and room
// for only a few more descriptors.
//
//   const scratch_tree::Scratch tmp;
//   scratch_tree::makeChain(tmp.path() + "/chain", 20000, {0, 300}, "/proc/self/exe");
//   scratch_tree::withSpareDescriptors(3, [&] { ...walk... });
//
// Header-only; uses GoogleTest and Qt Core.
#ifndef VELMO_TESTS_SCRATCHTREE_H
#define VELMO_TESTS_SCRATCHTREE_H

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace scratch_tree {

// A scratch directory that goes whatever it holds (QDir can neither name
// every entry nor reach every depth), in memory where the machine has a
// place for it: deep trees cost seconds on a disk.
class Scratch
{
public:
    Scratch() : m_dir(QString::fromLatin1(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/velmo-walk-XXXXXX")
    {
        EXPECT_TRUE(m_dir.isValid());
    }
    ~Scratch() { EXPECT_EQ(system(("rm -rf '" + path() + "'").c_str()), 0); }
    std::string path() const { return QFile::encodeName(m_dir.path()).toStdString(); }

private:
    QTemporaryDir m_dir;
};

// A chain of `depth` directories "d" below `root`, made through descriptors
// (no path text of that depth can be used); `file` is copied to "f" in each
// level of `levels` (0 is `root`).
inline void makeChain(const std::string &root, int depth, const std::set<int> &levels, const char *file)
{
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::string content;
    {
        std::ifstream in(file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level <= depth; ++level) {
        if (levels.count(level)) {
            const int f = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
            ASSERT_GE(f, 0);
            ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(f);
        }
        if (level == depth)
            break;
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << level;
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << level;
        close(fd);
        fd = next;
    }
    close(fd);
}

// The highest descriptor this process has open.
inline int highestDescriptor()
{
    int highest = -1;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 1024;
    while (const struct dirent *e = readdir(d))
        highest = std::max(highest, atoi(e->d_name));
    closedir(d);
    return highest;
}

// Runs `fn` with room for at most `spare` descriptors more than are open now.
template <typename Fn>
void withSpareDescriptors(int spare, Fn fn)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highestDescriptor() + 1 + spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    fn();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace scratch_tree

#endif
