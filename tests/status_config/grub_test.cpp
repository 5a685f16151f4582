// Runs in the private view set up by world_main.cpp: /etc/default/grub,
// /boot, /sys/firmware and /etc/security.conf are scratch copies here.
#include "SecurityModuleCommon.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

using velmo_test::readFile;
using velmo_test::writeFile;

namespace {

const char *const kEtcGrub = "/etc/default/grub";
// Stands for a path that does not exist, so a missing file and an empty one compare differently in
// the expected contents.
const std::string kAbsent = "<absent>";

using Files = std::vector<std::pair<std::string, std::string>>;
using Map = std::map<std::string, std::string>;

// Each key keeps its equals sign and each value is the whole word that replaces it. The map
// iterates in sorted order, so words a kernel line lacks are appended as apparmor, audit, lsm,
// security, and the expected texts depend on that order.
const Map kBootMap = {{"apparmor=", "apparmor=0"},
                      {"audit=", "audit=1"},
                      {"lsm=", "lsm=capability,nolt,selinux"},
                      {"security=", "security=box"}};
// In the defaults file these values replace words that GRUB_CMDLINE_LINUX already has, and missing
// ones are not appended there: "rhgb audit=0 quiet" becomes "rhgb audit=1 quiet", with no lsm= or
// security= added. Those two reach the file through the separate security line.
const Map kEtcMap = {{"audit=", "audit=1"}, {"lsm=", "lsm=nolt,selinux"}, {"security=", "security=box"}};

// Cuts at the last slash: "/boot/grub2/grub.cfg" gives "/boot/grub2". A path without a slash would
// come back whole, so callers pass absolute paths.
std::string parentOf(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// Empties the scratch mounts; refuses anything that is not the private tmpfs.
void resetWorld()
{
    struct statfs st;
    ASSERT_EQ(statfs("/boot", &st), 0);
    // The rm below would empty the machine's real /boot if the private mount were missing. A
    // failed ASSERT returns from this function at once, so nothing is deleted in that case. The
    // ASSERT macros also require these helpers to return void.
    ASSERT_EQ(static_cast<long>(st.f_type), 0x01021994L) << "/boot is not the private tmpfs";
    // The second pattern takes in dot files but not "." and "..". With -f, absent paths are no
    // error, so the command succeeds on an already empty world. The /tmp names are places the
    // tests use outside /boot, which would otherwise carry over into the next case.
    ASSERT_EQ(system("rm -rf /boot/* /boot/.[!.]* /tmp/outside /tmp/stub /tmp/pwned"), 0);
    // From here on the results are ignored, because a previous case may have left none of these
    // entries behind.
    unlink(kEtcGrub);
    unlink("/etc/security.conf");
    // A test may have made this entry a directory or a plain file. rmdir removes the first kind
    // and unlink the second, and the call that does not fit just fails.
    rmdir("/sys/firmware/efi");
    unlink("/sys/firmware/efi");
}

// Expects a world fresh from resetWorld, since symlink and mkdir fail on a name that is already
// taken. In `links` the first string is the path of the link and the second its target, stored as
// written, so it may be relative or point to nothing.
void setUp(const Files &files, const Files &links, bool efi)
{
    for (const auto &f : files) {
        velmo_test::makeDirs(parentOf(f.first));
        writeFile(f.first, f.second);
    }
    for (const auto &l : links) {
        velmo_test::makeDirs(parentOf(l.first));
        ASSERT_EQ(symlink(l.second.c_str(), l.first.c_str()), 0) << l.first;
    }
    // The presence of this entry is what switches the code under test from the grub2 configuration
    // to the EFI one.
    if (efi) {
        ASSERT_EQ(mkdir("/sys/firmware/efi", 0755), 0);
    }
}

// Describes a link by its target and not by the file behind it. A case can then tell that an
// update went through a link and left it in place, and did not put a regular file there:
// /boot/loader/grub.cfg must still read as "link:../../tmp/outside/real.cfg" after its target was
// rewritten.
std::string contentOf(const std::string &path)
{
    if (!velmo_test::exists(path)) {
        return kAbsent;
    }
    char target[4096];
    // readlink fails on anything that is not a link, which leads to the plain read below. It adds
    // no terminating zero, so the string is built from the returned length.
    const ssize_t len = readlink(path.c_str(), target, sizeof(target) - 1);
    if (len >= 0) {
        return "link:" + std::string(target, static_cast<size_t>(len));
    }
    return readFile(path);
}

// The set is sorted, so the result shows which names were found and not their order in the file:
// "lsm=selinux,nolt" is reported as "nolt,selinux". An empty set gives an empty string.
std::string joined(const std::set<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        out += (out.empty() ? "" : ",") + n;
    }
    return out;
}

// One row of the table: the world to build, the call to make and what must hold afterwards. Paths
// that `expect` leaves out are not checked, so a row that only reads can leave it empty.
struct GrubCase {
    const char *name;
    bool efi;
    Files files;
    Files links;
    // Gives functions with different parameters one shape. The runner passes both strings in
    // empty, so a wrapper that does not touch one of them has "" as its expected value.
    std::function<bool(std::string &out, std::string &error)> run;
    bool ok;
    std::string out;
    std::string error;
    Files expect;  // content after the call; "link:<target>" for a link, kAbsent for none
};

// `out` goes in as the wanted security words and comes back with the TPM words of the old line
// added, as in "security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7". When the file cannot be
// read it keeps the words passed in, which the missing-file row expects.
bool etcUpdate(std::string &out, std::string &error)
{
    out = "security=box lsm=nolt,selinux";
    return updateEtcGrubFile(out, kEtcMap, error);
}

bool bootUpdate(std::string &, std::string &error)
{
    return updateBootGrubFile(kBootMap, error);
}

// The names are joined even after a failure, so the failing rows also check that no names were
// collected.
bool lsmRead(std::string &out, std::string &error)
{
    std::set<std::string> names;
    const bool ok = getBootGrubLsmParams(names, error);
    out = joined(names);
    return ok;
}

// The function reports the lsm= word it wrote through `out` but gives no error text, so a failing
// row can only expect false and two empty strings.
bool sceneEtc(std::string &out, std::string &)
{
    return updateEtcGrubFileForSceneSwitch(out);
}

// Takes the complete lsm= word, which replaces the list of a kernel line or is appended if the
// line has none. Success or failure is known from the return value alone.
bool sceneBoot(std::string &, std::string &)
{
    return updateBootGrubFileForSceneSwitch("lsm=nolt,selinux");
}

// Has both root= and resume= because root= alone does not make a line count: the rows expect
// "linux /vmlinuz-rescue root=/dev/sda1 ro" to stay as it is, while root= with rd.lvm.lv= is
// edited too. There is no line break at the end, so rows add one where it matters.
const std::string kKernel = "linux /vmlinuz root=/dev/sda1 resume=/dev/sda2";
// kKernel after an update with kBootMap: it has none of the four keys, so all four words are
// appended in key order. A change to the map needs the same change here.
const std::string kKernelMapped = kKernel + " apparmor=0 audit=1 lsm=capability,nolt,selinux security=box";

// Leaves out the line break, since several rows depend on whether the last line has one.
std::string security(const std::string &words)
{
    return "GRUB_CMDLINE_LINUX_SECURITY=\"" + words + "\"";
}

// Keep the table below the constants it copies: namespace-scope objects of one source file are
// initialised in the order they are defined. Expected texts of rewritten files lack the final line
// break even where the input had one, so "...lsm=selinux\n" turns into "...lsm=nolt,selinux" with
// nothing after it. Files the call must not touch, such as grub.cfg.bak or the grub2 file on an
// EFI system, are listed with their original text, line break included.
const GrubCase kCases[] = {
    // ---- the defaults file ----
    {"etc: security line added last, command-line words replaced, no final line break", false,
     {{kEtcGrub, "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"rhgb audit=0 quiet\"\n"
                 "GRUB_CMDLINE_LINUX_DEFAULT=\"audit=0 splash\"\n"}},
     {}, etcUpdate, true, "security=box lsm=nolt,selinux", "",
     {{kEtcGrub, "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"rhgb audit=1 quiet\"\n"
                 "GRUB_CMDLINE_LINUX_DEFAULT=\"audit=0 splash\"\n" +
                     security("security=box lsm=nolt,selinux")}}},
    {"etc: TPM words of the old security line carried over", false,
     {{kEtcGrub, security("security=x lsm=nolt velmo_chip=a velmo_pcr=7") + "\nGRUB_CMDLINE_LINUX=\"quiet\""}},
     {}, etcUpdate, true, "security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7", "",
     {{kEtcGrub, security("security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7") +
                     "\nGRUB_CMDLINE_LINUX=\"quiet\""}}},
    {"etc: TPM words of a security line without its closing quote carried over", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=\"lsm=selinux velmo_chip=a velmo_pcr=7\nGRUB_TIMEOUT=5"}},
     {}, etcUpdate, true, "security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7", "",
     {{kEtcGrub, security("security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7") + "\nGRUB_TIMEOUT=5"}}},
    {"etc: TPM words of an unquoted security line carried over", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY='velmo_chip=a velmo_pcr=7'\nGRUB_CMDLINE_LINUX=\"quiet\""}}, {},
     etcUpdate, true, "security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7", "",
     {{kEtcGrub, security("security=box lsm=nolt,selinux velmo_chip=a velmo_pcr=7") +
                     "\nGRUB_CMDLINE_LINUX=\"quiet\""}}},
    {"etc: comments stay, an indented key line is rebuilt", false,
     {{kEtcGrub, "#GRUB_CMDLINE_LINUX=\"audit=0\"\n# " + security("velmo_chip=z") +
                     "\n\tGRUB_CMDLINE_LINUX=\"audit=0  x\" # set by hand\nGRUB_CMDLINE_LINUX=audit=0\n"}},
     {}, etcUpdate, true, "security=box lsm=nolt,selinux", "",
     {{kEtcGrub, "#GRUB_CMDLINE_LINUX=\"audit=0\"\n# " + security("velmo_chip=z") +
                     "\nGRUB_CMDLINE_LINUX=\"audit=1  x\"\nGRUB_CMDLINE_LINUX=audit=0\n" +
                     security("security=box lsm=nolt,selinux")}}},
    {"etc: an empty file becomes the security line", false, {{kEtcGrub, ""}}, {}, etcUpdate, true,
     "security=box lsm=nolt,selinux", "", {{kEtcGrub, security("security=box lsm=nolt,selinux")}}},
    {"etc: missing file", false, {}, {}, etcUpdate, false, "security=box lsm=nolt,selinux",
     "Failed to read grub file [/etc/default/grub]: No such file or directory", {{kEtcGrub, kAbsent}}},

    // ---- every grub.cfg under /boot ----
    {"boot: first word of a key replaced, missing keys appended in key order, indentation kept", false,
     {{"/boot/grub2/grub.cfg",
       "set root='hd0,msdos1'\n"
       "\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 audit=0 quiet audit=0\n"
       "\tlinux /vmlinuz-rescue root=/dev/sda1 ro\n"
       "#\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2\n"
       "  linux16 /vmlinuz root=/dev/mapper/rl-root rd.lvm.lv=rl/root  lsm=selinux security=\n"}},
     {}, bootUpdate, true, "", "",
     {{"/boot/grub2/grub.cfg",
       "set root='hd0,msdos1'\n"
       "\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 audit=1 quiet audit=0 apparmor=0 "
       "lsm=capability,nolt,selinux security=box\n"
       "\tlinux /vmlinuz-rescue root=/dev/sda1 ro\n"
       "#\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2\n"
       "  linux16 /vmlinuz root=/dev/mapper/rl-root rd.lvm.lv=rl/root  lsm=capability,nolt,selinux "
       "security=box apparmor=0 audit=1"}}},
    {"boot: every grub.cfg file, links to files followed, links to directories not", false,
     {{"/boot/grub2/grub.cfg", kKernel},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernel + "\n"},
      {"/boot/grub2/grub.cfg.bak", kKernel},
      {"/tmp/outside/grub.cfg", kKernel},
      {"/tmp/outside/real.cfg", kKernel}},
     {{"/boot/outdir", "/tmp/outside"},
      {"/boot/loader/grub.cfg", "../../tmp/outside/real.cfg"},
      {"/boot/broken/grub.cfg", "/tmp/none"}},
     bootUpdate, true, "", "",
     {{"/boot/grub2/grub.cfg", kKernelMapped},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernelMapped},
      {"/boot/grub2/grub.cfg.bak", kKernel},
      {"/tmp/outside/grub.cfg", kKernel},
      {"/tmp/outside/real.cfg", kKernelMapped},
      {"/boot/loader/grub.cfg", "link:../../tmp/outside/real.cfg"},
      {"/tmp/none", kAbsent}}},
    {"boot: no grub.cfg at all", false, {{"/boot/grub2/other.cfg", kKernel + "\n"}}, {}, bootUpdate, true, "",
     "", {{"/boot/grub2/other.cfg", kKernel + "\n"}}},

    // ---- the security-module list of the boot configuration ----
    {"lsm: first kernel line of the non-EFI file", false,
     {{"/boot/grub2/grub.cfg", "menuentry {\n#\t" + kKernel + " lsm=apparmor\n\t" + kKernel +
                                   " lsm=selinux,nolt quiet\n\t" + kKernel + " lsm=apparmor\n}"},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernel + " lsm=apparmor"}},
     {}, lsmRead, true, "nolt,selinux", "", {}},
    {"lsm: the EFI file on an EFI system", true,
     {{"/boot/grub2/grub.cfg", kKernel + " lsm=selinux"},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernel + " lsm=apparmor,nolt"}},
     {}, lsmRead, true, "apparmor,nolt", "", {}},
    {"lsm: kernel line without a list", false, {{"/boot/grub2/grub.cfg", kKernel}}, {}, lsmRead, true, "", "",
     {}},
    {"lsm: no kernel line", false,
     {{"/boot/grub2/grub.cfg", "set root=x\nlinux /v root=/dev/sda1 lsm=selinux\n# " + kKernel}}, {}, lsmRead,
     false, "", "file [/boot/grub2/grub.cfg] not find grub boot param line", {}},
    {"lsm: missing file", false, {}, {}, lsmRead, false, "",
     "Failed to read grub file [/boot/grub2/grub.cfg]: No such file or directory", {}},

    // ---- scene switch, defaults file ----
    {"scene etc: nolt moved to the head", false,
     {{kEtcGrub, "GRUB_TIMEOUT=5\n" + security("security=box lsm=selinux,nolt,apparmor velmo_chip=a") + "\n"}},
     {}, sceneEtc, true, "lsm=nolt,selinux,apparmor", "",
     {{kEtcGrub, "GRUB_TIMEOUT=5\n" + security("security=box lsm=nolt,selinux,apparmor velmo_chip=a")}}},
    {"scene etc: a security line without its closing quote keeps every word, closed", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=\"lsm=selinux\nGRUB_TIMEOUT=5\n"}}, {}, sceneEtc, true,
     "lsm=nolt,selinux", "", {{kEtcGrub, security("lsm=nolt,selinux") + "\nGRUB_TIMEOUT=5"}}},
    {"scene etc: an unclosed security value runs to the end of the line", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=\"security=box velmo_pcr=7 lsm=apparmor,nolt"}}, {}, sceneEtc,
     true, "lsm=nolt,apparmor", "", {{kEtcGrub, security("security=box velmo_pcr=7 lsm=nolt,apparmor")}}},
    {"scene etc: an unquoted value is one shell word, written back quoted", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=lsm=selinux\nGRUB_TIMEOUT=5"}}, {}, sceneEtc, true,
     "lsm=nolt,selinux", "", {{kEtcGrub, security("lsm=nolt,selinux") + "\nGRUB_TIMEOUT=5"}}},
    {"scene etc: an unquoted value ends at the first blank, before its comment", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=lsm=apparmor,nolt # set by \"admin\""}}, {}, sceneEtc, true,
     "lsm=nolt,apparmor", "", {{kEtcGrub, security("lsm=nolt,apparmor")}}},
    {"scene etc: quotes and escapes of an unquoted value read as the shell does", false,
     {{kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=security=box\\ lsm=\"apparmor,nolt\"\\ velmo_pcr='$1'#x # c"}}, {},
     sceneEtc, true, "lsm=nolt,apparmor", "",
     {{kEtcGrub, security("security=box lsm=nolt,apparmor velmo_pcr=\\$1#x")}}},
    {"scene etc: lsm=nolt stays", false, {{kEtcGrub, security("lsm=nolt")}}, {}, sceneEtc, true, "lsm=nolt",
     "", {{kEtcGrub, security("lsm=nolt")}}},
    {"scene etc: repeated nolt dropped", false, {{kEtcGrub, security("lsm=nolt,nolt,selinux")}}, {}, sceneEtc,
     true, "lsm=nolt,selinux", "", {{kEtcGrub, security("lsm=nolt,selinux")}}},
    {"scene etc: bare lsm=", false, {{kEtcGrub, security("security= lsm=")}}, {}, sceneEtc, true, "lsm=nolt",
     "", {{kEtcGrub, security("security= lsm=nolt")}}},
    {"scene etc: list added as last word", false, {{kEtcGrub, security("security=box velmo_pcr=7")}}, {},
     sceneEtc, true, "lsm=nolt", "", {{kEtcGrub, security("security=box velmo_pcr=7 lsm=nolt")}}},
    {"scene etc: no security line, a commented one stays", false,
     {{kEtcGrub, "GRUB_TIMEOUT=5\n#" + security("lsm=selinux") + "\n"}}, {}, sceneEtc, true, "lsm=nolt", "",
     {{kEtcGrub, "GRUB_TIMEOUT=5\n#" + security("lsm=selinux") + "\n" + security("lsm=nolt")}}},
    {"scene etc: missing file", false, {}, {}, sceneEtc, false, "", "", {{kEtcGrub, kAbsent}}},

    // ---- scene switch, boot configuration ----
    {"scene boot: non-EFI file, list replaced or appended", false,
     {{"/boot/grub2/grub.cfg",
       "set root=x\n\t" + kKernel + " quiet\n\tlinux /v root=/dev/sda1 rd.lvm.lv=a lsm=selinux ro\n"},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernel + "\n"}},
     {}, sceneBoot, true, "", "",
     {{"/boot/grub2/grub.cfg",
       "set root=x\n\t" + kKernel + " quiet lsm=nolt,selinux\n\tlinux /v root=/dev/sda1 rd.lvm.lv=a "
                                    "lsm=nolt,selinux ro"},
      {"/boot/efi/EFI/tarun/grub.cfg", kKernel + "\n"}}},
    {"scene boot: EFI file on an EFI system", true,
     {{"/boot/grub2/grub.cfg", kKernel + "\n"}, {"/boot/efi/EFI/tarun/grub.cfg", kKernel + " lsm=selinux\n"}},
     {}, sceneBoot, true, "", "",
     {{"/boot/grub2/grub.cfg", kKernel + "\n"}, {"/boot/efi/EFI/tarun/grub.cfg", kKernel + " lsm=nolt,selinux"}}},
    {"scene boot: missing file", false, {}, {}, sceneBoot, false, "", "", {}},
};

} // namespace

// Builds a new world for each row, makes its call and compares the result, both strings and the
// listed files. The checks here are EXPECTs, so one wrong row does not hide the rows after it, and
// the trace adds the row's name to a failure message.
TEST(GrubConfig, EditCases)
{
    for (const GrubCase &c : kCases) {
        SCOPED_TRACE(c.name);
        resetWorld();
        setUp(c.files, c.links, c.efi);
        // Declared inside the loop so that text from one row cannot satisfy or spoil the next.
        std::string out;
        std::string error;
        EXPECT_EQ(c.run(out, error), c.ok);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(error, c.error);
        for (const auto &e : c.expect) {
            EXPECT_EQ(contentOf(e.first), e.second) << e.first;
        }
    }
}

// Covers both forms of splitString. Empty pieces are kept, also after a final separator, so
// "a,,b," gives "a", "", "b", "". Empty text is the exception and gives no pieces at all, not one
// empty piece.
TEST(GrubConfig, SplitString)
{
    const std::tuple<std::string, std::string, std::vector<std::string>> cases[] = {
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {",", ",", {"", ""}},
        {"a::b::", "::", {"a", "b", ""}},
    };
    for (const auto &c : cases) {
        // A copy, because the call uses up its text: it must be empty afterwards, and it is filled
        // again before the second form is tried.
        std::string text = std::get<0>(c);
        EXPECT_EQ(splitString(text, std::get<1>(c)), std::get<2>(c)) << std::get<0>(c);
        EXPECT_EQ(text, "");
        text = std::get<0>(c);
        // The second form appends to the vector it is given. The entry already there must survive,
        // which is why the expected size is one more than the number of pieces.
        std::vector<std::string> out{"kept"};
        splitString(text, std::get<1>(c), out);
        EXPECT_EQ(out.size(), std::get<2>(c).size() + 1);
    }
}

// getGrubTpmParams adds the TPM words behind the existing parameters, with a space before each and
// in the order of the security line, here velmo_pcr before velmo_chip. Other words such as
// security=box are passed over.
TEST(GrubConfig, TpmWordsAppended)
{
    resetWorld();
    writeFile(kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=\"velmo_pcr=1 security=box velmo_chip=c\"\n"
                       "GRUB_CMDLINE_LINUX_SECURITY=\"velmo_chip=second\"");
    std::string params = "x";
    std::string error;
    ASSERT_TRUE(getGrubTpmParams(params, error));
    EXPECT_EQ(params, "x velmo_pcr=1 velmo_chip=c");

    // The first line holds no words but still wins over the second, so the parameters stay "x" and
    // the call succeeds.
    writeFile(kEtcGrub, "GRUB_CMDLINE_LINUX_SECURITY=\"\"\nGRUB_CMDLINE_LINUX_SECURITY=\"velmo_chip=c\"");
    params = "x";
    ASSERT_TRUE(getGrubTpmParams(params, error));
    EXPECT_EQ(params, "x");  // only the first security line counts
    EXPECT_EQ(error, "");
}

// The second reader takes each word up to the next space or, at the end of
// the line, up to its last two characters (closing quote and line break).
TEST(GrubConfig, CheckGrubTpmReadsTheSecurityLine)
{
    // Unlike getGrubTpmParams, this reader puts velmo_chip before velmo_pcr whatever the order in
    // the line, as the first row shows. The last two rows mark the edge of the match: "velmo_pcr="
    // at the end of the text loses two characters and gives "velmo_pc", while "velmo_pcr" without
    // the equals sign is not found.
    const std::tuple<std::string, std::string> cases[] = {
        {security("velmo_pcr=7 security=box velmo_chip=a") + "\n", " velmo_chip=a velmo_pcr=7"},
        {"#" + security("velmo_chip=z") + "\n" + security("lsm=nolt velmo_pcr=1") + "\nX=1\n",
         " velmo_pcr=1"},
        {security("velmo_chip=ab"), " velmo_chip=a"},  // no line break: one character too many is cut
        {"GRUB_TIMEOUT=5\n", ""},
        {"GRUB_CMDLINE_LINUX_SECURITY=velmo_pcr=", " velmo_pc"},
        {"GRUB_CMDLINE_LINUX_SECURITY=velmo_pcr", ""},
    };
    for (const auto &c : cases) {
        resetWorld();
        writeFile(kEtcGrub, std::get<0>(c));
        std::string params = "x";
        std::string error;
        // Finding no TPM words is a success too: the row with only GRUB_TIMEOUT returns true and
        // leaves "x" as it was.
        EXPECT_TRUE(checkGrubTpm(params, error)) << std::get<0>(c);
        EXPECT_EQ(params, "x" + std::get<1>(c)) << std::get<0>(c);
        EXPECT_EQ(error, "");
    }

    // With the file gone, the caller gets a general message and unchanged parameters, while the
    // system's reason is looked for in the log. The mark is taken before the call so that the
    // search covers what the call writes.
    resetWorld();
    const auto mark = testutil::ownLog();
    std::string params = "x";
    std::string error;
    EXPECT_FALSE(checkGrubTpm(params, error));
    EXPECT_EQ(params, "x");
    EXPECT_EQ(error, "Failed to read grub configuration file");
    EXPECT_NE(mark.since().find("E 10 [VelmoStatusCommon] checkGrubTpm: Failed to open file "
                                            "[/etc/default/grub], err: No such file or directory"),
              std::string::npos);
}

TEST(GrubConfig, FailedWriteIsReportedAndLeavesFilesWhole)
{
    resetWorld();
    // One page of room: the new text cannot be written beside the old one.
    velmo_test::makeDirs("/boot/grub2");
    // With 4 KiB pages this mount holds two. The old text has 47 + 4000 = 4047 bytes and fills
    // one, the pad file takes the other, so no page is left for the new text.
    ASSERT_EQ(mount("velmo-test", "/boot/grub2", "tmpfs", 0, "size=8k"), 0);
    const std::string old = kKernel + "\n" + std::string(4000, '#');
    writeFile("/boot/grub2/grub.cfg", old);
    writeFile("/boot/grub2/pad", std::string(4000, 'p'));
    std::string error;
    EXPECT_FALSE(updateBootGrubFile(kBootMap, error));
    EXPECT_EQ(error, "Failed to write grub file [/boot/grub2/grub.cfg]: No space left on device");
    // The old text must still be there byte for byte: a failed update may not leave a shortened or
    // half-written boot configuration.
    EXPECT_EQ(readFile("/boot/grub2/grub.cfg"), old);
    // A mount left here would make the next resetWorld fail, since rm cannot remove a directory
    // that is a mount point. The checks between mount and umount are EXPECTs, so a failed one
    // still gets this far.
    umount("/boot/grub2");

    // This mount hides the scratch defaults file until the umount at the end. The old text has
    // 4016 bytes and the 51 of the new security line would still fit its page, so the error arises
    // because the old copy is kept while the new one is written.
    ASSERT_EQ(mount("velmo-test", "/etc/default", "tmpfs", 0, "size=8k"), 0);
    const std::string oldGrub = "GRUB_TIMEOUT=5\n" + std::string(4000, '#') + "\n";
    writeFile(kEtcGrub, oldGrub);
    writeFile("/etc/default/pad", std::string(4000, 'p'));
    std::string params = "security=box lsm=nolt";
    EXPECT_FALSE(updateEtcGrubFile(params, kEtcMap, error));
    EXPECT_EQ(error, "Failed to write grub file [/etc/default/grub]: No space left on device");
    EXPECT_EQ(readFile(kEtcGrub), oldGrub);
    // The scene switch must fail in the same way, and it hands out no lsm= word that did not reach
    // the file.
    std::string lsmWord;
    EXPECT_FALSE(updateEtcGrubFileForSceneSwitch(lsmWord));
    EXPECT_EQ(lsmWord, "");
    EXPECT_EQ(readFile(kEtcGrub), oldGrub);
    umount("/etc/default");
}

// resetWorld has emptied /boot, so neither configuration exists here. The function still returns 0
// and overwrites the old path: it chooses by the EFI entry alone and leaves a missing file to
// whoever opens it.
TEST(GrubConfig, BootConfigurationChoice)
{
    resetWorld();
    std::string path = "old";
    EXPECT_EQ(findBootGrubCfg(path), 0);
    EXPECT_EQ(path, "/boot/grub2/grub.cfg");
    writeFile("/sys/firmware/efi", "");  // an entry of any kind counts
    EXPECT_EQ(findBootGrubCfg(path), 0);
    EXPECT_EQ(path, "/boot/efi/EFI/tarun/grub.cfg");
}

// Level 2 is stored as "strict" and level 7 as "custom", both without a line break. The first call
// has to create the file, the second replaces its content.
TEST(GrubConfig, SecurityLevelFile)
{
    resetWorld();
    ASSERT_TRUE(setSecurityLevelToConfFile(2));
    EXPECT_EQ(readFile("/etc/security.conf"), "mode=strict");
    // Narrows the permissions between the two writes to show that rewriting keeps the mode of an
    // existing file. The mask in the last check drops the file type bits from st_mode.
    chmod("/etc/security.conf", 0600);
    ASSERT_TRUE(setSecurityLevelToConfFile(7));
    EXPECT_EQ(readFile("/etc/security.conf"), "mode=custom");
    struct stat st;
    ASSERT_EQ(stat("/etc/security.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The generator is run through a recording stand-in for pkexec; a path under
// /boot with shell characters stays one argument.
TEST(GrubConfig, MkconfigRunsGeneratorPerFile)
{
    resetWorld();
    // The slashes inside the command text split it into nested directories, the last one named
    // "pwned)". If a shell ever expanded this path, touch would create /tmp/pwned, which is
    // checked for further down.
    const std::string odd = "/boot/we ird'$(touch /tmp/pwned)";
    setUp({{kEtcGrub, "GRUB_TIMEOUT=5\n" + security("old") + "\n"},
           {"/boot/grub2/grub.cfg", kKernel},
           {odd + "/grub.cfg", kKernel}},
          {}, false);
    velmo_test::makeDirs("/tmp/stub");
    // Writes one line per run with a bar after each argument, so a path broken at its blank would
    // show up as an extra bar. The exit status comes from the rc file, or is 0 while that file
    // does not exist.
    writeFile("/tmp/stub/pkexec", "#!/bin/sh\nprintf '%s|' \"$@\" >> /tmp/stub/calls\necho >> /tmp/stub/calls\n"
                                 "exit $(cat /tmp/stub/rc 2>/dev/null || echo 0)\n");
    chmod("/tmp/stub/pkexec", 0755);
    const std::string oldPath = getenv("PATH");
    // The stub directory goes in front so that its pkexec is found first, while the tools the stub
    // itself needs, such as cat, are still found behind it.
    setenv("PATH", ("/tmp/stub:" + oldPath).c_str(), 1);

    std::string params = "security=box";
    std::string error;
    EXPECT_TRUE(updateGrubByMkconfig(params, error));
    // The parameters come back wrapped in double quotes, the form in which they stand in the file.
    // The old security line is replaced, and here the final line break stays, unlike with
    // updateEtcGrubFile.
    EXPECT_EQ(params, "\"security=box\"");
    EXPECT_EQ(readFile(kEtcGrub), "GRUB_TIMEOUT=5\n" + security("security=box") + "\n");
    std::vector<std::string> calls;
    std::string text = readFile("/tmp/stub/calls");
    for (const std::string &line : splitString(text, "\n")) {
        // The record ends with a line break, so splitting it leaves an empty last piece that is
        // not a call.
        if (!line.empty()) {
            calls.push_back(line);
        }
    }
    // The order in which a directory walk meets the two files is not fixed, so the calls are
    // sorted before they are compared.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"grub2-mkconfig|-o|/boot/grub2/grub.cfg|",
                                               "grub2-mkconfig|-o|" + odd + "/grub.cfg|"}));
    EXPECT_FALSE(velmo_test::exists("/tmp/pwned"));

    // From now on the stub exits with 1, which must make the whole update fail with the
    // generator's error text.
    writeFile("/tmp/stub/rc", "1");
    params = "security=";
    EXPECT_FALSE(updateGrubByMkconfig(params, error));
    EXPECT_EQ(error, "run grub2-mkconfig command error");
    // The environment belongs to the whole process, so later tests would otherwise still run the
    // stub.
    setenv("PATH", oldPath.c_str(), 1);
}
