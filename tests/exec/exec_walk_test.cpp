// The exec service's directory walk and its whole-list reader, in-process.
//
// The walk lists and classifies a tree in one pass through descriptors; its
// answer must be the one of the plain definition: QDirIterator with
// QDir::Files and QDirIterator::Subdirectories for the listing, and for each
// path parse_file_type, realpath for a link and parse_file_type of the
// target. The whole-list reader takes GVariant's serialised form apart
// itself; its answer must be GVariant's own. The walk holds a few
// descriptors at any depth.

#include "ScratchTree.h"
#include "VelmoExecFileType.h"
#include "VelmoExecModel.h"
#include "velmo_adv.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using scratch_tree::makeChain;
using scratch_tree::Scratch;
using scratch_tree::withSpareDescriptors;

struct Seen
{
    QString path;
    int type;
    int decidingType;
    bool isLink;
    bool unresolved;
    QString target;
    bool operator==(const Seen &o) const
    {
        return path == o.path && type == o.type && decidingType == o.decidingType && isLink == o.isLink &&
               unresolved == o.unresolved && target == o.target;
    }
};

std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    return out << s.path.toStdString() << " type " << s.type << " deciding " << s.decidingType << " link "
               << s.isLink << " unresolved " << s.unresolved << " target " << s.target.toStdString();
}

// The plain definition, one call after the other.
std::vector<Seen> byDefinition(const QString &dir)
{
    std::vector<Seen> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        Seen s{path, parse_file_type(path.toUtf8().constData()), 0, false, false, QString()};
        s.decidingType = s.type;
        if (s.type == FILE_TYPE_SYMLINK) {
            s.isLink = true;
            char *real = realpath(path.toUtf8().constData(), nullptr);
            if (!real) {
                s.unresolved = true;
                s.decidingType = -1;
            } else {
                s.target = QString::fromUtf8(real);
                free(real);
                s.decidingType = parse_file_type(s.target.toUtf8().constData());
            }
        }
        out.push_back(s);
    }
    return out;
}

std::vector<Seen> byWalk(const QString &dir)
{
    std::vector<Seen> out;
    FileTypeCache cache;
    walkExecFiles(dir, cache, [&](const QString &path, const ExecFileClass &c) {
        out.push_back({path, c.type, c.unresolved ? -1 : c.decidingType, c.isLink, c.unresolved, c.target});
        return true;
    });
    return out;
}

void write(const QString &path, const std::string &content, mode_t mode = 0644)
{
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << content;
    chmod(QFile::encodeName(path).constData(), mode);
}

void copy(const char *from, const QString &to)
{
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(from), to)) << to.toStdString();
}

void link(const std::string &target, const QString &at)
{
    ASSERT_EQ(symlink(target.c_str(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// Every kind of entry the walk meets: programs, libraries, scripts, text,
// empty files, hidden files and directories, nested directories, links to
// files (relative, absolute, chained, outside the tree), to directories, to
// a FIFO, broken and looping links, a FIFO, names that are no valid text,
// and links whose target comes before or after them in the listing.
class ExecWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_outside.isValid());
        const QString root = m_dir.path();
        for (const char *sub : {"/a", "/a/b", "/a/b/c", "/.hidden", "/z", "/a/.dot"})
            ASSERT_EQ(mkdir(QFile::encodeName(root + sub).constData(), 0755), 0);
        copy(EXEC_FIXTURE_PROG, root + "/prog");
        copy(EXEC_FIXTURE_LIB, root + "/a/lib.so");
        copy(EXEC_FIXTURE_PROG, root + "/a/b/c/deep-prog");
        copy(EXEC_FIXTURE_PROG, root + "/.hidden/prog");
        copy(EXEC_FIXTURE_PROG, root + "/a/.dot/prog");
        copy(EXEC_FIXTURE_PROG, m_outside.path() + "/outside-prog");
        write(root + "/script.sh", "#!/bin/sh\nexit 0\n", 0755);
        write(root + "/a/text.txt", "plain text\n");
        write(root + "/a/empty", "");
        write(root + "/.hidden-file", "#!/bin/sh\n");
        write(root + "/z/small-elf", std::string("\177ELF\002\001\001", 7));
        link("prog", root + "/link-rel");
        link((root + "/a/lib.so").toStdString(), root + "/z/link-abs");
        link("../link-rel", root + "/a/link-chain");
        link((m_outside.path() + "/outside-prog").toStdString(), root + "/a/b/link-outside");
        link("a", root + "/link-dir");
        link("missing", root + "/link-broken");
        link("loop2", root + "/loop1");
        link("loop1", root + "/loop2");
        link("a/text.txt", root + "/link-text");
        ASSERT_EQ(mkfifo(QFile::encodeName(root + "/fifo").constData(), 0644), 0);
        link("fifo", root + "/link-fifo");
        // Many links to files later and earlier in the same directory.
        for (int i = 0; i < 40; ++i) {
            write(root + "/z/s" + QString::number(i), "#!/bin/sh\n", 0755);
            link("s" + std::to_string((i + 20) % 40), root + "/z/l" + QString::number(i));
        }
        // Names that are no valid UTF-8.
        const std::string bad = QFile::encodeName(root).toStdString() + "/bad\xff\xfe";
        ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
        std::ofstream(bad + "/inner.sh") << "#!/bin/sh\n";
        std::ofstream(QFile::encodeName(root).toStdString() + "/bad-file\xff.sh") << "#!/bin/sh\n";
    }

    void TearDown() override
    {
        // QDir cannot remove what it cannot name.
        const std::string cmd = "rm -rf '" + QFile::encodeName(m_dir.path()).toStdString() + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
};

TEST_F(ExecWalk, GivesTheDefinitionsListingAndClasses)
{
    const std::vector<Seen> expected = byDefinition(m_dir.path());
    ASSERT_GT(expected.size(), 90u);
    EXPECT_EQ(byWalk(m_dir.path()), expected);
    // The directory named with a closing slash, and a subdirectory.
    EXPECT_EQ(byWalk(m_dir.path() + "/"), byDefinition(m_dir.path() + "/"));
    EXPECT_EQ(byWalk(m_dir.path() + "/a"), byDefinition(m_dir.path() + "/a"));
    // A link to a directory as the starting point is walked like the iterator does.
    EXPECT_EQ(byWalk(m_dir.path() + "/link-dir"), byDefinition(m_dir.path() + "/link-dir"));
}

TEST_F(ExecWalk, ListsNothingForWhatIsNoReadableDirectory)
{
    for (const QString &start : {m_dir.path() + "/prog", m_dir.path() + "/missing", m_dir.path() + "/link-broken"})
        EXPECT_TRUE(byWalk(start).empty()) << start.toStdString();
}

TEST_F(ExecWalk, StopsWhenTheVisitorSaysSo)
{
    int seen = 0;
    FileTypeCache cache;
    walkExecFiles(m_dir.path(), cache, [&](const QString &, const ExecFileClass &) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);

    // A walk whose caller has left lists nothing more.
    const std::atomic<bool> stop{true};
    seen = 0;
    walkExecFiles(m_dir.path(), cache, [&](const QString &, const ExecFileClass &) { return ++seen > 0; }, &stop);
    EXPECT_EQ(seen, 0);
}

// ---- deep trees ----------------------------------------------------------

// A chain of 20,000 directories, far deeper than any path text reaches:
// the exec walk lists what the iterator lists (down to where paths reach
// PATH_MAX, with one log line), with room for three descriptors of its own,
// however deep.
TEST(DeepWalk, ChainsDeeperThanAnyPathNeedAFewDescriptors)
{
    const Scratch tmp;
    const std::string chain = tmp.path() + "/chain";
    makeChain(chain, 20000, {0, 3, 100, 255, 256, 257, 1500, 2500, 19999}, EXEC_FIXTURE_PROG);
    const QString top = QFile::decodeName(chain.c_str());
    const std::vector<Seen> expected = byDefinition(top);
    ASSERT_EQ(expected.size(), 7u); // levels 2,500 and deeper have no path

    const std::string log = tmp.path() + "/walk.log";
    setenv("VELMO_LOG_FILE", log.c_str(), 1);
    withSpareDescriptors(3, [&] { EXPECT_EQ(byWalk(top), expected); });
    unsetenv("VELMO_LOG_FILE");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Not walked below [" + chain + "]: 1 directories whose paths reach PATH_MAX"),
              std::string::npos)
        << lines[0];
}

// ---- the whole-list reader ----------------------------------------------

GVariant *entryOf(std::initializer_list<std::pair<const char *, GVariant *>> items)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    for (const auto &item : items)
        g_variant_builder_add(&b, "{sv}", item.first, item.second);
    return g_variant_builder_end(&b);
}

// The reader's list against the entries read one by one through GVariant.
void expectSameAsGVariant(GVariant *array)
{
    g_variant_ref_sink(array);
    VelmoExecWhiteListDbusVec fast;
    parseWhiteListArray(array, fast);
    VelmoExecWhiteListDbusVec slow;
    for (gsize i = 0; i < g_variant_n_children(array); ++i) {
        GVariant *dict = g_variant_get_child_value(array, i);
        slow.append(readWhiteListEntry(dict));
        g_variant_unref(dict);
    }
    ASSERT_EQ(fast.size(), slow.size());
    for (int i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].fpath, slow[i].fpath) << i;
        EXPECT_EQ(fast[i].hash, slow[i].hash) << i;
        EXPECT_EQ(fast[i].ftype, slow[i].ftype) << i;
        EXPECT_EQ(fast[i].dtype, slow[i].dtype) << i;
        EXPECT_EQ(fast[i].status, slow[i].status) << i;
        EXPECT_EQ(fast[i].reserved, slow[i].reserved) << i;
    }
    g_variant_unref(array);
}

TEST(ExecListReader, ReadsWhatGVariantReads)
{
    const std::string longText(70000, 'x'); // offsets of four bytes
    const std::string midText(300, 'y');    // offsets of two bytes
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
    g_variant_builder_add_value(&list, entryOf({{"fpath", g_variant_new_string("/usr/bin/ls")},
                                                {"hash", g_variant_new_string("ab12")},
                                                {"ftype", g_variant_new_int32(0)},
                                                {"dtype", g_variant_new_int32(-7)},
                                                {"status", g_variant_new_int32(3)}}));
    g_variant_builder_add_value(&list, entryOf({}));
    g_variant_builder_add_value(&list, entryOf({{"status", g_variant_new_int32(2)}}));
    // Keys of another type or unknown keys are skipped; a later key wins.
    g_variant_builder_add_value(&list, entryOf({{"fpath", g_variant_new_int32(5)},
                                                {"ftype", g_variant_new_string("1")},
                                                {"extra", g_variant_new_strv(nullptr, 0)},
                                                {"nested", g_variant_new_variant(g_variant_new_string("v"))},
                                                {"wide", g_variant_new_int64(1)},
                                                {"hash", g_variant_new_string("first")},
                                                {"hash", g_variant_new_string("second")}}));
    g_variant_builder_add_value(&list, entryOf({{"fpath", g_variant_new_string(midText.c_str())},
                                                {"hash", g_variant_new_string("中文")}}));
    g_variant_builder_add_value(&list, entryOf({{"fpath", g_variant_new_string(longText.c_str())},
                                                {"ftype", g_variant_new_int32(4)}}));
    g_variant_builder_add_value(&list, entryOf({{"fpath", g_variant_new_string("")}}));
    expectSameAsGVariant(g_variant_builder_end(&list));

    // Empty and one-entry lists.
    expectSameAsGVariant(g_variant_new_array(G_VARIANT_TYPE_VARDICT, nullptr, 0));
    GVariant *one = entryOf({{"fpath", g_variant_new_string("/a")}});
    expectSameAsGVariant(g_variant_new_array(G_VARIANT_TYPE_VARDICT, &one, 1));
}

// Serialised data that is not in normal form is read by GVariant's rules.
TEST(ExecListReader, DataNotInNormalFormIsReadByGVariant)
{
    GVariant *one = entryOf({{"fpath", g_variant_new_string("/a")}, {"ftype", g_variant_new_int32(2)}});
    GVariant *array = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE_VARDICT, &one, 1));
    const gsize size = g_variant_get_size(array);
    std::vector<guchar> bytes(static_cast<const guchar *>(g_variant_get_data(array)),
                              static_cast<const guchar *>(g_variant_get_data(array)) + size);
    g_variant_unref(array);
    // Each byte in turn spoilt: the framing, the key, the nuls, the types.
    for (gsize at = 0; at < bytes.size(); ++at) {
        for (guchar value : {guchar(0), guchar(0xff), guchar('i'), guchar(7)}) {
            std::vector<guchar> spoilt = bytes;
            spoilt[at] = value;
            expectSameAsGVariant(g_variant_new_from_data(G_VARIANT_TYPE("aa{sv}"), g_memdup2(spoilt.data(), size),
                                                         size, FALSE, g_free, nullptr));
        }
    }
}

} // namespace
