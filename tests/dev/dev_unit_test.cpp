// The dev service's pieces in-process: the model's readers of plug-in
// records, duration texts, and the connection records on a scratch database
// (no bus, no world: the record operations used here check no caller).

#include "VelmoDevModel.h"
#include "VelmoDevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <glib.h>
#include "WorldFiles.h"

namespace {

using velmo_test::readFile;

// An "aa{sv}" from GVariant text, e.g. "[{'a': <1>}]".
GVariant *parse(const char *text)
{
    GError *error = nullptr;
    // The null limit and end pointer make GLib read up to the terminating NUL and reject trailing
    // text after the value. Naming the type up front also makes a literal of another shape an
    // error instead of a differently typed value.
    GVariant *v = g_variant_parse(G_VARIANT_TYPE("aa{sv}"), text, nullptr, nullptr, &error);
    EXPECT_NE(v, nullptr) << text << ": " << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return v ? g_variant_ref_sink(v) : nullptr;
}

// The log file of this process, as each test sees it.
class LogCapture
{
public:
    // The process id in the name keeps test processes running at the same time from counting each
    // other's log lines.
    LogCapture() : m_path(QDir::tempPath().toStdString() + "/velmo-dev-unit-" + std::to_string(getpid()) + ".log")
    {
        // A log left at this path by an earlier run would add to the counts, so each capture
        // starts without one.
        std::remove(m_path.c_str());
        setenv("VELMO_LOG_FILE", m_path.c_str(), 1);
    }
    ~LogCapture()
    {
        unsetenv("VELMO_LOG_FILE");
        std::remove(m_path.c_str());
    }
    // The file is read again on each call, so a count covers everything logged since the capture
    // began, not just the latest step.
    std::string text() const { return readFile(m_path); }
    size_t count(const std::string &needle) const { return velmo_test::countOf(text(), needle); }

private:
    std::string m_path;
};

} // namespace

// Each reader keeps the complete elements and skips an element at its first
// missing or mistyped key, logging that key once.
TEST(DevModelParse, IncompleteElementsAreSkippedWithTheirKey)
{
    // One capture serves all four blocks below and is not emptied between them. The exact counts
    // hold because each block looks for keys that no other block breaks; a new block reusing a key
    // would have to allow for the earlier lines.
    LogCapture log;
    {
        // In the second element 'pid' is a bare 3, which GVariant text reads as a signed int32, so
        // it is mistyped although the number itself is fine. The third shows that an empty text
        // still counts as present.
        GVariant *a = parse("[{'usb_type': <8>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'perm': <1>, "
                            "'product': <'P'>, 'manufacturer': <'M'>, 'serial': <'S'>, 'device_name': <'D'>, "
                            "'display_name': <'N'>},"
                            " {'usb_type': <8>, 'pid': <3>, 'vid': <uint32 2>, 'perm': <1>, "
                            "'product': <'P'>, 'manufacturer': <'M'>, 'serial': <'S'>, 'device_name': <'D'>, "
                            "'display_name': <'N'>},"
                            " {'usb_type': <13>, 'pid': <uint32 4>, 'vid': <uint32 5>, 'perm': <2>, "
                            "'product': <'P2'>, 'manufacturer': <'M2'>, 'serial': <'(null)'>, "
                            "'device_name': <'D2'>, 'display_name': <''>}]");
        VelmoDevSysDevInfoDbusVec out;
        EXPECT_EQ(VelmoDevModel::parseGvariantToDbusVec(a, out), 0);
        // A fatal check, because the lines below index the list.
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[0].pid, 1u);
        EXPECT_EQ(out[0].serial, QStringLiteral("S"));
        EXPECT_EQ(out[0].display_name, QStringLiteral("N"));
        EXPECT_EQ(out[1].usb_type, 13);
        // The literal text "(null)" comes through the reader unchanged; it is not turned into an
        // empty string.
        EXPECT_EQ(out[1].serial, QStringLiteral("(null)"));
        EXPECT_EQ(out[1].manufacturer, QStringLiteral("M2"));
        g_variant_unref(a);
        EXPECT_EQ(log.count("Missing or invalid 'pid'"), 1u) << log.text();
    }
    {
        // The first element lacks 'perm' and the third has a string for 'devctl_type', so only the
        // middle one survives.
        GVariant *a = parse("[{'devctl_type': <3>, 'sub_type': <8>}, {'devctl_type': <2>, 'sub_type': <12>, "
                            "'perm': <5>}, {'devctl_type': <'x'>, 'sub_type': <1>, 'perm': <1>}]");
        VelmoDevTypePolicyDbusVec out;
        out.append(VelmoDevTypePolicyDbus{9, 9, 9}); // what the caller held stays
        EXPECT_EQ(VelmoDevModel::parseGvariantToDbusVec(a, out), 0);
        // One entry held before plus one parsed makes 2, and the parsed one sits at index 1
        // because the reader appends.
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[1].devctl_type, 2);
        EXPECT_EQ(out[1].sub_type, 12);
        EXPECT_EQ(out[1].perm, 5);
        g_variant_unref(a);
        EXPECT_EQ(log.count("Missing or invalid 'perm'"), 1u);
        EXPECT_EQ(log.count("Missing or invalid 'devctl_type'"), 1u);
    }
    {
        GVariant *a = parse("[{'usb_type': <8>, 'pid': <uint32 1>, 'vid': <uint32 2>, 'serial': <'S'>, "
                            "'perm': <6>, 'name': <'A_B'>}, {'usb_type': <8>, 'pid': <uint32 1>, "
                            "'vid': <uint32 2>, 'serial': <'S'>, 'perm': <6>}]");
        VelmoDevPvidPolicyDbusVec out;
        VelmoDevModel::parseGvariantToDbusVec(a, out);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].name, QStringLiteral("A_B"));
        EXPECT_EQ(out[0].perm, 6);
        g_variant_unref(a);
        // The closing quote is part of the needle, and so is the opening one, so a line about
        // 'display_name' would not match here.
        EXPECT_EQ(log.count("Missing or invalid 'name'"), 1u);
    }
    {
        GVariant *a = parse("[{'netcard_type': <1>, 'name': <'eth0'>}, {'name': <'eth1'>}]");
        VelmoDevNetcardPolicyDbusVec out;
        VelmoDevModel::parseGvariantToDbusVec(a, out);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].name, QStringLiteral("eth0"));
        g_variant_unref(a);
        EXPECT_EQ(log.count("Missing or invalid 'netcard_type'"), 1u);
    }
}

TEST(DevDuration, TextOfSeconds)
{
    // Fractions below one second and negative spans give an empty text. 3725 is 1 * 3600 + 2 * 60
    // + 5, hence 01:02:05. Hours do not wrap at a day: 360000 / 3600 is 100, which widens the
    // field to three digits.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0.0, ""}, {0.999, ""}, {-5.0, ""}, {1.0, "00:00:01"}, {59.0, "00:00:59"},
        {3725.0, "01:02:05"}, {360000.0, "100:00:00"}, {86399.0, "23:59:59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VelmoDevService::durationText(c.seconds).toStdString(), c.text) << c.seconds;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is nonzero when a test fails, and returning it passes that on as the exit status.
    return RUN_ALL_TESTS();
}
