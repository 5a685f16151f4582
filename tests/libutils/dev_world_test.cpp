// The device functions and the installed velmo_sync against the real daemon
// in the test world, with the scene plug-in manager stand-in behind it.
// Suites by how the world runs them:
//   DevLibWorld.*   root, daemon running
//   Unprivileged.*  uid 65534 (setpriv), daemon running
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <velmo/velmo_utils.h>

#include "SceneStandin.h"
#include "SceneStandinCall.h"
#include "WorldShell.h"

namespace {

using velmo_test::asUser;
using velmo_test::run;

const char kSync[] = "/usr/sbin/velmo_sync";

// Scene state that only the stand-in itself can set (daemon stopped meanwhile).
void setStandin(const char *function, int value)
{
    ASSERT_EQ(run("velmo-world-daemon stop"), 0);
    std::string error;
    EXPECT_TRUE(scene_standin::callWithInts({ { function, { value } } }, &error)) << error;
    ASSERT_EQ(run("velmo-world-daemon start"), 0);
}

std::string now()
{
    char text[32];
    const time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

velmo_dev_record_info record(unsigned pid, const char *serial, const std::string &date, const char *duration)
{
    velmo_dev_record_info r;
    memset(&r, 0, sizeof(r));
    r.usb_type = 8;
    r.pid = pid;
    r.vid = 0x781;
    r.perm = 6;
    strcpy(r.serial, serial);
    strcpy(r.access_date, date.c_str());
    strcpy(r.duration_time, duration);
    strcpy(r.display_name, "Stick");
    return r;
}

// The durations of the last 60 days' records of a serial, newest first.
std::vector<std::string> durationsOf(const std::string &serial)
{
    velmo_dev_record_info *recs = nullptr;
    const int n = velmo_dev_get_60_day_records(&recs);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        if (serial == recs[i].serial)
            out.push_back(recs[i].duration_time);
    }
    if (n > 0)
        free(recs);
    return out;
}

class DevLibWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setStandin("velmo_scene_plugin_devctl_set_status", 1); }
    void SetUp() override
    {
        scene_standin::clearFaults();
        scene_standin::setSysDevices({});
    }
};

} // namespace

TEST_F(DevLibWorld, PoliciesSetReadBackAndRemoved)
{
    const velmo_dev_type_policy types[] = { { 3, 13, 2 }, { 2, 5, 1 } };
    EXPECT_EQ(velmo_dev_add_policy_multi_by_dev_type(types, 2), 2);
    velmo_dev_type_policy *got = nullptr;
    ASSERT_EQ(velmo_dev_get_type_policy_by_type(3, &got), 1);
    EXPECT_EQ(got[0].sub_type, 13);
    EXPECT_EQ(got[0].perm, 2);
    free(got);
    const velmo_dev_type_policy changed[] = { { 3, 13, 1 } };
    EXPECT_EQ(velmo_dev_update_policy_multi_by_dev_type(changed, 1), 1);
    got = nullptr;
    ASSERT_EQ(velmo_dev_get_all_type_policy(&got), 2);
    free(got);
    EXPECT_EQ(velmo_dev_del_policy_multi_by_dev_type(types, 2), 2);
    got = nullptr;
    EXPECT_EQ(velmo_dev_get_all_type_policy(&got), 0);
    EXPECT_EQ(got, nullptr);

    velmo_dev_pvid_policy pvids[2];
    memset(pvids, 0, sizeof(pvids));
    pvids[0] = { 8, 0x5567, 0x781, 2, "", "stick" };
    pvids[1] = { 8, 0x1000, 0x90c, 1, "SER2", "" };
    EXPECT_EQ(velmo_dev_add_policy_multi_by_pvid(pvids, 2), 2);
    pvids[1].perm = 2;
    EXPECT_EQ(velmo_dev_update_policy_multi_by_pvid(&pvids[1], 1), 1);
    velmo_dev_pvid_policy *pv = nullptr;
    ASSERT_EQ(velmo_dev_get_all_pvid_policy(&pv), 2);
    EXPECT_EQ(pv[0].pid, 0x5567u);
    EXPECT_STREQ(pv[0].name, "stick");
    EXPECT_STREQ(pv[1].serial, "SER2");
    EXPECT_EQ(pv[1].perm, 2);
    free(pv);
    EXPECT_EQ(velmo_dev_del_policy_multi_by_pvid(pvids, 2), 2);

    velmo_dev_netcard_policy cards[1];
    memset(cards, 0, sizeof(cards));
    cards[0].netcard_type = 1;
    strcpy(cards[0].name, "eth9");
    EXPECT_EQ(velmo_dev_add_policy_multi_by_netcard(cards, 1), 1);
    velmo_dev_netcard_policy *nc = nullptr;
    ASSERT_EQ(velmo_dev_get_all_netcard_policy(&nc), 1);
    EXPECT_STREQ(nc[0].name, "eth9");
    free(nc);
    EXPECT_EQ(velmo_dev_del_policy_multi_by_netcard(cards, 1), 1);

    EXPECT_EQ(velmo_dev_set_usb_group_perm(2), 0);
    EXPECT_EQ(velmo_dev_get_usb_group_perm(), 2);
    EXPECT_EQ(velmo_dev_set_usb_group_perm(1), 0);
    EXPECT_EQ(velmo_dev_get_usb_group_perm(), 1);
    EXPECT_EQ(velmo_dev_get_bios_usb_status(), 0);
}

TEST_F(DevLibWorld, ConnectionRecordsAndConnectedDevices)
{
    const std::string date = now();
    const velmo_dev_record_info one = record(1, "LIBREC1", date, "00:00:00");
    EXPECT_EQ(velmo_dev_update_connect_record(&one), 0);
    const velmo_dev_record_info two[] = { record(2, "LIBREC2", date, "00:00:05"),
                                          record(3, "LIBREC3", date, "01:00:00") };
    EXPECT_EQ(velmo_dev_update_multi_connect_record(two, 2), 2);
    EXPECT_EQ(durationsOf("LIBREC1"), std::vector<std::string>{ "00:00:00" });
    EXPECT_EQ(durationsOf("LIBREC3"), std::vector<std::string>{ "01:00:00" });

    scene_standin::setSysDevices({ { 8, 0x10, 0x20, 1, "SYS1", "Prod", "Maker", std::string(29, 'n'), "Disk" },
                                   { 8, 0x11, 0x21, 2, "SYS2", "Prod", "Maker", std::string(30, 'n'), "Disk" } });
    velmo_dev_sys_dev_info *sys = nullptr;
    ASSERT_EQ(velmo_dev_get_sys_connect_dev_info(&sys), 2);
    EXPECT_EQ(sys[0].device_name, std::string(29, 'n'));
    EXPECT_STREQ(sys[1].device_name, "");
    EXPECT_STREQ(sys[1].serial, "SYS2");
    EXPECT_EQ(sys[1].vid, 0x21u);
    free(sys);
}

// The start-up pass opens records of the connected devices, the pass before
// a reboot closes them.
TEST_F(DevLibWorld, SyncOpensAndClosesRecords)
{
    scene_standin::setSysDevices({ { 8, 0x700, 0x7, 0, "SYNC1", "Prod", "Maker", "sdb", "Disk" } });
    EXPECT_EQ(run(std::string(kSync) + " --autoadd"), 0);
    EXPECT_EQ(durationsOf("SYNC1"), std::vector<std::string>{ "00:00:00" });
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(run(std::string(kSync) + " --autoupdate"), 0);
    const std::vector<std::string> closed = durationsOf("SYNC1");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_NE(closed[0], "00:00:00");
    EXPECT_EQ(closed[0].substr(0, 6), "00:00:");
}

// Three-administrator mode: root running the tool still gets the start-up
// pass; an ordinary user running it is refused and nothing is stored.
TEST_F(DevLibWorld, SyncExemptionHoldsOnlyForRoot)
{
    setStandin("velmo_scene_plugin_admctl_set_status", 1);
    scene_standin::setSysDevices({ { 8, 0x701, 0x7, 0, "SYNC2", "Prod", "Maker", "sdb", "Disk" } });
    EXPECT_EQ(run(asUser(65534) + kSync + " --autoadd"), 0);
    EXPECT_TRUE(durationsOf("SYNC2").empty());
    EXPECT_EQ(run(std::string(kSync) + " --autoadd"), 0);
    EXPECT_EQ(durationsOf("SYNC2"), std::vector<std::string>{ "00:00:00" });
    setStandin("velmo_scene_plugin_admctl_set_status", 0);
}

// Every changing device function as uid 65534: the daemon's refusal.
TEST(Unprivileged, ChangingDevFunctionsAreRefused)
{
    const velmo_dev_type_policy types[] = { { 3, 13, 2 } };
    velmo_dev_pvid_policy pvids[1];
    memset(pvids, 0, sizeof(pvids));
    velmo_dev_netcard_policy cards[1];
    memset(cards, 0, sizeof(cards));
    velmo_dev_record_info recs[1];
    memset(recs, 0, sizeof(recs));
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        { "set group perm", [] { return velmo_dev_set_usb_group_perm(2); } },
        { "add type", [&] { return velmo_dev_add_policy_multi_by_dev_type(types, 1); } },
        { "del type", [&] { return velmo_dev_del_policy_multi_by_dev_type(types, 1); } },
        { "update type", [&] { return velmo_dev_update_policy_multi_by_dev_type(types, 1); } },
        { "add pvid", [&] { return velmo_dev_add_policy_multi_by_pvid(pvids, 1); } },
        { "del pvid", [&] { return velmo_dev_del_policy_multi_by_pvid(pvids, 1); } },
        { "update pvid", [&] { return velmo_dev_update_policy_multi_by_pvid(pvids, 1); } },
        { "add netcard", [&] { return velmo_dev_add_policy_multi_by_netcard(cards, 1); } },
        { "del netcard", [&] { return velmo_dev_del_policy_multi_by_netcard(cards, 1); } },
        { "update record", [&] { return velmo_dev_update_connect_record(recs); } },
        { "update records", [&] { return velmo_dev_update_multi_connect_record(recs, 1); } },
    };
    for (const auto &c : calls)
        EXPECT_EQ(c.second(), -500) << c.first;
    EXPECT_NE(velmo_dev_get_usb_group_perm(), -500);
}
