// Shared pieces of the world tests of the small services (box, userid,
// wallpaper): calls to the daemon as any user through the bus client of the
// permission tests, the world's accounts, files and logs.
//
// Runs only inside the test world (velmo_add_world_test ... DAEMON).
#ifndef VELMO_TESTS_SERVICEWORLD_H
#define VELMO_TESTS_SERVICEWORLD_H

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BusClient.h"
#include "SceneStandin.h"
#include "WorldFiles.h"
#include "WorldShell.h"

namespace service_world {

namespace fs = std::filesystem;

// Accounts added to the world: a listed member of wheel and an outsider.
constexpr unsigned kWheelMember = 1991;
constexpr unsigned kNonMember = 1993;
using velmo_test::As;
using velmo_test::clientCall;
using velmo_test::clientCommand;
using velmo_test::codeOf;
using velmo_test::inWorld;
using velmo_test::kDaemonLog;
using velmo_test::LogTail;
using velmo_test::quote;
using velmo_test::readFile;
using velmo_test::sh;
using velmo_test::ShellResult;
using velmo_test::writeFile;
const char kStubsLog[] = "/var/log/velmo/stubs.log";

// A 1x1 PNG image.
inline std::string tinyPng()
{
    static const unsigned char kPngBytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
        0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char *>(kPngBytes), sizeof(kPngBytes));
}

// Adds the wheel member and the outsider once per world.
inline void addAccounts()
{
    std::string group = readFile("/etc/group");
    if (group.find("velmo-wheel-member") != std::string::npos)
        return;
    group = std::regex_replace(group, std::regex("(^|\n)wheel:[^\n]*"), "$1");
    group += "wheel:x:1990:root,velmo-wheel-member\nvelmo-nonmember:x:1993:\n";
    writeFile("/etc/group", group);
    writeFile("/etc/passwd", readFile("/etc/passwd") +
                                 "velmo-wheel-member:x:1991:1991::/nonexistent:/usr/sbin/nologin\n"
                                 "velmo-nonmember:x:1993:1993::/nonexistent:/usr/sbin/nologin\n");
}

// A reply parsed as `type` (e.g. "(is)"); null (with a test failure) when
// the call failed or the reply has another shape. Owned by the caller.
inline GVariant *callParsed(const As &as, const std::string &path, const std::string &iface,
                            const std::string &method, const std::string &sig, const std::string &args,
                            const char *type)
{
    const std::string text = clientCall(as, path, iface, method, sig, args, false);
    GVariant *v = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, nullptr);
    if (!v)
        ADD_FAILURE() << method << args << ": " << text;
    return v ? g_variant_ref_sink(v) : nullptr;
}

// The in-signatures and out-signatures of an interface's methods, in order,
// as "name in out".
inline std::vector<std::string> introspectMethods(const std::string &path, const std::string &iface)
{
    const ShellResult r = sh("gdbus introspect --system --dest com.tarun.velmo --object-path " + quote(path) +
                        " --xml");
    std::vector<std::string> out;
    const size_t start = r.out.find("<interface name=\"" + iface + "\"");
    if (start == std::string::npos)
        return out;
    const std::string body = r.out.substr(start, r.out.find("</interface>", start) - start);
    const std::regex method("<method name=\"([^\"]+)\">([\\s\\S]*?)</method>");
    const std::regex arg("<arg([^>]*)>");
    const std::regex type("type=\"([^\"]+)\"");
    const std::regex outDir("direction=\"out\"");
    for (auto m = std::sregex_iterator(body.begin(), body.end(), method); m != std::sregex_iterator(); ++m) {
        std::string in, outSig;
        const std::string args = (*m)[2];
        for (auto a = std::sregex_iterator(args.begin(), args.end(), arg); a != std::sregex_iterator(); ++a) {
            const std::string attrs = (*a)[1];
            std::smatch t;
            if (std::regex_search(attrs, t, type))
                (std::regex_search(attrs, outDir) ? outSig : in) += t[1].str();
        }
        out.push_back((*m)[1].str() + " " + in + " " + outSig);
    }
    return out;
}

// The journal lines of the scene stand-in whose function starts with prefix.
inline std::vector<std::string> sceneCalls(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : scene_standin::journal()) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line.substr(0, line.rfind('\t')));
    }
    return out;
}

} // namespace service_world

#endif
