// The older interface's device and network records, over the current device
// and network functions. Suites by how they run:
//   OldDevConvert.*     in-process, nothing else needed
//   OldDevNetWorld.*    root in the test world, daemon running
//   UnprivilegedSeed.*  root, before Unprivileged.* in the same world
//   Unprivileged.*      uid 65534 (setpriv), daemon running
//   NoDaemon.*          root, bus without the daemon
// The library's objects are linked with calloc and realloc that a test can
// make fail (calloc_switch.c).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <velmo/velmo_utils.h>
#include <velmo/deprecated/velmo_devctl.h>
#include <velmo/deprecated/velmo_netctl.h>

extern "C" {
#include "deprecated/velmo/velmo_devctl_trans.h"
// Switches for the replaced allocators, shared with this test through C linkage. The realloc
// switch is set to 1 before a call and is expected to be back at 0 once the failure has been
// delivered.
extern int velmo_test_fail_calloc;
extern int velmo_test_fail_realloc;
}

#include "SceneStandin.h"
#include "net_fixture_package.h"
#include "calloc_sweep.h"
#include "libutils_test_support.h"
#include "WorldFiles.h"

namespace {

// Start of the whole expected log line; the tests append the rest, such as "device type 4", and
// compare for equality.
const char kDevTag[] = "E 20 [deprecated_dev] trans_type_v2_to_v1: failed to convert from invalid scene devctl ";

// ---- conversion -------------------------------------------------------------

struct Row {
    // 1 stands for interface types, 2 for device types and 3 for USB types, as the expected
    // messages name them.
    int kind;
    const char *pairs; // "current->older ..." as the table of the older numbering gives them
};

// The older numbering, row by row.
const Row kRows[] = {
    { 1, "1->2 2->3 3->13 4->14 5->4 6->19 7->20" },
    { 2, "1->9 2->21 3->22 5->24 6->29 7->25 9->28 10->8 11->7 12->6 13->30 14->31 15->5 16->42 17->43" },
    { 3, "0->0 1->7 2->8 3->9 4->10 5->11 6->12 7->3 8->1 9->13 10->14 11->15 12->16 13->4 14->5 15->17 "
         "16->18 17->19 18->20 19->21 20->2" },
};

// Converts every pair of the table without a log line, then checks that values outside it give -1
// and exactly one message.
TEST(OldDevConvert, EveryRowAndItsMessages)
{
    LogCapture log;
    for (const Row &row : kRows) {
        std::istringstream in(row.pairs);
        // Pairs are split at white space, so the first string of row 3 must keep its trailing
        // space; without it "15->17" and "16->18" would run together.
        for (std::string pair; in >> pair;) {
            // For "13->4" the arrow is at index 2, which gives 13 before it and 4 from index 4 on.
            const size_t arrow = pair.find("->");
            const int from = std::stoi(pair.substr(0, arrow)), to = std::stoi(pair.substr(arrow + 2));
            EXPECT_EQ(trans_type_v2_to_v1(row.kind, from), to) << row.kind << ": " << pair;
        }
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    struct Bad {
        int kind, type;
        std::string message;
    };
    // Covers both ends of each row and the gaps in row 2 (4, 8 and 18). Row 3 begins at 0, so its
    // lower bad value is -1. For an unknown kind the message names the kind and not the type: kind
    // 4 with type 1 logs "type 4".
    const Bad bad[] = {
        { 1, 0, "interface type 0" },
        { 1, 8, "interface type 8" },
        { 1, -1, "interface type -1" },
        { 2, 0, "device type 0" },
        { 2, 4, "device type 4" },
        { 2, 8, "device type 8" },
        { 2, 18, "device type 18" },
        { 2, -5, "device type -5" },
        { 3, 21, "usb type 21" },
        { 3, -1, "usb type -1" },
        { 3, INT_MIN, "usb type " + std::to_string(INT_MIN) },
        { 0, 1, "type 0" },
        { 4, 1, "type 4" },
        { -1, 3, "type -1" },
    };
    for (const Bad &b : bad) {
        // Emptied for each case, so that the comparison sees the line of this conversion alone.
        log.clear();
        EXPECT_EQ(trans_type_v2_to_v1(b.kind, b.type), -1) << b.kind << "/" << b.type;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ kDevTag + b.message }) << b.kind << "/" << b.type;
    }
}

// ---- the test world ---------------------------------------------------------

const char kNetDir[] = "/etc/velmo/netctl";
const char kFileStore[] = "/etc/velmo/netctl/netctl.xml";
const char kPkgStore[] = "/etc/velmo/netctl/netctl_pkg.xml";
using net_fixture::kDesktop;
using net_fixture::kIcon;
using net_fixture::kPkg;
// Put into count before a call to tell "left as it was" from "set to 0". No expected record count
// here equals it.
const int kUntouched = 77;

// Every device type and product/vendor policy removed.
void clearDevPolicies()
{
    velmo_dev_type_policy *types = nullptr;
    const int n = velmo_dev_get_all_type_policy(&types);
    // An empty list or a failed query leaves nothing to remove. Otherwise the removal must report
    // as many entries as were read.
    if (n > 0)
        EXPECT_EQ(velmo_dev_del_policy_multi_by_dev_type(types, n), n);
    free(types);
    velmo_dev_pvid_policy *pvids = nullptr;
    const int m = velmo_dev_get_all_pvid_policy(&pvids);
    if (m > 0)
        EXPECT_EQ(velmo_dev_del_policy_multi_by_pvid(pvids, m), m);
    free(pvids);
}

// Builds a policy with the vendor id and permission that these tests share. snprintf cuts a serial
// or name that is longer than its field and always terminates it.
velmo_dev_pvid_policy pvid(int usbType, unsigned pid, const char *serial, const std::string &name)
{
    velmo_dev_pvid_policy p;
    memset(&p, 0, sizeof(p));
    p.usb_type = usbType;
    p.pid = pid;
    p.vid = 0x781;
    p.perm = 2;
    snprintf(p.serial, sizeof(p.serial), "%s", serial);
    snprintf(p.name, sizeof(p.name), "%s", name.c_str());
    return p;
}

// The older record expected of a type policy or of a product/vendor policy.
velmo_devctl_record typeRecord(int type, int usbType, int perm)
{
    velmo_devctl_record r;
    // Clears padding as well as fields, since the records are later compared as raw bytes.
    memset(&r, 0, sizeof(r));
    r.type = type;
    r.usb_type = usbType;
    r.perm = perm;
    return r;
}

// Leaves type at 0, as the older readers do for product/vendor policies. usbType and pvidUsbType
// are passed in because the readers differ in the first and the second is a converted number.
velmo_devctl_record pvidRecord(const velmo_dev_pvid_policy &p, int usbType, int pvidUsbType, size_t nameChars)
{
    velmo_devctl_record r;
    memset(&r, 0, sizeof(r));
    r.usb_type = usbType;
    r.pid = p.pid;
    r.vid = p.vid;
    r.perm = p.perm;
    strcpy(r.serial, p.serial);
    r.pvid_usb_type = pvidUsbType;
    // A 200-character name with nameChars 127 copies 127 characters. The terminator and the rest
    // of the field are the zeros from the memset.
    memcpy(r.name, p.name, std::min(strlen(p.name), nameChars));
    return r;
}

std::string bytesOf(const void *p, size_t n)
{
    return std::string(static_cast<const char *>(p), n);
}

// Compares every byte, so a field the macro's user never named is covered too. Both arguments must
// be objects whose address can be taken. The missing semicolon lets callers stream a message after
// it.
#define EXPECT_SAME_RECORD(got, want) \
    EXPECT_EQ(bytesOf(&(got), sizeof(got)), bytesOf(&(want), sizeof(want)))

// The current type policies in the daemon's order, with the older record
// each reader is expected to make of it (by kind and type).
struct TypeCase {
    // Holds the kind, the type within that kind and the permission, in this order.
    velmo_dev_type_policy policy;
    // The records expected from velmo_devctl_read_all_dev_data and from
    // velmo_devctl_read_not_special_data.
    velmo_devctl_record allDev, notSpecial;
};

// The first row is USB type 13, older number 4: one reader gives type 4, the other type 1 with
// usb_type 4. The third is interface type 5, which becomes 4 for both. The last is device type 4,
// which has no older number, so type is -1 while the permission 6 is kept.
const std::vector<TypeCase> kTypeCases = {
    { { 3, 13, 2 }, typeRecord(4, 0, 2), typeRecord(1, 4, 2) },
    { { 3, 8, 1 }, typeRecord(1, 0, 1), typeRecord(1, 1, 1) },
    { { 1, 5, 1 }, typeRecord(4, 0, 1), typeRecord(4, 0, 1) },
    { { 2, 4, 6 }, typeRecord(-1, 0, 6), typeRecord(-1, 0, 6) },
};

// The record of `which` reader expected for the type policy at index i of
// the daemon's list.
std::vector<velmo_devctl_record> expectedTypeRecords(bool allDev)
{
    velmo_dev_type_policy *types = nullptr;
    // The current getter supplies the order, so the expectation does not depend on how the daemon
    // sorts its policies. The getter must work at this point: call this before making the type
    // query fail.
    const int n = velmo_dev_get_all_type_policy(&types);
    std::vector<velmo_devctl_record> out;
    for (int i = 0; i < n; ++i) {
        for (const TypeCase &c : kTypeCases) {
            if (c.policy.devctl_type == types[i].devctl_type && c.policy.sub_type == types[i].sub_type)
                out.push_back(allDev ? c.allDev : c.notSpecial);
        }
    }
    free(types);
    // Catches a policy that was not stored, one that matches no case, and a failed query, which
    // leaves the vector empty.
    EXPECT_EQ(out.size(), kTypeCases.size());
    return out;
}

// Starts each test without device policies, network policy files or injected faults, and with a
// scratch directory of its own. Device tests call addDevPolicies themselves, so that the empty
// state can be tested as well.
class OldDevNetWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        net_fixture::install(NET_FIXTURE_SPEC, "/tmp/velmo-oldnet-rpm");
    }
    void SetUp() override
    {
        // Must come first: clearDevPolicies queries the daemon, and a leftover fault would keep it
        // from seeing the policies.
        scene_standin::clearFaults();
        clearDevPolicies();
        // The daemon never creates the directory of its policy files.
        mkdir("/etc/velmo", 0755);
        mkdir(kNetDir, 0755);
        unlink(kFileStore);
        unlink(kPkgStore);
        dir = "/tmp/velmo-oldnet-" + std::to_string(++round);
        mkdir(dir.c_str(), 0755);
    }
    // Also done here, so that no fault outlives the last test of the suite.
    void TearDown() override { scene_standin::clearFaults(); }

    // Stores the policies of kTypeCases and two product/vendor policies. The latter are kept in
    // pvids, from which expectedPvidRecords builds its answer, so this has to run first.
    void addDevPolicies()
    {
        std::vector<velmo_dev_type_policy> types;
        for (const TypeCase &c : kTypeCases)
            types.push_back(c.policy);
        ASSERT_EQ(velmo_dev_add_policy_multi_by_dev_type(types.data(), types.size()), (int)types.size());
        // USB type 8 has the older number 1, and its 200-character name is longer than the older
        // record takes. USB type 21 lies outside the table and must become -1.
        pvids = { pvid(8, 0x5567, "SER8", std::string(200, 'n')), pvid(21, 0x1000, "SER21", "plain") };
        ASSERT_EQ(velmo_dev_add_policy_multi_by_pvid(pvids.data(), pvids.size()), 2);
    }
    // Expected pvid records in the daemon's order; `allDev` keeps usb_type.
    std::vector<velmo_devctl_record> expectedPvidRecords(bool allDev)
    {
        velmo_dev_pvid_policy *got = nullptr;
        const int m = velmo_dev_get_all_pvid_policy(&got);
        std::vector<velmo_devctl_record> out;
        for (int i = 0; i < m; ++i) {
            for (const velmo_dev_pvid_policy &p : pvids) {
                // The product id is enough to match them, as 0x5567 and 0x1000 differ. usb_type
                // stays 8 or 21 for the reader of all records and is 0 for the other one.
                if (p.pid == got[i].pid)
                    out.push_back(pvidRecord(p, allDev ? p.usb_type : 0, p.usb_type == 8 ? 1 : -1, 127));
            }
        }
        free(got);
        EXPECT_EQ(out.size(), pvids.size());
        return out;
    }
    std::string prog(const char *name) const { return dir + "/" + name; }

    // Static so that the number goes on across tests, each of which has a new fixture object.
    static int round;
    std::string dir;
    std::vector<velmo_dev_pvid_policy> pvids;
};

int OldDevNetWorld::round = 0;

void expectRecords(const velmo_devctl_record *got, int count, const std::vector<velmo_devctl_record> &want)
{
    ASSERT_NE(got, nullptr);
    // Stops before the loop when the counts differ, so neither array is read past its end.
    ASSERT_EQ(count, (int)want.size());
    for (int i = 0; i < count; ++i)
        EXPECT_SAME_RECORD(got[i], want[i]) << "record " << i;
}

} // namespace

// Checks all three device readers on a filled store: the order of the records, the converted
// numbers, the cut name and the messages.
TEST_F(OldDevNetWorld, DeviceReadersConvertCopyAndCut)
{
    addDevPolicies();
    LogCapture log;

    int count = kUntouched;
    velmo_devctl_record *all = velmo_devctl_read_all_dev_data(&count);
    // The combined reader gives the type records first and the product/vendor records after them.
    std::vector<velmo_devctl_record> want = expectedTypeRecords(true);
    for (const velmo_devctl_record &r : expectedPvidRecords(true))
        want.push_back(r);
    expectRecords(all, count, want);
    free(all);
    // The device type 4 and the USB type 21 of the product/vendor policy.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{ std::string(kDevTag) + "device type 4",
                                                       std::string(kDevTag) + "usb type 21" }));

    count = kUntouched;
    velmo_devctl_record *types = velmo_devctl_read_not_special_data(&count);
    expectRecords(types, count, expectedTypeRecords(false));
    free(types);

    count = kUntouched;
    velmo_devctl_record *special = velmo_devctl_read_special_xmldata(&count);
    expectRecords(special, count, expectedPvidRecords(false));
    free(special);

    // Without a place for the count, the readers return null even though policies are stored.
    EXPECT_EQ(velmo_devctl_read_all_dev_data(nullptr), nullptr);
    EXPECT_EQ(velmo_devctl_read_not_special_data(nullptr), nullptr);
    EXPECT_EQ(velmo_devctl_read_special_xmldata(nullptr), nullptr);
}

TEST_F(OldDevNetWorld, DeviceReadersWithoutPoliciesOrWithAFailingQuery)
{
    // Nothing stored: no product/vendor records (count as it was), an empty
    // block of type records (count 0).
    int count = kUntouched;
    EXPECT_EQ(velmo_devctl_read_special_xmldata(&count), nullptr);
    EXPECT_EQ(count, kUntouched);
    // Unlike the reader above, this one returns a block even for no records, which the caller
    // still has to free.
    velmo_devctl_record *none = velmo_devctl_read_not_special_data(&count);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(count, 0);
    free(none);
    count = kUntouched;
    none = velmo_devctl_read_all_dev_data(&count);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(count, 0);
    free(none);

    addDevPolicies();
    // Taken before any fault is set, while the daemon still answers in full.
    const std::vector<velmo_devctl_record> typeOnly = expectedTypeRecords(true);
    // The product/vendor query fails: the type records alone.
    scene_standin::setFault("velmo_scene_plugin_devctl_get_all_pvid", "outer -5");
    count = kUntouched;
    velmo_devctl_record *all = velmo_devctl_read_all_dev_data(&count);
    expectRecords(all, count, typeOnly);
    free(all);
    count = kUntouched;
    EXPECT_EQ(velmo_devctl_read_special_xmldata(&count), nullptr);
    EXPECT_EQ(count, kUntouched);

    // The type query fails: nothing from either type reader.
    scene_standin::setFault("velmo_scene_plugin_devctl_get_all_type", "outer -5");
    count = kUntouched;
    // count is not reset between these two calls, so the check below covers both.
    EXPECT_EQ(velmo_devctl_read_all_dev_data(&count), nullptr);
    EXPECT_EQ(velmo_devctl_read_not_special_data(&count), nullptr);
    EXPECT_EQ(count, kUntouched);
}

// Each allocation of a reader fails in turn (the current getters' included):
// the reader answers as its failure rule says, or with every record; the
// LeakSanitizer build sees that nothing leaks.
TEST_F(OldDevNetWorld, DeviceReadersUnderAllocationFailures)
{
    addDevPolicies();
    std::vector<velmo_devctl_record> full = expectedTypeRecords(true);
    // Copied before the product/vendor records are appended: this is what the combined reader
    // returns when only its second query fails.
    const std::vector<velmo_devctl_record> typeOnly = full;
    for (const velmo_devctl_record &r : expectedPvidRecords(true))
        full.push_back(r);

    struct Reader {
        const char *name;
        // Returns void * so that one sweep can drive readers of different record types.
        std::function<void *(int *)> read;
        std::vector<velmo_devctl_record> full, partial; // partial: what a failed second query leaves
    };
    const Reader readers[] = {
        { "all", velmo_devctl_read_all_dev_data, full, typeOnly },
        { "not special", velmo_devctl_read_not_special_data, expectedTypeRecords(false), {} },
        { "special", velmo_devctl_read_special_xmldata, expectedPvidRecords(false), {} },
    };
    for (const Reader &r : readers) {
        // Three outcomes are allowed: every record when nothing failed, null with count untouched,
        // or the partial set. For the last two readers the partial set is empty, so a block
        // returned despite a failure must come with count 0.
        sweepCallocFailures(r.name, r.read, [&](void *result, int count, bool failed) {
            const auto *got = static_cast<velmo_devctl_record *>(result);
            if (!failed)
                expectRecords(got, count, r.full);
            else if (got == nullptr)
                EXPECT_EQ(count, kUntouched);
            else
                expectRecords(got, count, r.partial);
        }, kUntouched);
    }

    // The enlarge for the product/vendor records fails: the type records
    // stay, with their count.
    int count = kUntouched;
    velmo_test_fail_realloc = 1;
    velmo_devctl_record *all = velmo_devctl_read_all_dev_data(&count);
    // Shows that the reader did reach the enlarging call; otherwise the test would pass without
    // trying the failure.
    EXPECT_EQ(velmo_test_fail_realloc, 0);
    // Reset in case the switch was not used up, so that a later realloc does not fail by surprise.
    velmo_test_fail_realloc = 0;
    expectRecords(all, count, typeOnly);
    free(all);
}

namespace {

// A velmo_netctl as old callers see it: bytes at fixed offsets.
std::string netctlBytes(const std::string &path, int type, const std::string &ico, int serverType)
{
    // The offsets are written out instead of taken from the struct, so a moved or resized field
    // shows up as a difference. The last field is four bytes at 8520, which gives the total of
    // 8524.
    std::string b(8524, '\0');
    // Replaces as many bytes as it inserts, so the length and the later offsets stay the same.
    b.replace(0, path.size(), path);
    memcpy(&b[4164], &type, 4);
    b.replace(4424, ico.size(), ico);
    memcpy(&b[8520], &serverType, 4);
    return b;
}

// Builds the expected package record: name at 0, type at 4096, icon at 4100, desktop file at 8196
// and server type at 12292, 12296 bytes in all. Unused bytes are zero.
std::string netPkgBytes(const std::string &pkg, int type, const std::string &ico, const std::string &desktop,
                        int serverType)
{
    std::string b(12296, '\0');
    b.replace(0, pkg.size(), pkg);
    memcpy(&b[4096], &type, 4);
    b.replace(4100, ico.size(), ico);
    b.replace(8196, desktop.size(), desktop);
    memcpy(&b[12292], &serverType, 4);
    return b;
}

// Gives the program policies in the daemon's file an icon (the daemon itself
// stores program policies without one).
void setProgramIcons(const std::string &icon)
{
    // The policies must be stored already, since only existing entries are edited. Both spellings
    // of an empty element are handled.
    std::string xml = velmo_test::readFile(kFileStore);
    for (const std::string empty : { "<ico/>", "<ico></ico>" }) {
        // Ends because the inserted text no longer matches. The icon must therefore not be empty:
        // "<ico></ico>" would be replaced by itself for ever.
        for (size_t at; (at = xml.find(empty)) != std::string::npos;)
            xml.replace(at, empty.size(), "<ico>" + icon + "</ico>");
    }
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before the next query.
    std::ofstream(kFileStore, std::ios::trunc) << xml;
}

} // namespace

// Checks how results are narrowed: 0 and 1 pass through, the current update's 2 for "no policy"
// becomes 0, and errors become -1.
TEST_F(OldDevNetWorld, NetworkChangesGiveTheOlderResults)
{
    const std::string a = prog("a"), b = prog("b");
    EXPECT_EQ(velmo_netctl_add(0, a.c_str(), 2), 0);
    EXPECT_EQ(velmo_netctl_add(0, a.c_str(), 2), 1);
    EXPECT_EQ(velmo_netctl_add(0, b.c_str(), 4), -1); // the daemon's -801
    EXPECT_EQ(velmo_netctl_add(0, "relative", 2), -1);
    EXPECT_EQ(velmo_netctl_add(0, nullptr, 2), -1);
    EXPECT_EQ(velmo_netctl_update(0, a.c_str(), 3), 0);
    EXPECT_EQ(velmo_netctl_update(0, b.c_str(), 2), 0); // no policy: the daemon's 2
    EXPECT_EQ(velmo_netctl_update(0, a.c_str(), 4), -1);
    EXPECT_EQ(velmo_netctl_update(0, nullptr, 1), -1);
    velmo_netctl *node = velmo_netctl_read_node_with_uid(0, a.c_str());
    ASSERT_NE(node, nullptr);
    // Still 3, so the refused update to 4 changed nothing.
    EXPECT_EQ(node->type, 3);
    free(node);
    // The update that answered 0 for b did not create a policy.
    EXPECT_EQ(velmo_netctl_read_node_with_uid(0, b.c_str()), nullptr);

    EXPECT_EQ(velmo_netctl_pkg_add(0, kPkg, 2), 0);
    EXPECT_EQ(velmo_netctl_pkg_add(0, kPkg, 2), 1);
    EXPECT_EQ(velmo_netctl_pkg_add(0, "", 2), -1);
    EXPECT_EQ(velmo_netctl_pkg_add(0, nullptr, 2), -1);
    EXPECT_EQ(velmo_netctl_pkg_update(0, kPkg, 1), 0);
    EXPECT_EQ(velmo_netctl_pkg_update(0, "velmo-old-no-policy", 2), 0);
    EXPECT_EQ(velmo_netctl_pkg_update(0, kPkg, 0), -1);
    EXPECT_EQ(velmo_netctl_pkg_update(0, nullptr, 1), -1);
    velmo_net_pkg *pkg = velmo_netctl_pkg_read_node_with_uid(0, kPkg);
    ASSERT_NE(pkg, nullptr);
    // The refused update to 0 left the type at 1.
    EXPECT_EQ(pkg->type, 1);
    free(pkg);
}

TEST_F(OldDevNetWorld, ProgramRecordsByteForByte)
{
    int count = kUntouched;
    EXPECT_EQ(velmo_netctl_read_all_data_with_uid(0, &count), nullptr);
    // This reader sets count to 0 when there is nothing, whereas the package reader leaves it
    // alone.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(velmo_netctl_read_all_data_with_uid(0, nullptr), nullptr);

    const std::string a = prog("a"), b = prog("b");
    ASSERT_EQ(velmo_netctl_add(0, a.c_str(), 2), 0);
    ASSERT_EQ(velmo_netctl_add(0, b.c_str(), 3), 0);
    // Longer than the 256 bytes that the list reader keeps, so the two readers must give different
    // records.
    const std::string icon(300, 'i');
    setProgramIcons(icon);

    // One program: the icon whole.
    velmo_netctl *node = velmo_netctl_read_node_with_uid(0, a.c_str());
    ASSERT_NE(node, nullptr);
    // All 300 icon bytes are expected, from offset 4424 up to 4724.
    EXPECT_EQ(bytesOf(node, sizeof(*node)), netctlBytes(a, 2, icon, 2));
    free(node);
    EXPECT_EQ(velmo_netctl_read_node_with_uid(0, prog("none").c_str()), nullptr);
    EXPECT_EQ(velmo_netctl_read_node_with_uid(0, nullptr), nullptr);

    // Every program: the first 256 bytes of each icon.
    count = kUntouched;
    velmo_netctl *all = velmo_netctl_read_all_data_with_uid(0, &count);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(count, 2);
    // The order of the list is not assumed; the path decides which record is which.
    const bool aFirst = a == all[0].path;
    // The last 44 of the 300 icon characters are gone, and the bytes after the cut must be zero.
    EXPECT_EQ(bytesOf(&all[aFirst ? 0 : 1], sizeof(*all)), netctlBytes(a, 2, icon.substr(0, 256), 2));
    EXPECT_EQ(bytesOf(&all[aFirst ? 1 : 0], sizeof(*all)), netctlBytes(b, 3, icon.substr(0, 256), 2));
    free(all);
}

TEST_F(OldDevNetWorld, PackageRecordsByteForByte)
{
    // No package policy file, then an empty one: count stays as it was.
    int count = kUntouched;
    EXPECT_EQ(velmo_netctl_pkg_read_all_data_with_uid(0, &count), nullptr);
    EXPECT_EQ(count, kUntouched);
    ASSERT_EQ(velmo_netctl_pkg_add(0, kPkg, 2), 0);
    // Removed through the current function, as the older calls used here only add, update and
    // read.
    ASSERT_EQ(velmo_net_del_policy_by_pkg(0, kPkg), 0);
    EXPECT_EQ(velmo_netctl_pkg_read_all_data_with_uid(0, &count), nullptr);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(velmo_netctl_pkg_read_all_data_with_uid(0, nullptr), nullptr);

    // A name longer than the field is cut to 4095 characters (the daemon
    // takes package names of up to 4,096 bytes).
    const std::string longName(4096, 'p');
    ASSERT_EQ(velmo_netctl_pkg_add(0, kPkg, 2), 0);
    ASSERT_EQ(velmo_netctl_pkg_add(0, longName.c_str(), 3), 0);
    const std::string fixture = netPkgBytes(kPkg, 2, kIcon, kDesktop, 2);
    // With 4095 characters kept, byte 4095 stays zero and ends the name just before the type at
    // 4096. No installed package has this name, so icon and desktop file are empty.
    const std::string cut = netPkgBytes(longName.substr(0, 4095), 3, "", "", 2);

    velmo_net_pkg *one = velmo_netctl_pkg_read_node_with_uid(0, kPkg);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(bytesOf(one, sizeof(*one)), fixture);
    free(one);
    // The lookup takes the full name, although the record returned holds the cut one.
    one = velmo_netctl_pkg_read_node_with_uid(0, longName.c_str());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(bytesOf(one, sizeof(*one)), cut);
    free(one);
    EXPECT_EQ(velmo_netctl_pkg_read_node_with_uid(0, "velmo-old-no-policy"), nullptr);

    velmo_net_pkg *all = velmo_netctl_pkg_read_all_data_with_uid(0, &count);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(count, 2);
    const bool fixtureFirst = std::string(kPkg) == all[0].pkg;
    EXPECT_EQ(bytesOf(&all[fixtureFirst ? 0 : 1], sizeof(*all)), fixture);
    EXPECT_EQ(bytesOf(&all[fixtureFirst ? 1 : 0], sizeof(*all)), cut);
    free(all);
}

// Each allocation of a network reader fails in turn: NULL with the count
// that reader gives for "none", the message of the record kind when the
// record itself could not be had, and nothing leaks.
TEST_F(OldDevNetWorld, NetworkReadersUnderAllocationFailures)
{
    const std::string a = prog("a");
    ASSERT_EQ(velmo_netctl_add(0, a.c_str(), 2), 0);
    ASSERT_EQ(velmo_netctl_pkg_add(0, kPkg, 2), 0);

    struct Reader {
        const char *name;
        std::function<void *(int *)> read;
        int countOnFailure; // kUntouched: left as it was
        // Compared word for word, so it has to keep the library's own spelling.
        const char *message;
        // The single-record readers have no count to set, so kUntouched is expected from them even
        // on success.
        int countOnSuccess;
    };
    const Reader readers[] = {
        { "programs", [](int *n) -> void * { return velmo_netctl_read_all_data_with_uid(0, n); }, 0,
          "E 20 [deprecated_net] velmo_netctl_read_all_data_with_uid: faile to calloc velmo_netctl", 1 },
        { "program", [&](int *) -> void * { return velmo_netctl_read_node_with_uid(0, a.c_str()); }, kUntouched,
          "E 20 [deprecated_net] velmo_netctl_read_node_with_uid: faile to calloc velmo_netctl", kUntouched },
        { "packages", [](int *n) -> void * { return velmo_netctl_pkg_read_all_data_with_uid(0, n); }, kUntouched,
          "E 20 [deprecated_net] velmo_netctl_pkg_read_all_data_with_uid: faile to calloc velmo_net_pkg", 1 },
        { "package", [](int *) -> void * { return velmo_netctl_pkg_read_node_with_uid(0, kPkg); }, kUntouched,
          "E 20 [deprecated_net] velmo_netctl_pkg_read_node_with_uid: faile to calloc velmo_net_pkg", kUntouched },
    };
    for (const Reader &r : readers) {
        LogCapture log;
        // Several allocations fail in turn, but only the one for the record itself logs this
        // message. It has to turn up at least once in the sweep.
        bool ownFailureSeen = false;
        sweepCallocFailures(r.name, r.read, [&](void *got, int count, bool failed) {
            EXPECT_EQ(got == nullptr, failed);
            EXPECT_EQ(count, failed ? r.countOnFailure : r.countOnSuccess);
            const std::vector<std::string> lines = log.lines();
            // Only the last line is compared, because a failing round may log other lines before
            // it.
            ownFailureSeen = ownFailureSeen || (!lines.empty() && lines.back() == r.message);
            log.clear();
        }, kUntouched);
        EXPECT_TRUE(ownFailureSeen) << r.name;
    }
    // Nothing was lost on the way.
    velmo_netctl *node = velmo_netctl_read_node_with_uid(0, a.c_str());
    ASSERT_NE(node, nullptr);
    // The failed reads have not changed the stored policy.
    EXPECT_EQ(node->type, 2);
    free(node);
}

// ---- failure mapping --------------------------------------------------------

namespace {

// Shared by the seeding test and the unprivileged one, which run as different users; both must
// name the same program and package.
const char kSeedProg[] = "/tmp/velmo-oldnet-seed/prog";
const char kSeedPkg[] = "velmo-oldnet-seed-pkg";

} // namespace

// Root, before Unprivileged.* runs in the same world: one program and one
// package with a policy.
TEST(UnprivilegedSeed, ProgramAndPackage)
{
    // The seed does not use the fixture, so it has to make the policy directory itself.
    mkdir("/etc/velmo", 0755);
    mkdir(kNetDir, 0755);
    // Expects 0 and not 1, so the world must not have this policy yet.
    ASSERT_EQ(velmo_netctl_add(0, kSeedProg, 2), 0);
    ASSERT_EQ(velmo_netctl_pkg_add(0, kSeedPkg, 2), 0);
}

TEST(Unprivileged, EveryChangingOldNameIsRefusedAndNothingChanges)
{
    // Root is allowed to make these changes, so the refusals could not be seen.
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as an unprivileged user";
    const char newProg[] = "/tmp/velmo-oldnet-seed/other";
    // Tries listed and new names. Adding a listed one would give 1 to root, so -1 shows that the
    // refusal comes through there too.
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        { "add listed", [] { return velmo_netctl_add(0, kSeedProg, 3); } },
        { "add new", [&] { return velmo_netctl_add(0, newProg, 2); } },
        { "update", [] { return velmo_netctl_update(0, kSeedProg, 3); } },
        { "pkg add listed", [] { return velmo_netctl_pkg_add(0, kSeedPkg, 3); } },
        { "pkg add new", [] { return velmo_netctl_pkg_add(0, "velmo-oldnet-other", 2); } },
        { "pkg update", [] { return velmo_netctl_pkg_update(0, kSeedPkg, 3); } },
    };
    for (const auto &c : calls)
        EXPECT_EQ(c.second(), -1) << c.first;

    int count = kUntouched;
    velmo_netctl *programs = velmo_netctl_read_all_data_with_uid(0, &count);
    ASSERT_NE(programs, nullptr);
    // One record means that no new program was stored, and type 2 below means that the attempts
    // with 3 had no effect. This relies on the seed being the only policy in the world.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(programs[0].path, kSeedProg);
    EXPECT_EQ(programs[0].type, 2);
    free(programs);
    count = kUntouched;
    velmo_net_pkg *pkgs = velmo_netctl_pkg_read_all_data_with_uid(0, &count);
    ASSERT_NE(pkgs, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(pkgs[0].pkg, kSeedPkg);
    EXPECT_EQ(pkgs[0].type, 2);
    free(pkgs);
}

// The bus without the daemon: every reader NULL (with its count rule), every
// change -1.
TEST(NoDaemon, ReadersNullAndChangesFail)
{
    // Set once for the next four readers, all of which must leave it alone.
    int count = kUntouched;
    EXPECT_EQ(velmo_devctl_read_all_dev_data(&count), nullptr);
    EXPECT_EQ(velmo_devctl_read_not_special_data(&count), nullptr);
    EXPECT_EQ(velmo_devctl_read_special_xmldata(&count), nullptr);
    EXPECT_EQ(velmo_netctl_pkg_read_all_data_with_uid(0, &count), nullptr);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(velmo_netctl_read_all_data_with_uid(0, &count), nullptr);
    // The program list is the exception: it reports 0 here too, as it does for an empty store.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(velmo_netctl_read_node_with_uid(0, "/usr/bin/true"), nullptr);
    EXPECT_EQ(velmo_netctl_pkg_read_node_with_uid(0, "bash"), nullptr);
    EXPECT_EQ(velmo_netctl_add(0, "/usr/bin/true", 2), -1);
    EXPECT_EQ(velmo_netctl_update(0, "/usr/bin/true", 2), -1);
    EXPECT_EQ(velmo_netctl_pkg_add(0, "bash", 2), -1);
    EXPECT_EQ(velmo_netctl_pkg_update(0, "bash", 2), -1);
}
