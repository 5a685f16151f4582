// The wallpaper service against the real daemon on the world's system bus:
// the dconf files it writes, the recording stubs of dconf and killall, and
// the recording bus peer standing in for the account service.
#include "ServiceWorld.h"
#include "TestPeer.h"

#include <sys/mount.h>

#include <map>

namespace sw = service_world;
using velmo_test::TestPeer;

namespace {

const char kPath[] = "/wallpaper";
const char kIface[] = "com.tarun.velmo.wallpaper";

// The profile lists the databases dconf reads. "system-db:local" stands for the compiled file
// /etc/dconf/db/local, which "dconf update" builds from the key files in local.d and the key names
// in local.d/locks.
const std::string kProfile = "/etc/dconf/profile/user";
const std::string kKeyFile = "/etc/dconf/db/local.d/01-bgset";
const std::string kLockFile = "/etc/dconf/db/local.d/locks/01-lockbgset";
// The stubbed "dconf update" only creates this file, empty. Whether it exists when globalSet
// starts decides if the desktop is restarted, so removing /etc/dconf brings the restart back.
const std::string kLocalDb = "/etc/dconf/db/local";
const std::string kCopies = "/etc/velmo/sm_backgrounds";
const std::string kTwoLines = "user-db:user\nsystem-db:local\n";
const std::string kLockLine = "/org/mate/desktop/background/picture-filename\n";

// The images are made once for the whole suite. A test that changes one of them has to put it
// back, or later tests compare against the wrong bytes.
const std::string kFix = "/tmp/velmo-wp";
const std::string kPng = kFix + "/pic.png";
const std::string kText = kFix + "/note.txt";
const std::string kQuote = kFix + "/it's.png";
const std::string kBackslash = kFix + "/back\\slash.png";
const std::string kLineBreak = kFix + "/line\nbreak.png";
const std::string kRootOnly = kFix + "/secret.png";           // mode 0600
const std::string kHidden = kFix + "/private/hidden.png";     // in a 0700 directory
// The link lies in a folder that others may enter, but its target does not, so access has to be
// judged on what the link leads to.
const std::string kLinkToHidden = kFix + "/x.png";
const std::string kSystemImage = "/usr/share/backgrounds/velmo-test.png";
const std::string kSystemLink = "/usr/share/backgrounds/velmo-link.png"; // a link to kPng
const std::string kGroupImage = kFix + "/group.png";           // 0640, group kImageGroup
const unsigned kImageGroup = 1995; // the wheel member's in the account database

const std::string kAccounts = "org.freedesktop.Accounts";
const std::string kUser1 = "/org/freedesktop/Accounts/User1000";
const std::string kUser2 = "/org/freedesktop/Accounts/User1001";

// A 1x1 PNG, then `extra` bytes of trailing data.
std::string png(size_t extra = 0, char fill = 'x')
{
    // Bytes after the PNG's end leave it recognisable as an image but change its size and content,
    // so two versions under one name can be told apart.
    return sw::tinyPng() + std::string(extra, fill);
}

std::string pathArg(const std::string &path)
{
    // The variant printer does the quoting, so quotes, backslashes and line breaks reach the
    // daemon unchanged. A plain path /tmp/a.png becomes ('/tmp/a.png',), where the comma makes it
    // a tuple of one. Sinking the floating reference lets the unref below free the value.
    GVariant *v = g_variant_ref_sink(g_variant_new_string(path.c_str()));
    gchar *text = g_variant_print(v, FALSE);
    std::string out = std::string("(") + text + ",)";
    g_free(text);
    g_variant_unref(v);
    return out;
}

std::string set(const std::string &image, const sw::As &as = sw::As{})
{
    return sw::clientCall(as, kPath, kIface, "globalSet", "s", pathArg(image), false);
}

std::string unset(const sw::As &as = sw::As{})
{
    return sw::clientCall(as, kPath, kIface, "globalUnset", "", "", false);
}

std::string keyFileFor(const std::string &quotedPath)
{
    // The caller passes the path already escaped for the key file. Tests compare the whole file
    // with this text, so an extra group or key fails them too.
    return "[org/mate/desktop/background]\npicture-filename='" + quotedPath + "'\n";
}

// Every regular file under /etc/dconf and the copies' folder.
std::map<std::string, std::string> snapshot()
{
    // The map holds paths and contents, so comparing two snapshots finds added, removed and
    // changed files, but not a change of mode, owner or time.
    std::map<std::string, std::string> files;
    for (const std::string &dir : {std::string("/etc/dconf"), kCopies}) {
        std::error_code ec;
        // A folder that does not exist sets ec and adds nothing. Stepping with increment(ec)
        // instead of ++ turns an error during the walk into the end of that folder's walk, not an
        // exception.
        for (auto it = sw::fs::recursive_directory_iterator(dir, ec); !ec && it != sw::fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file())
                files[it->path().string()] = sw::readFile(it->path().string());
        }
    }
    return files;
}

std::vector<std::string> lines(const std::string &text)
{
    // The final newline adds no empty element, and empty text gives an empty vector, which the
    // tests for "no stub was called" depend on.
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

mode_t modeOf(const std::string &path)
{
    // stat follows links, so the mode is the target's. The mask drops the file type and keeps the
    // set-id and sticky bits, so 0644 matches only when none of those is set. A missing file gives
    // 0.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class WallpaperWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Outside the test world nothing may be created under /etc or /usr; SetUp then skips the
        // tests one by one.
        if (!sw::inWorld())
            return;
        sw::addAccounts();
        // The modes are set explicitly because mkdir applies the umask: the wheel member must be
        // able to enter the outer folder but not the private one. Removing the old tree first also
        // matters to symlink() below, which fails if the name exists.
        ASSERT_EQ(sw::sh("rm -rf " + kFix + " && mkdir -p " + kFix + "/private && chmod 0755 " + kFix +
                         " && chmod 0700 " + kFix + "/private")
                      .status,
                  0);
        for (const std::string &f : {kPng, kQuote, kBackslash, kLineBreak, kSystemImage})
            sw::writeFile(f, png());
        sw::writeFile(kText, "just some text\n");
        sw::writeFile(kRootOnly, png(), 0600);
        sw::writeFile(kHidden, png());
        ASSERT_EQ(symlink(kHidden.c_str(), kLinkToHidden.c_str()), 0);
        ASSERT_EQ(sw::sh("ln -sf " + kPng + " " + kSystemLink).status, 0);
        // The group is added only once, so a second run in the same world does not repeat the
        // line. It lists the wheel member, which gives the account a group that its connection
        // need not have.
        if (sw::readFile("/etc/group").find("velmo-wp-group") == std::string::npos)
            sw::writeFile("/etc/group", sw::readFile("/etc/group") + "velmo-wp-group:x:" +
                                            std::to_string(kImageGroup) + ":velmo-wheel-member\n");
        sw::writeFile(kGroupImage, png(), 0640);
        // Root owns the image and others have no access, so for the wheel member group 1995 is the
        // only way to read it.
        ASSERT_EQ(chown(kGroupImage.c_str(), 0, kImageGroup), 0);
        // "dconf update" compiles the system database.
        sw::writeFile("/etc/velmo-world/stub.d/dconf",
                      "#!/bin/sh\n[ \"$1\" = update ] && : > " + kLocalDb + "\nexit 0\n", 0755);
    }

    void SetUp() override
    {
        if (!sw::inWorld())
            GTEST_SKIP() << "runs only inside the test world";
        // Without profile, database and copies, the first globalSet of a test meets a fresh system
        // and is the one that restarts the desktop.
        ASSERT_EQ(sw::sh("rm -rf /etc/dconf " + kCopies).status, 0);
        // The scripted account service lists two users and refuses the change for the second. The
        // tests still expect (0,), so a refusal by the account service must not fail the wallpaper
        // call.
        peer = std::make_unique<TestPeer>(
            kAccounts, "reply /org/freedesktop/Accounts org.freedesktop.Accounts ListCachedUsers ([objectpath '" +
                           kUser1 + "', '" + kUser2 + "'],)\n"
                           "error " + kUser2 + " org.freedesktop.Accounts.User SetBackgroundFile "
                           "org.freedesktop.Accounts.Error.Failed refused\n"
                           "reply * org.freedesktop.Accounts.User SetBackgroundFile ()\n");
        ASSERT_TRUE(peer->start());
        stubs = sw::LogTail(sw::kStubsLog);
    }

    // TearDown also runs after a skipped SetUp, when peer is still null; reset() accepts that.
    void TearDown() override { peer.reset(); }

    // Reading does not move the mark: two calls in a row return the earlier lines again. A test
    // that wants only the newer ones assigns a new LogTail to stubs.
    std::vector<std::string> stubCalls() { return lines(stubs.since()); }

    // The account-service calls as "path method args".
    std::vector<std::string> accountCalls()
    {
        std::vector<std::string> out;
        for (const auto &c : peer->calls())
            out.push_back(c.path + " " + c.method + " " + c.args);
        // Unlike stubCalls, this empties the record, so the next call reports only what came in
        // between. Some tests call it just to throw away what their preparation caused.
        peer->clearCalls();
        return out;
    }

    // The user list is asked for first, then both users get an empty background file, in the order
    // of the list.
    const std::vector<std::string> kReset = {"/org/freedesktop/Accounts ListCachedUsers ()",
                                             kUser1 + " SetBackgroundFile ('',)",
                                             kUser2 + " SetBackgroundFile ('',)"};

    std::unique_ptr<TestPeer> peer;
    sw::LogTail stubs{sw::kStubsLog};
};

TEST_F(WallpaperWorld, InterfaceHasTheTwoMethods)
{
    // The text is name, input signature, output signature. globalUnset takes no input, hence its
    // two spaces.
    EXPECT_EQ(sw::introspectMethods(kPath, kIface), (std::vector<std::string>{"globalSet s i", "globalUnset  i"}));
}

TEST_F(WallpaperWorld, SetCopiesTheImageLocksItAndResetsTheUsers)
{
    // A fresh system: no profile, no compiled database yet.
    EXPECT_EQ(set(kPng), "(0,)");
    // The profile makes dconf read the system database, and the lock stops a user's own value from
    // overriding the key in it. Both are needed for the image to apply to all users.
    EXPECT_EQ(sw::readFile(kProfile), kTwoLines);
    EXPECT_EQ(sw::readFile(kLockFile), kLockLine);
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kCopies + "/pic.png"));
    EXPECT_EQ(sw::readFile(kCopies + "/pic.png"), png());
    // Other accounts' desktops have to read the copy, so its mode must allow them to.
    EXPECT_EQ(modeOf(kCopies + "/pic.png"), 0644u);
    // The database did not exist before: the desktop is restarted.
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"dconf update", "killall -9 dravo-qt-desktop"}));
    EXPECT_EQ(accountCalls(), kReset);

    // Again, with a changed image of the same name: the copy is replaced,
    // and the desktop is left running now that the database exists.
    sw::writeFile(kPng, png(100));
    // A new mark leaves out the first call's "dconf update" and "killall", which would otherwise
    // appear in the list below.
    stubs = sw::LogTail(sw::kStubsLog);
    EXPECT_EQ(set(kPng), "(0,)");
    EXPECT_EQ(sw::readFile(kCopies + "/pic.png"), png(100));
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"dconf update"}));
    EXPECT_EQ(accountCalls(), kReset);
    sw::writeFile(kPng, png());

    // The copy itself set again stays whole.
    EXPECT_EQ(set(kCopies + "/pic.png"), "(0,)");
    // Source and destination are one file here, so emptying the destination before reading would
    // lose the image. kPng is short again by now, so the 100 extra bytes can only have come from
    // the copy.
    EXPECT_EQ(sw::readFile(kCopies + "/pic.png"), png(100));
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kCopies + "/pic.png"));
}

TEST_F(WallpaperWorld, KeyFileNamesSystemImagesAndEscapesQuotes)
{
    EXPECT_EQ(set(kSystemImage), "(0,)");
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kSystemImage));
    // A system image is used where it is; a copy would be needless.
    EXPECT_FALSE(sw::fs::exists(kCopies + "/velmo-test.png"));

    EXPECT_EQ(set(kQuote), "(0,)");
    // In the file the name reads it\'s.png, because a bare quote would end the value early. The
    // escaping belongs to the key file alone: the copies keep their raw names, as the backslash
    // case checks.
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kCopies + "/it\\'s.png"));
    EXPECT_EQ(set(kBackslash), "(0,)");
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kCopies + "/back\\\\slash.png"));
    EXPECT_EQ(sw::readFile(kCopies + "/back\\slash.png"), png());
}

TEST_F(WallpaperWorld, ProfileIsCompletedOrRewritten)
{
    struct Case {
        const char *name;
        std::string before, after;
    };
    // The first line decides: unless it is user-db:user, the whole profile is replaced, even if
    // both lines occur in the other order. dconf writes to the first database listed, so the
    // user's must lead. Otherwise the existing lines stay, and a missing system line goes at the
    // end, after a newline if the last line lacks one.
    const Case cases[] = {
        {"lacks the system line", "user-db:user\nservice-db:x\n", "user-db:user\nservice-db:x\nsystem-db:local\n"},
        {"no final newline", "user-db:user", kTwoLines},
        {"already complete", "user-db:user\nfoo\nsystem-db:local\nbar\n", "user-db:user\nfoo\nsystem-db:local\nbar\n"},
        {"other first line", "system-db:local\nuser-db:user\n", kTwoLines},
        {"empty", "", kTwoLines},
    };
    for (const Case &c : cases) {
        sw::writeFile(kProfile, c.before);
        EXPECT_EQ(set(kSystemImage), "(0,)") << c.name;
        EXPECT_EQ(sw::readFile(kProfile), c.after) << c.name;
    }

    // A profile that cannot be read (other than a missing one): -1, and the
    // later files are not written.
    ASSERT_EQ(sw::sh("rm -rf /etc/dconf && mkdir -p /etc/dconf/profile && ln -s user " + kProfile).status, 0);
    stubs = sw::LogTail(sw::kStubsLog);
    // The profile is now a link to itself, so opening it fails with ELOOP. That stops root as
    // well, which file modes would not, and it differs from a missing file, which would simply be
    // created.
    EXPECT_EQ(set(kSystemImage), "(-1,)");
    EXPECT_FALSE(sw::fs::exists(kLockFile));
    EXPECT_FALSE(sw::fs::exists(kKeyFile));
    EXPECT_TRUE(stubCalls().empty());
}

TEST_F(WallpaperWorld, BadImagesChangeNothing)
{
    // One good set first puts a profile, a key, a lock and a copy in place, so the comparison
    // below would show damage to them.
    ASSERT_EQ(set(kPng), "(0,)");
    const auto before = snapshot();
    stubs = sw::LogTail(sw::kStubsLog);
    accountCalls();
    const sw::LogTail log(sw::kDaemonLog);

    EXPECT_EQ(set(kText), "(-105,)");
    // This file holds a valid PNG; its name is what gets it refused. A raw line break would split
    // the value across two lines of the key file.
    EXPECT_EQ(set(kLineBreak), "(-105,)");
    // A path that gives no regular file to read answers -1, while -105 means the file was reached
    // but cannot serve as a wallpaper.
    EXPECT_EQ(set(kFix + "/missing.png"), "(-1,)");
    EXPECT_EQ(set(kFix), "(-1,)"); // a directory is not a regular file
    EXPECT_EQ(set(""), "(-1,)");

    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(stubCalls().empty());
    EXPECT_TRUE(accountCalls().empty());
    const std::string logged = log.since();
    EXPECT_NE(logged.find("[wallpaper] globalSet: The file[" + kText +
                          "] is not an image and cannot be set as a wallpaper"),
              std::string::npos) << logged;
}

TEST_F(WallpaperWorld, ImageIsReadOnlyAsTheCallerMayReadIt)
{
    const sw::LogTail log(sw::kDaemonLog);
    // The first image is closed by its own mode, the second by the folder its link leads into. The
    // service itself can read both, as the root calls below show, so its own access must not
    // decide.
    for (const std::string &image : {kRootOnly, kLinkToHidden})
        EXPECT_EQ(set(image, sw::As{sw::kWheelMember}), "(-1,)") << image;
    EXPECT_FALSE(sw::fs::exists(kKeyFile));
    EXPECT_FALSE(sw::fs::exists(kCopies + "/secret.png"));
    EXPECT_TRUE(stubCalls().empty());
    EXPECT_NE(log.since().find("failed to set bgset, can not access image file " + kRootOnly),
              std::string::npos);

    // The wheel member may set what it can read; root may set both.
    EXPECT_EQ(set(kPng, sw::As{sw::kWheelMember}), "(0,)");
    EXPECT_EQ(set(kRootOnly), "(0,)");
    EXPECT_EQ(sw::readFile(kCopies + "/secret.png"), png());
    EXPECT_EQ(set(kLinkToHidden), "(0,)");
    // The copy is named after the path the caller gave, x.png, and not after the link's target,
    // hidden.png.
    EXPECT_EQ(sw::readFile(kCopies + "/x.png"), png());
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(kCopies + "/x.png"));
}

// The groups that count are those of the caller's connection, not the
// account's: a caller that dropped the image's group cannot have it copied.
TEST_F(WallpaperWorld, ImageIsReadWithTheCallersOwnGroups)
{
    const std::string copy = kCopies + "/group.png";
    const sw::LogTail log(sw::kDaemonLog);
    // /etc/group lists this account in the image's group, but the connection is made without it,
    // so looking up the account's groups would wrongly allow the read.
    EXPECT_EQ(set(kGroupImage, sw::As{sw::kWheelMember}), "(-1,)");
    EXPECT_FALSE(sw::fs::exists(copy));
    EXPECT_FALSE(sw::fs::exists(kKeyFile));
    EXPECT_TRUE(stubCalls().empty());
    EXPECT_NE(log.since().find("failed to set bgset, can not access image file " + kGroupImage),
              std::string::npos);

    // The last field gives the connection group 1995. Nothing else differs from the refused call,
    // so the group alone changes the answer.
    EXPECT_EQ(set(kGroupImage, sw::As{sw::kWheelMember, PERM_CLIENT, "", std::to_string(kImageGroup)}), "(0,)");
    EXPECT_EQ(sw::readFile(copy), png());
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(copy));
}

// Whether an image is one of the system's is judged by the file opened: a
// path that only starts with the system folder, or a link there to a file
// of the caller's, is copied; the key names a system image by its own path.
TEST_F(WallpaperWorld, SystemImagesAreKnownByTheFileOpened)
{
    struct Case {
        std::string path, key;
    };
    // In the first path the three ".." climb from backgrounds through share and usr to the root,
    // and substr(1) drops the second slash, so the file is /tmp/velmo-wp/pic.png. The last two
    // spell the system image in a roundabout way, yet the key must hold its plain path.
    const Case cases[] = {
        {"/usr/share/backgrounds/../../../" + kPng.substr(1), kCopies + "/pic.png"},
        {kSystemLink, kCopies + "/velmo-link.png"},
        {"/usr/share/backgrounds/./velmo-test.png", kSystemImage},
        {"/usr/share/../share/backgrounds/velmo-test.png", kSystemImage},
    };
    for (const Case &c : cases) {
        // With the folder gone, a copy left by the case before cannot satisfy the checks.
        ASSERT_EQ(sw::sh("rm -rf " + kCopies).status, 0);
        EXPECT_EQ(set(c.path, sw::As{sw::kWheelMember}), "(0,)") << c.path;
        EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(c.key)) << c.path;
        if (c.key != kSystemImage)
            EXPECT_EQ(sw::readFile(c.key), png()) << c.path;
        else
            EXPECT_FALSE(sw::fs::exists(kCopies + "/velmo-test.png")) << c.path;
    }
}

// The image is copied block by block: a 1 GiB image does not take the
// daemon's memory with it.
TEST_F(WallpaperWorld, LargeImageIsCopiedWithoutBeingHeldInMemory)
{
    const std::string huge = kFix + "/huge.png";
    const off_t size = off_t(1) << 30;
    sw::writeFile(huge, png());
    // Growing the file with truncate leaves a hole that reads as zeros, so the source costs almost
    // no disk space and still starts with a valid PNG.
    ASSERT_EQ(truncate(huge.c_str(), size), 0);
    const std::string pid = sw::readFile("/run/velmo-world/daemon.pid");
    const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
    auto statusKb = [&](const std::string &field) {
        const std::string status = sw::readFile(proc + "/status");
        const size_t at = status.find(field + ":");
        // For a line such as "VmRSS:   5120 kB" the number starts after the name and its colon;
        // stol skips the blanks and stops at " kB", giving 5120. A missing field gives -1.
        return at == std::string::npos ? -1L : std::stol(status.substr(at + field.size() + 1));
    };
    // The peak is counted from here on.
    sw::writeFile(proc + "/clear_refs", "5");
    // Writing 5 to clear_refs sets VmHWM back to the present resident size. Without that, a peak
    // from an earlier test would count against this copy.
    const long before = statusKb("VmRSS");
    ASSERT_GT(before, 0);

    EXPECT_EQ(set(huge), "(0,)");
    const long peak = statusKb("VmHWM");
    // The limit is 32768 kB of growth, against 1048576 kB for the image, so holding even a small
    // part of it in memory fails.
    EXPECT_LT(peak - before, 32L * 1024) << "resident " << before << " kB before, peak " << peak << " kB";
    RecordProperty("resident_kb_before", static_cast<int>(before));
    RecordProperty("peak_kb_during", static_cast<int>(peak));
    const std::string copy = kCopies + "/huge.png";
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // Only the start is compared byte by byte, so the test does not load a gigabyte itself; the
    // size check above covers the length.
    std::string head(png().size(), '\0');
    std::ifstream(copy, std::ios::binary).read(&head[0], static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, png());
    EXPECT_EQ(sw::readFile(kKeyFile), keyFileFor(copy));
    unlink(copy.c_str());
    unlink(huge.c_str());
}

TEST_F(WallpaperWorld, RefusedCallersAreAnsweredBeforeTheFileIsLookedAt)
{
    // SetUp has just removed both folders, so this snapshot is empty and any file a refused call
    // leaves behind shows up.
    const auto before = snapshot();
    // An allowed caller gets -105 for this text file, so -500 shows that the caller is checked
    // before the image.
    EXPECT_EQ(set(kText, sw::As{sw::kNonMember}), "(-500,)");
    // Root with a good image is still refused here, because of the LD_AUDIT entry in the client's
    // environment.
    EXPECT_EQ(set(kPng, sw::As{0, PERM_CLIENT, "LD_AUDIT=/nonexistent.so"}), "(-504,)");
    EXPECT_EQ(unset(sw::As{sw::kNonMember}), "(-500,)");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(stubCalls().empty());
    EXPECT_TRUE(accountCalls().empty());
}

TEST_F(WallpaperWorld, UnsetRemovesTheKeyAndLockFiles)
{
    ASSERT_EQ(set(kPng), "(0,)");
    stubs = sw::LogTail(sw::kStubsLog);
    accountCalls();
    EXPECT_EQ(unset(), "(0,)");
    EXPECT_FALSE(sw::fs::exists(kKeyFile));
    EXPECT_FALSE(sw::fs::exists(kLockFile));
    // The profile and the copies stay.
    EXPECT_EQ(sw::readFile(kProfile), kTwoLines);
    EXPECT_EQ(sw::readFile(kCopies + "/pic.png"), png());
    // The set above already created the database, so no restart of the desktop is expected.
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"dconf update"}));
    EXPECT_EQ(accountCalls(), kReset);

    // Nothing to remove: still compiled and reset.
    EXPECT_EQ(unset(), "(0,)");
    // The mark has not moved since the first unset, so both compilations are listed.
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"dconf update", "dconf update"}));
    EXPECT_EQ(accountCalls(), kReset);
}

TEST_F(WallpaperWorld, AbsentAccountServiceIsSkipped)
{
    peer->stop();
    // Resetting the users is an extra step: with nobody owning the account service's name, both
    // methods must still succeed.
    EXPECT_EQ(set(kPng), "(0,)");
    EXPECT_EQ(unset(), "(0,)");
}

TEST_F(WallpaperWorld, FailedCopyLeavesTheEarlierCopyWhole)
{
    sw::fs::create_directories(kCopies);
    // A small file system of its own lets the copy run out of space without filling the real disk.
    // With 4 KiB pages it has 16: the first image takes 5 and the filler 9, which leaves 2, while
    // the second image needs 8. Even giving up the old copy's 5 would not make room.
    ASSERT_EQ(mount("tmpfs", kCopies.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    const std::string big = kFix + "/big.png";
    // The fill letters differ so that the old image can be told from the new one, or from a mix of
    // both.
    sw::writeFile(big, png(20000, 'a'));
    EXPECT_EQ(set(big), "(0,)");
    // Fill the folder, then try a larger image of the same name.
    sw::writeFile(kCopies + "/filler", std::string(36000, 'f'));
    sw::writeFile(big, png(30000, 'b'));
    const std::string key = sw::readFile(kKeyFile);
    EXPECT_EQ(set(big), "(-1,)");
    EXPECT_EQ(sw::readFile(kCopies + "/big.png"), png(20000, 'a'));
    EXPECT_EQ(sw::readFile(kKeyFile), key);
    // While mounted, the folder cannot be removed, and the rm -rf in the next SetUp would fail.
    umount(kCopies.c_str());
}
