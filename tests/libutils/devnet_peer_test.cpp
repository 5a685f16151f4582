// The device and network functions against the recording bus peer standing
// in for the daemon (the world runs it with the daemon stopped): what each
// export sends, how it reads each kind of reply, and its argument refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <velmo/velmo_utils.h>

extern "C" int velmo_test_fail_calloc;

#include "daemon_peer.h"
#include "libutils_test_support.h"

using velmo_test::PeerCall;
using velmo_test::TestPeer;

namespace {

const char *const kTwo[] = { "/a", "/b" };
const char *const kBadText[] = { "/a", "\xff" };

const velmo_dev_type_policy kTypes[] = { { 3, 8, 2 }, { 1, 2, 6 } };

velmo_dev_pvid_policy pvid(int usb_type, unsigned pid, unsigned vid, int perm, const char *serial,
                           const char *name)
{
    velmo_dev_pvid_policy p;
    memset(&p, 0, sizeof(p));
    p.usb_type = usb_type;
    p.pid = pid;
    p.vid = vid;
    p.perm = perm;
    strcpy(p.serial, serial);
    strcpy(p.name, name);
    return p;
}

velmo_dev_netcard_policy netcard(int type, const char *name)
{
    velmo_dev_netcard_policy p;
    memset(&p, 0, sizeof(p));
    p.netcard_type = type;
    strcpy(p.name, name);
    return p;
}

velmo_dev_record_info record(unsigned pid, const char *serial, const char *duration)
{
    velmo_dev_record_info r;
    memset(&r, 0, sizeof(r));
    r.usb_type = 8;
    r.pid = pid;
    r.vid = 0x0781;
    r.perm = 6;
    strcpy(r.serial, serial);
    strcpy(r.access_date, "2026-12-17 06:00:00");
    strcpy(r.duration_time, duration);
    strcpy(r.display_name, "Stick");
    return r;
}

const velmo_dev_pvid_policy kPvids[] = { pvid(8, 0x5567, 0x0781, 2, "", "first"),
                                         pvid(3, 1, 2, 1, "S2", "second") };
const velmo_dev_netcard_policy kCards[] = { netcard(1, "eth0"), netcard(2, "wlan0") };
const velmo_dev_record_info kRecords[] = { record(1, "A1", "00:00:00"), record(2, "B2", "01:02:03") };

const char kPvidArgs[] = "([(8, 21863, 1921, 2, '', 'first'), (3, 1, 2, 1, 'S2', 'second')],)";
const char kTypeArgs[] = "([(3, 8, 2), (1, 2, 6)],)";
const char kCardArgs[] = "([(1, 'eth0'), (2, 'wlan0')],)";

// Every scalar export once, with what the daemon must receive.
const std::vector<SentCall> kScalars = {
    { "dev set group perm", [] { return velmo_dev_set_usb_group_perm(2); }, "/dev", "setUsbGroupPerm", "i", "(2,)" },
    { "dev add type", [] { return velmo_dev_add_policy_multi_by_dev_type(kTypes, 2); }, "/dev", "addPolicyMultiByDevType", "a(iii)", kTypeArgs },
    { "dev del type", [] { return velmo_dev_del_policy_multi_by_dev_type(kTypes, 1); }, "/dev", "delPolicyMultiByDevType", "a(iii)", "([(3, 8, 2)],)" },
    { "dev update type", [] { return velmo_dev_update_policy_multi_by_dev_type(kTypes, 2); }, "/dev", "updatePolicyMultiByDevType", "a(iii)", kTypeArgs },
    { "dev add pvid", [] { return velmo_dev_add_policy_multi_by_pvid(kPvids, 2); }, "/dev", "addPolicyMultiByPvid", "a(iuuiss)", kPvidArgs },
    { "dev del pvid", [] { return velmo_dev_del_policy_multi_by_pvid(kPvids, 2); }, "/dev", "delPolicyMultiByPvid", "a(iuuiss)", kPvidArgs },
    { "dev update pvid", [] { return velmo_dev_update_policy_multi_by_pvid(kPvids, 2); }, "/dev", "updatePolicyMultiByPvid", "a(iuuiss)", kPvidArgs },
    { "dev add netcard", [] { return velmo_dev_add_policy_multi_by_netcard(kCards, 2); }, "/dev", "addPolicyMultiByNetcard", "a(is)", kCardArgs },
    { "dev del netcard", [] { return velmo_dev_del_policy_multi_by_netcard(kCards, 2); }, "/dev", "delPolicyMultiByNetcard", "a(is)", kCardArgs },
    { "dev update record", [] { return velmo_dev_update_connect_record(&kRecords[1]); }, "/dev", "updateConnectRecord", "(iuuissss)",
      "((8, 2, 1921, 6, 'B2', '2026-12-17 06:00:00', '01:02:03', 'Stick'),)" },
    { "dev update records", [] { return velmo_dev_update_multi_connect_record(kRecords, 2); }, "/dev", "updateMultiConnectRecord", "a(iuuissss)",
      "([(8, 1, 1921, 6, 'A1', '2026-12-17 06:00:00', '00:00:00', 'Stick'), (8, 2, 1921, 6, 'B2', '2026-12-17 06:00:00', '01:02:03', 'Stick')],)" },
    { "dev get group perm", [] { return velmo_dev_get_usb_group_perm(); }, "/dev", "getUsbGroupPerm", "", "()" },
    { "dev bios", [] { return velmo_dev_get_bios_usb_status(); }, "/dev", "getBiosUsbStatus", "", "()" },
    { "net add multi file", [] { return velmo_net_add_policy_by_multi_file(0, kTwo, 2, 4); }, "/net", "addPolicyByMultiFile", "uasi", "(0, ['/a', '/b'], 4)" },
    { "net add file", [] { return velmo_net_add_policy_by_file(4294967295u, "/a", 2); }, "/net", "addPolicyByFile", "usi", "(4294967295, '/a', 2)" },
    { "net add multi pkg", [] { return velmo_net_add_policy_by_multi_pkg(1000, kTwo, 1, 0); }, "/net", "addPolicyByMultiPkg", "uasi", "(1000, ['/a'], 0)" },
    { "net add pkg", [] { return velmo_net_add_policy_by_pkg(5, "p", -1); }, "/net", "addPolicyByPkg", "usi", "(5, 'p', -1)" },
    { "net del multi file", [] { return velmo_net_del_policy_by_multi_file(0, kTwo, 2); }, "/net", "delPolicyByMultiFile", "uas", "(0, ['/a', '/b'])" },
    { "net del file", [] { return velmo_net_del_policy_by_file(7, "/a"); }, "/net", "delPolicyByFile", "us", "(7, '/a')" },
    { "net del multi pkg", [] { return velmo_net_del_policy_by_multi_pkg(0, kTwo, 2); }, "/net", "delPolicyByMultiPkg", "uas", "(0, ['/a', '/b'])" },
    { "net del pkg", [] { return velmo_net_del_policy_by_pkg(0, "p"); }, "/net", "delPolicyByPkg", "us", "(0, 'p')" },
    { "net update file", [] { return velmo_net_update_policy_by_file(0, "/a", 3); }, "/net", "updatePolicyByFile", "usi", "(0, '/a', 3)" },
    { "net update pkg", [] { return velmo_net_update_policy_by_pkg(0, "p", 1); }, "/net", "updatePolicyByPkg", "usi", "(0, 'p', 1)" },
    { "net add container", [] { return velmo_net_add_container_policy_by_file("/c"); }, "/net", "addContainerPolicyByFile", "s", "('/c',)" },
    { "net del container", [] { return velmo_net_del_container_policy_by_file("/c"); }, "/net", "delContainerPolicyByFile", "s", "('/c',)" },
};

class DevNetPeer : public DaemonPeerSuite
{
};

template <typename T>
T *untouched()
{
    return reinterpret_cast<T *>(0x1234);
}

} // namespace

TEST_F(DevNetPeer, EveryScalarSendsItsMethodAndArgumentsAndReturnsTheCode)
{
    expectEverySent(kScalars);
}

TEST_F(DevNetPeer, RecordFieldsAreReadOnlyWithinTheirArrays)
{
    // A field that fills its array without a NUL is sent cut at the array.
    velmo_dev_netcard_policy full;
    memset(&full, 'n', sizeof(full));
    full.netcard_type = 1;
    velmo_dev_record_info rec = record(1, "A1", "00:00:00");
    memset(rec.duration_time, '9', sizeof(rec.duration_time));
    memset(rec.display_name, 'd', sizeof(rec.display_name));
    EXPECT_EQ(velmo_dev_add_policy_multi_by_netcard(&full, 1), -1103);
    EXPECT_EQ(onlyCall().args, "([(1, '" + std::string(256, 'n') + "')],)");
    peer->clearCalls();
    EXPECT_EQ(velmo_dev_update_connect_record(&rec), -1103);
    EXPECT_EQ(onlyCall().args, "((8, 1, 1921, 6, 'A1', '2026-12-17 06:00:00', '" + std::string(20, '9') + "', '" +
                                   std::string(256, 'd') + "'),)");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DevNetPeer, ArgumentRefusalsSendNothing)
{
    struct Refused {
        const char *tag;
        const char *func;
        const char *names;
        std::function<int()> call;
    };
    velmo_dev_type_policy *types = nullptr;
    velmo_net_file_policy *file = nullptr;
    velmo_net_pkg_policy *pkg = nullptr;
    velmo_dev_pvid_policy badSerial = pvid(1, 1, 1, 1, "\xc3", "x");
    velmo_dev_record_info badRecord = record(1, "A", "00:00:00");
    strcpy(badRecord.display_name, "\xff\xfe");
    const std::vector<Refused> cases = {
        { "dev", "velmo_dev_set_usb_group_perm", "perm", [] { return velmo_dev_set_usb_group_perm(0); } },
        { "dev", "velmo_dev_set_usb_group_perm", "perm", [] { return velmo_dev_set_usb_group_perm(-1); } },
        { "dev", "velmo_dev_add_policy_multi_by_dev_type", "policies or count", [] { return velmo_dev_add_policy_multi_by_dev_type(nullptr, 5); } },
        { "dev", "velmo_dev_del_policy_multi_by_dev_type", "policies or count", [] { return velmo_dev_del_policy_multi_by_dev_type(kTypes, 0); } },
        { "dev", "velmo_dev_update_policy_multi_by_dev_type", "policies or count", [] { return velmo_dev_update_policy_multi_by_dev_type(nullptr, 5); } },
        { "dev", "velmo_dev_add_policy_multi_by_pvid", "policies or count", [] { return velmo_dev_add_policy_multi_by_pvid(kPvids, 0); } },
        { "dev", "velmo_dev_del_policy_multi_by_pvid", "policies or count", [&] { return velmo_dev_del_policy_multi_by_pvid(&badSerial, 1); } },
        { "dev", "velmo_dev_update_policy_multi_by_pvid", "policies or count", [] { return velmo_dev_update_policy_multi_by_pvid(nullptr, 5); } },
        { "dev", "velmo_dev_add_policy_multi_by_netcard", "policies or count", [] { return velmo_dev_add_policy_multi_by_netcard(kCards, 0); } },
        { "dev", "velmo_dev_del_policy_multi_by_netcard", "policies or count", [] { return velmo_dev_del_policy_multi_by_netcard(nullptr, 5); } },
        { "dev", "velmo_dev_update_connect_record", "record_info", [] { return velmo_dev_update_connect_record(nullptr); } },
        { "dev", "velmo_dev_update_connect_record", "record_info", [&] { return velmo_dev_update_connect_record(&badRecord); } },
        { "dev", "velmo_dev_update_multi_connect_record", "record_infos or count", [] { return velmo_dev_update_multi_connect_record(kRecords, 0); } },
        { "dev", "velmo_dev_update_multi_connect_record", "record_infos or count", [] { return velmo_dev_update_multi_connect_record(nullptr, 5); } },
        { "dev", "velmo_dev_get_type_policy_by_type", "type or policies", [&] { return velmo_dev_get_type_policy_by_type(0, &types); } },
        { "dev", "velmo_dev_get_type_policy_by_type", "type or policies", [&] { return velmo_dev_get_type_policy_by_type(4, &types); } },
        { "dev", "velmo_dev_get_type_policy_by_type", "type or policies", [&] { return velmo_dev_get_type_policy_by_type(-1, &types); } },
        { "dev", "velmo_dev_get_type_policy_by_type", "type or policies", [] { return velmo_dev_get_type_policy_by_type(3, nullptr); } },
        { "dev", "velmo_dev_get_all_type_policy", "policies", [] { return velmo_dev_get_all_type_policy(nullptr); } },
        { "dev", "velmo_dev_get_all_pvid_policy", "policies", [] { return velmo_dev_get_all_pvid_policy(nullptr); } },
        { "dev", "velmo_dev_get_all_netcard_policy", "policies", [] { return velmo_dev_get_all_netcard_policy(nullptr); } },
        { "dev", "velmo_dev_get_sys_connect_dev_info", "sys_infos", [] { return velmo_dev_get_sys_connect_dev_info(nullptr); } },
        { "dev", "velmo_dev_get_60_day_records", "record_infos", [] { return velmo_dev_get_60_day_records(nullptr); } },
        { "net", "velmo_net_add_policy_by_multi_file", "files or count", [] { return velmo_net_add_policy_by_multi_file(0, nullptr, 5, 1); } },
        { "net", "velmo_net_add_policy_by_multi_file", "files or count", [] { return velmo_net_add_policy_by_multi_file(0, kBadText, 2, 1); } },
        { "net", "velmo_net_add_policy_by_file", "file", [] { return velmo_net_add_policy_by_file(0, nullptr, 1); } },
        { "net", "velmo_net_add_policy_by_multi_pkg", "pkgs or count", [] { return velmo_net_add_policy_by_multi_pkg(0, kTwo, 0, 1); } },
        { "net", "velmo_net_add_policy_by_pkg", "pkg", [] { return velmo_net_add_policy_by_pkg(0, "\xff", 1); } },
        { "net", "velmo_net_del_policy_by_multi_file", "files or count", [] { return velmo_net_del_policy_by_multi_file(0, kTwo, 0); } },
        { "net", "velmo_net_del_policy_by_file", "file", [] { return velmo_net_del_policy_by_file(0, nullptr); } },
        { "net", "velmo_net_del_policy_by_multi_pkg", "pkgs or count", [] { return velmo_net_del_policy_by_multi_pkg(0, nullptr, 5); } },
        { "net", "velmo_net_del_policy_by_pkg", "pkg", [] { return velmo_net_del_policy_by_pkg(0, nullptr); } },
        { "net", "velmo_net_update_policy_by_file", "file or status", [] { return velmo_net_update_policy_by_file(0, "/a", 0); } },
        { "net", "velmo_net_update_policy_by_file", "file or status", [] { return velmo_net_update_policy_by_file(0, "/a", 4); } },
        { "net", "velmo_net_update_policy_by_file", "file or status", [] { return velmo_net_update_policy_by_file(0, nullptr, 1); } },
        { "net", "velmo_net_update_policy_by_pkg", "pkg or status", [] { return velmo_net_update_policy_by_pkg(0, "p", 0); } },
        { "net", "velmo_net_update_policy_by_pkg", "pkg or status", [] { return velmo_net_update_policy_by_pkg(0, "p", 4); } },
        { "net", "velmo_net_update_policy_by_pkg", "pkg or status", [] { return velmo_net_update_policy_by_pkg(0, "p", -2); } },
        { "net", "velmo_net_add_container_policy_by_file", "file", [] { return velmo_net_add_container_policy_by_file(nullptr); } },
        { "net", "velmo_net_del_container_policy_by_file", "file", [] { return velmo_net_del_container_policy_by_file("\xff"); } },
        { "net", "velmo_net_get_policy_by_file", "file or file_info", [&] { return velmo_net_get_policy_by_file(0, nullptr, &file); } },
        { "net", "velmo_net_get_policy_by_file", "file or file_info", [] { return velmo_net_get_policy_by_file(0, "/a", nullptr); } },
        { "net", "velmo_net_get_policy_by_pkg", "pkg or pkg_info", [&] { return velmo_net_get_policy_by_pkg(0, nullptr, &pkg); } },
        { "net", "velmo_net_get_all_file_policy", "file_infos", [] { return velmo_net_get_all_file_policy(0, nullptr); } },
        { "net", "velmo_net_get_all_pkg_policy", "pkg_infos", [] { return velmo_net_get_all_pkg_policy(0, nullptr); } },
    };
    for (const Refused &r : cases) {
        log.clear();
        EXPECT_EQ(r.call(), -801) << r.func << " " << r.names;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine(r.tag, r.func, r.names) }) << r.func;
    }
    EXPECT_EQ(types, nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(daemonCalls(*peer).empty());
}

TEST_F(DevNetPeer, ARefusedGroupPermIsPrintedAfterItsLogLine)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(velmo_dev_set_usb_group_perm(3), -801);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "perm = 3\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{ refusalLine("dev", "velmo_dev_set_usb_group_perm", "perm") });
    testing::internal::CaptureStdout();
    EXPECT_EQ(velmo_dev_set_usb_group_perm(1), -1103);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(onlyCall().args, "(1,)");
}

TEST_F(DevNetPeer, DeviceGettersCopyTextsThatFitAndLeaveOthersEmpty)
{
    const std::string name29(29, 'd'), name30(30, 'd');
    peer->setScript(
        "reply /dev * getSysConnectDevInfo (0, [(8, uint32 1, uint32 2, 6, 's1', 'p1', 'm1', '" + name29 +
        "', 'D1'), (9, uint32 3, uint32 4, 2, 's2', 'p2', 'm2', '" + name30 + "', 'D2')])\n"
        "reply /dev * get60DayRecords (5, [(8, uint32 1, uint32 2, 6, 's', '2026-12-17 06:00:00', '" +
        std::string(19, '1') + "', 'a'), (8, uint32 1, uint32 2, 6, 's', 'd', '" + std::string(20, '2') + "', 'b')])\n"
        "reply /dev * getTypePolicyByType (0, [(3, 1, 1), (3, 2, 2), (3, 3, 5)])\n"
        "reply /dev * getAllPvidPolicy (1, [(8, uint32 5, uint32 6, 2, '', '" + std::string(256, 'n') + "')])\n"
        "reply /dev * getAllNetcardPolicy (0, [(2, 'wlan0')])\n");

    velmo_dev_sys_dev_info *sys = nullptr;
    ASSERT_EQ(velmo_dev_get_sys_connect_dev_info(&sys), 2);
    EXPECT_EQ(sys[0].device_name, name29);
    EXPECT_STREQ(sys[1].device_name, "");
    EXPECT_EQ(sys[1].usb_type, 9);
    EXPECT_EQ(sys[1].pid, 3u);
    EXPECT_EQ(sys[1].vid, 4u);
    EXPECT_EQ(sys[1].perm, 2);
    EXPECT_STREQ(sys[1].serial, "s2");
    EXPECT_STREQ(sys[1].product, "p2");
    EXPECT_STREQ(sys[1].manufacturer, "m2");
    EXPECT_STREQ(sys[1].display_name, "D2");
    free(sys);

    velmo_dev_record_info *recs = nullptr;
    ASSERT_EQ(velmo_dev_get_60_day_records(&recs), 2);
    EXPECT_EQ(recs[0].duration_time, std::string(19, '1'));
    EXPECT_STREQ(recs[0].access_date, "2026-12-17 06:00:00");
    EXPECT_STREQ(recs[1].duration_time, "");
    EXPECT_STREQ(recs[1].display_name, "b");
    free(recs);

    velmo_dev_type_policy *types = nullptr;
    ASSERT_EQ(velmo_dev_get_type_policy_by_type(3, &types), 3);
    EXPECT_EQ(daemonCalls(*peer).back().args, "(3,)");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(types[i].devctl_type, 3);
        EXPECT_EQ(types[i].sub_type, i + 1);
    }
    EXPECT_EQ(types[2].perm, 5);
    free(types);

    velmo_dev_pvid_policy *pvids = nullptr;
    ASSERT_EQ(velmo_dev_get_all_pvid_policy(&pvids), 1);
    EXPECT_EQ(pvids[0].pid, 5u);
    EXPECT_STREQ(pvids[0].name, "");
    free(pvids);

    velmo_dev_netcard_policy *cards = nullptr;
    ASSERT_EQ(velmo_dev_get_all_netcard_policy(&cards), 1);
    EXPECT_STREQ(cards[0].name, "wlan0");
    free(cards);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DevNetPeer, EmptyAndNegativeRepliesLeaveTheOutputAsItWas)
{
    peer->setScript("reply /dev * getAllTypePolicy (0, @a(iii) [])\n"
                    "reply /dev * getAllPvidPolicy (-4, [(8, uint32 5, uint32 6, 2, '', 'n')])\n"
                    "reply /net * getPolicyByFile (0, ('/a', 'i', 'd', 2, 1))\n"
                    "reply /net * getPolicyByPkg (-4, ('', '', '', 0, 0))\n"
                    "reply /net * getAllFilePolicy (0, @a(sssii) [])\n"
                    "reply /net * getAllPkgPolicy (-4, @a(sssii) [])\n");
    velmo_dev_type_policy *types = untouched<velmo_dev_type_policy>();
    EXPECT_EQ(velmo_dev_get_all_type_policy(&types), 0);
    EXPECT_EQ(types, untouched<velmo_dev_type_policy>());
    velmo_dev_pvid_policy *pvids = untouched<velmo_dev_pvid_policy>();
    EXPECT_EQ(velmo_dev_get_all_pvid_policy(&pvids), -4);
    EXPECT_EQ(pvids, untouched<velmo_dev_pvid_policy>());
    velmo_net_file_policy *file = untouched<velmo_net_file_policy>();
    EXPECT_EQ(velmo_net_get_policy_by_file(0, "/a", &file), 0);
    EXPECT_EQ(velmo_net_get_all_file_policy(0, &file), 0);
    EXPECT_EQ(file, untouched<velmo_net_file_policy>());
    velmo_net_pkg_policy *pkg = untouched<velmo_net_pkg_policy>();
    EXPECT_EQ(velmo_net_get_policy_by_pkg(0, "p", &pkg), -4);
    EXPECT_EQ(velmo_net_get_all_pkg_policy(0, &pkg), -4);
    EXPECT_EQ(pkg, untouched<velmo_net_pkg_policy>());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DevNetPeer, NetRecordsHoldHeapCopiesNeverNull)
{
    peer->setScript("reply /net * getPolicyByFile (1, ('/opt/a', '', '', 2, 3))\n"
                    "reply /net * getPolicyByPkg (1, ('pkg', 'icon', 'p.desktop', 2, 1))\n"
                    "reply /net * getAllFilePolicy (7, [('/x', '', '', 2, 1), ('/y', 'i', 'd', 0, 2)])\n"
                    "reply /net * getAllPkgPolicy (0, [('p1', 'i1', 'd1', 2, 3), ('p2', '', '', 2, 2)])\n");
    velmo_net_file_policy *file = nullptr;
    ASSERT_EQ(velmo_net_get_policy_by_file(4294967295u, "/opt/a", &file), 1);
    EXPECT_EQ(daemonCalls(*peer).back().args, "(4294967295, '/opt/a')");
    EXPECT_STREQ(file->path, "/opt/a");
    ASSERT_NE(file->ico, nullptr);
    ASSERT_NE(file->desktop, nullptr);
    EXPECT_STREQ(file->ico, "");
    EXPECT_STREQ(file->desktop, "");
    EXPECT_EQ(file->server_type, 2);
    EXPECT_EQ(file->type, 3);
    velmo_net_free_file_policy_struct(file);

    velmo_net_pkg_policy *pkg = nullptr;
    ASSERT_EQ(velmo_net_get_policy_by_pkg(0, "pkg", &pkg), 1);
    EXPECT_STREQ(pkg->pkg, "pkg");
    EXPECT_STREQ(pkg->ico, "icon");
    EXPECT_STREQ(pkg->desktop, "p.desktop");
    EXPECT_EQ(pkg->type, 1);
    velmo_net_free_pkg_policy_struct(pkg);

    // The count of records received, whatever non-negative code came.
    velmo_net_file_policy *files = nullptr;
    ASSERT_EQ(velmo_net_get_all_file_policy(3, &files), 2);
    EXPECT_EQ(daemonCalls(*peer).back().args, "(3,)");
    EXPECT_STREQ(files[0].path, "/x");
    EXPECT_STREQ(files[1].path, "/y");
    EXPECT_STREQ(files[1].desktop, "d");
    EXPECT_EQ(files[1].type, 2);
    velmo_net_free_file_policy_array(files, 2);

    velmo_net_pkg_policy *pkgs = nullptr;
    ASSERT_EQ(velmo_net_get_all_pkg_policy(0, &pkgs), 2);
    EXPECT_STREQ(pkgs[0].ico, "i1");
    EXPECT_STREQ(pkgs[1].pkg, "p2");
    velmo_net_free_pkg_policy_array(pkgs, 2);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DevNetPeer, AFailedAllocationHandsNothingOut)
{
    peer->setScript("reply /net * getPolicyByFile (1, ('/a', '', '', 2, 1))\n"
                    "reply /net * getAllPkgPolicy (2, [('p1', '', '', 2, 3), ('p2', '', '', 2, 2)])\n"
                    "reply /dev * get60DayRecords (1, [(8, uint32 1, uint32 2, 6, 's', 'd', '00:00:00', 'b')])\n");
    struct Case {
        const char *func;
        std::function<int(void **)> call;
    };
    const std::vector<Case> cases = {
        { "velmo_net_get_policy_by_file", [](void **o) { return velmo_net_get_policy_by_file(0, "/a", reinterpret_cast<velmo_net_file_policy **>(o)); } },
        { "velmo_net_get_all_pkg_policy", [](void **o) { return velmo_net_get_all_pkg_policy(0, reinterpret_cast<velmo_net_pkg_policy **>(o)); } },
        { "velmo_dev_get_60_day_records", [](void **o) { return velmo_dev_get_60_day_records(reinterpret_cast<velmo_dev_record_info **>(o)); } },
    };
    const std::string tag[] = { "net", "net", "dev" };
    for (size_t i = 0; i < cases.size(); ++i) {
        log.clear();
        void *out = untouched<void>();
        velmo_test_fail_calloc = 1;
        EXPECT_EQ(cases[i].call(&out), -803) << cases[i].func;
        velmo_test_fail_calloc = 0;
        EXPECT_EQ(out, untouched<void>()) << cases[i].func;
        EXPECT_EQ(log.lines(), std::vector<std::string>{ "E 20 [" + tag[i] + "] " + cases[i].func + ": calloc memory error" });
    }
}

TEST_F(DevNetPeer, WithoutAnAnswerNothingIsWritten)
{
    peer->stop();
    velmo_dev_sys_dev_info *sys = untouched<velmo_dev_sys_dev_info>();
    EXPECT_EQ(velmo_dev_get_sys_connect_dev_info(&sys), -600);
    EXPECT_EQ(sys, untouched<velmo_dev_sys_dev_info>());
    EXPECT_EQ(velmo_dev_get_bios_usb_status(), -600);
    velmo_net_file_policy *file = untouched<velmo_net_file_policy>();
    EXPECT_EQ(velmo_net_get_policy_by_file(0, "/a", &file), -600);
    EXPECT_EQ(file, untouched<velmo_net_file_policy>());
    EXPECT_EQ(velmo_net_add_policy_by_file(0, "/a", 1), -600);
    ASSERT_TRUE(peer->start());
}

TEST(NetFreeFunctions, NullAndEmptyArrays)
{
    velmo_net_free_file_policy_struct(nullptr);
    velmo_net_free_pkg_policy_struct(nullptr);
    velmo_net_free_file_policy_array(nullptr, 3);
    velmo_net_free_pkg_policy_array(nullptr, 3);
    // A count of 0 releases only the block (the sanitizer build sees a leak
    // or a double free otherwise).
    velmo_net_free_file_policy_array(static_cast<velmo_net_file_policy *>(calloc(2, sizeof(velmo_net_file_policy))), 0);
    velmo_net_free_pkg_policy_array(static_cast<velmo_net_pkg_policy *>(calloc(1, sizeof(velmo_net_pkg_policy))), 0);
}
