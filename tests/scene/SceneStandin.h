// Test access to the scene plug-in manager stand-in (platform/scene).
//
// The stand-in keeps its state and reads its test files in one directory:
// $VELMO_SCENE_DIR, default "/var/lib/velmo-scene" (the default is what the
// daemon in the test world uses). Files there:
//   journal             while it exists, one line per call is appended:
//                       "<function>\t<params>\t<add-on>", the two GVariants in
//                       text form with type annotations ("none" when absent)
//   faults              scripted faults, read at every call; the first line
//                       naming the function (or "*") applies and the call then
//                       changes nothing:
//                         "<function> outer <N>"  reply code N
//                         "<function> inner <N>"  inner code N
//                         "<function> badtype"    a value of the wrong type
//                         "<function> novalue"    success without a value
//                         "<function> noreply"    no reply at all (NULL)
//                       "<function> when <text> <fault>" applies only to calls
//                       whose params (as the journal prints them) contain
//                       <text> (no blanks), e.g. "... when <1> inner -5"
//                         "<function> data <value>"  success with <value>
//                                    (GVariant text, the rest of the line)
//                                    as the inner "data"
//   sys_devices         connected USB devices, one per line, nine fields
//                       separated by tabs: usb_type pid vid perm serial product
//                       manufacturer device_name display_name
//   admctl_user_policy  administrator user policies, lines
//                       "<user type>\t<path>" (0 root, 1 secadm, 2 auditadm)
//   exectl_labels       execution labels, lines "<label>\t<path>": the label
//                       read ("exectl_xattr_get") for exactly that path is the
//                       first line's, before the stand-in's own state
//   state, state.log, lock   the stand-in's own store (do not edit)
//
// Unit tests that load the stand-in outside the test world must point
// VELMO_SCENE_DIR at a directory of their own first, or the stand-in creates
// and uses /var/lib/velmo-scene on the host. To load it through the bridge:
//   NativeSecurityScene scene; scene.initFromLibrary(STANDIN_LIBRARY);
// with STANDIN_LIBRARY defined in CMake as
//   "$<TARGET_FILE_DIR:velmo_scene_pluginmgr>/libvelmo_scene_pluginmgr.so.0"
// (tests/scene/SceneTestSupport.h does both for the scene tests).
//
// Header-only; needs nothing but the C++ standard library and POSIX.
// SceneStandinCall.h calls the stand-in's functions directly (GLib, libdl),
// for state the daemon offers no plain way to set.
#ifndef VELMO_TESTS_SCENESTANDIN_H
#define VELMO_TESTS_SCENESTANDIN_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace scene_standin {

inline std::string dir()
{
    const char *env = std::getenv("VELMO_SCENE_DIR");
    return env && *env ? env : "/var/lib/velmo-scene";
}

inline std::string path(const std::string &name)
{
    return dir() + "/" + name;
}

// Starts (or restarts) an empty journal.
inline void startJournal()
{
    std::ofstream(path("journal"), std::ios::trunc);
}

inline void stopJournal()
{
    unlink(path("journal").c_str());
}

// The journal's lines so far.
inline std::vector<std::string> journal()
{
    std::vector<std::string> lines;
    std::ifstream in(path("journal"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The journal lines of one function.
inline std::vector<std::string> journalOf(const std::string &function)
{
    std::vector<std::string> lines;
    for (const std::string &line : journal()) {
        if (line.compare(0, function.size() + 1, function + "\t") == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Replaces the scripted faults: spec is "outer -5", "inner -2", "badtype",
// "novalue" or "noreply"; function may be "*".
inline void setFault(const std::string &function, const std::string &spec)
{
    std::ofstream(path("faults"), std::ios::trunc) << function << ' ' << spec << '\n';
}

inline void addFault(const std::string &function, const std::string &spec)
{
    std::ofstream(path("faults"), std::ios::app) << function << ' ' << spec << '\n';
}

// A fault only for the calls whose printed parameters contain `text` (one
// word, e.g. a path): "when <text> <spec>".
inline void addFaultWhen(const std::string &function, const std::string &text, const std::string &spec)
{
    addFault(function, "when " + text + " " + spec);
}

// Success with `value` (GVariant text, e.g. "['/a', '/b/*']") as the reply's
// inner "data"; the call changes nothing.
inline void addDataReply(const std::string &function, const std::string &value)
{
    addFault(function, "data " + value);
}

inline void clearFaults()
{
    unlink(path("faults").c_str());
}

struct SysDevice {
    int usbType;
    unsigned pid;
    unsigned vid;
    int perm;
    std::string serial, product, manufacturer, deviceName, displayName;
};

inline void setSysDevices(const std::vector<SysDevice> &devices)
{
    std::ofstream out(path("sys_devices"), std::ios::trunc);
    for (const SysDevice &d : devices) {
        out << d.usbType << '\t' << d.pid << '\t' << d.vid << '\t' << d.perm << '\t' << d.serial
            << '\t' << d.product << '\t' << d.manufacturer << '\t' << d.deviceName << '\t'
            << d.displayName << '\n';
    }
}

// (user type, path) pairs.
inline void setAdmctlUserPolicy(const std::vector<std::pair<int, std::string>> &entries)
{
    std::ofstream out(path("admctl_user_policy"), std::ios::trunc);
    for (const auto &entry : entries) {
        out << entry.first << '\t' << entry.second << '\n';
    }
}

// (label, path) pairs that the execution-label read answers first.
inline void setExecLabels(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::ofstream out(path("exectl_labels"), std::ios::trunc);
    for (const auto &entry : entries) {
        out << entry.first << '\t' << entry.second << '\n';
    }
}

inline void clearExecLabels()
{
    unlink(path("exectl_labels").c_str());
}

// Forgets all kernel-side state (only while no process has the store open).
inline void clearState()
{
    unlink(path("state").c_str());
    unlink(path("state.log").c_str());
}

} // namespace scene_standin

#endif
