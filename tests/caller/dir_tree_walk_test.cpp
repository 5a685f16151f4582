// The listing of every file below a directory (the userid view's), against
// the platform's get_file_list_from_dir, and its few descriptors at any
// depth.
#include "DirTreeWalk.h"
#include "ScratchTree.h"
#include "WorldFiles.h"
#include "velmo_adv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using scratch_tree::makeChain;
using scratch_tree::Scratch;
using scratch_tree::withSpareDescriptors;

// Any file will do as the content of the chain's files.
constexpr char kChainFile[] = "/proc/self/exe";

// get_file_list_from_dir's answer as a list; false where it gave none.
bool platformListing(const std::string &dir, std::vector<std::string> &out)
{
    out.clear();
    int count = 0;
    char **entries = get_file_list_from_dir(dir.c_str(), &count);
    if (!entries)
        return false;
    for (int i = 0; i < count; ++i) {
        out.push_back(entries[i]);
        free(entries[i]);
    }
    free(entries);
    return true;
}

std::vector<std::string> listing(const std::string &dir, const std::atomic<bool> *stop = nullptr)
{
    std::vector<std::string> out;
    listFilesBelow(dir, out, stop);
    return out;
}

// Every name that get_file_list_from_dir treats in its own way: hidden
// entries, names that sort differently by case and punctuation, links to
// files, to directories and to nothing, a FIFO, nested and empty
// directories, and a chain deeper than its 256 levels.
TEST(UseridListing, IsThePlatformsListing)
{
    const Scratch tmp;
    const std::string root = tmp.path();
    for (const char *sub : {"/sub", "/sub/inner", "/.hidden-dir", "/Empty", "/a b"})
        ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
    for (const char *f : {"/B", "/a", "/_x", "/.hidden", "/Z9", "/a b/c", "/sub/z", "/sub/inner/y", "/.hidden-dir/h",
                          "/bad\xff"})
        std::ofstream(root + f) << "x\n";
    ASSERT_EQ(symlink("sub", (root + "/link-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root + "/link-broken").c_str()), 0);
    ASSERT_EQ(symlink("B", (root + "/link-file").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    makeChain(root + "/chain", 300, {0, 255, 256, 257, 300}, kChainFile);

    for (const std::string &start : {root, root + "/", root + "/sub", root + "/link-dir", root + "/chain"}) {
        std::vector<std::string> expected;
        ASSERT_TRUE(platformListing(start, expected)) << start;
        EXPECT_EQ(listing(start), expected) << start;
    }
    std::vector<std::string> none;
    for (const std::string &start : {root + "/B", root + "/missing", root + "/link-broken"}) {
        EXPECT_FALSE(platformListing(start, none)) << start;
        EXPECT_TRUE(listing(start).empty()) << start;
    }

    // A walk whose caller has left lists nothing more.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(listing(root, &stop).empty());
}

// A chain of 20,000 directories, far deeper than any path text reaches: the
// listing lists what the platform lists, with room for three descriptors of
// its own, and logs nothing (it goes no deeper than 256 levels).
TEST(DeepWalk, ListingOfChainsDeeperThanAnyPathNeedsAFewDescriptors)
{
    const Scratch tmp;
    const std::string chain = tmp.path() + "/chain";
    makeChain(chain, 20000, {0, 3, 100, 255, 256, 257, 1500, 2500, 19999}, kChainFile);
    std::vector<std::string> platform;
    ASSERT_TRUE(platformListing(chain, platform));
    ASSERT_EQ(platform.size(), 5u); // down to level 256

    const std::string log = tmp.path() + "/walk.log";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);
    withSpareDescriptors(3, [&] { EXPECT_EQ(listing(chain), platform); });
    unsetenv("VELMO_LOG_FILE");
    EXPECT_EQ(velmo_test::readFile(log), "");
}

// ---- directories swapped during a walk -------------------------------------

// Exchanges two names (of any kind) at once.
void exchange(const std::string &a, const std::string &b)
{
    ASSERT_EQ(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a << " " << b;
}

struct Swap {
    const char *what;
    // Where the swap happens: while the reader reads this directory (after
    // listing it), or once the visitor is handed this file.
    const char *whileReading;
    const char *onVisit;
    // The two names below the scratch directory that are exchanged.
    const char *a;
    const char *b;
};

// The tree top/p/{a.txt, q/in.txt} and, outside it, out/q/out.txt with a
// link top/p-link to "out" and top/q-link to "out/q". Each directory swap of
// the table, made at a known point of the walk, leaves the walk in its tree:
// nothing of "out" is listed, and the directory not entered is logged once.
TEST(DirTreeWalkSwaps, ADirectorySwappedMeanwhileIsNotEntered)
{
    const Swap swaps[] = {
        {"the parent swapped for a link", nullptr, "/top/p/a.txt", "/top/p", "/top/p-link"},
        {"the directory swapped for a link", nullptr, "/top/p/a.txt", "/top/p/q", "/top/q-link"},
        {"the directory swapped for another directory", nullptr, "/top/p/a.txt", "/top/p/q", "/out/q"},
        {"the parent swapped for another directory", nullptr, "/top/p/a.txt", "/top/p", "/out"},
        {"the directory swapped for a link as it is listed", "/top/p/", nullptr, "/top/p/q", "/top/q-link"},
    };
    for (const Swap &swap : swaps) {
        SCOPED_TRACE(swap.what);
        const Scratch tmp;
        const std::string root = tmp.path();
        for (const char *dir : {"/top", "/top/p", "/top/p/q", "/out", "/out/q"})
            ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
        for (const char *file : {"/top/p/a.txt", "/top/p/q/in.txt", "/out/q/out.txt", "/out/a.txt"})
            std::ofstream(root + file) << "x\n";
        ASSERT_EQ(symlink((root + "/out").c_str(), (root + "/top/p-link").c_str()), 0);
        ASSERT_EQ(symlink((root + "/out/q").c_str(), (root + "/top/q-link").c_str()), 0);

        using Walk = DirTreeWalk<std::string>;
        std::vector<std::string> files;
        const std::string log = root + "/walk.log";
        setenv("VELMO_LOG_FILE", log.c_str(), 1);
        Walk walk(
            [&](const WalkDir &d, const std::string &, std::vector<Walk::Item> &items) {
                std::vector<ListedName> names;
                d.names(true, names);
                for (ListedName &n : names) {
                    if (n.type == DT_DIR)
                        items.push_back(Walk::Item{n.name, d.path + n.name});
                    else
                        items.push_back(Walk::Item{std::string(), d.path + n.name});
                }
                if (swap.whileReading && d.path == root + swap.whileReading)
                    exchange(root + swap.a, root + swap.b);
            },
            [&](std::string &path) {
                files.push_back(path);
                if (swap.onVisit && path == root + swap.onVisit)
                    exchange(root + swap.a, root + swap.b);
                return true;
            });
        EXPECT_TRUE(walk.run(root + "/top", std::string()));
        unsetenv("VELMO_LOG_FILE");

        for (const std::string &file : files)
            EXPECT_EQ(file.find("out", root.size()), std::string::npos) << file;
        EXPECT_NE(std::find(files.begin(), files.end(), root + "/top/p/a.txt"), files.end());
        EXPECT_EQ(velmo_test::readFile(log), "W 10 [AppContext] walk: Not walked below [" + root +
                                                 "/top/p/q]: it is no longer the directory its parent listed\n");
    }
}

} // namespace
