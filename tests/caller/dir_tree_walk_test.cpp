// The listing of every file below a directory (the userid view's), against
// the platform's get_file_list_from_dir, and its few descriptors at any
// depth.
#include "DirTreeWalk.h"
#include "ScratchTree.h"
#include "WorldFiles.h"
#include "velmo_adv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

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

} // namespace
