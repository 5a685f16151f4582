// The bounds of the in-arguments, against the real daemon in the test world:
// every method with a text, list or structure in-argument, called with an
// argument of 8 MiB (a list of more elements than any real use where its
// elements hold no text) in each such position, by uid 65534 and, for the
// methods that change policy, by root: each answers its code for a bad
// argument with one log line that holds no part of the argument, the same
// daemon answers the next call, and nothing stored changes (the daemon's
// files under /etc/velmo, the scene stand-in's state, no scene call at all).
// Package names of 8 MiB, which the package database copies onto the stack
// of the thread that asks, leave the daemon up; the package check itself
// refuses them too, for callers in the same process.
//
// The calls are made by this program itself in a mode of its own
// (--bounds-calls), run as the caller with setpriv: an argument of 8 MiB
// does not fit on a command line.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LargeWalk.h"
#include "SceneStandin.h"
#include "VelmoSystemUtils.h"
#include "WorldFiles.h"
#include "WorldShell.h"
#include "method_table.h"

namespace {

using velmo_test::LogTail;
using velmo_test::readFile;

constexpr unsigned kNobody = 65534;
constexpr size_t kHugeBytes = 8 * 1024 * 1024;
// More elements than any list may hold.
constexpr int kListBound = 1000000;
const char *const kWords[] = {"box", "dev",    "exec",   "execban", "file",   "kmod",
                              "kmodbl", "net", "proc", "status",  "userid", "wallpaper"};

// ---- the calls (run as the caller, in --bounds-calls mode) ------------------

// A call: the method `method` of the interface `word` with an argument over
// its bound at `arg`: 8 MiB of text ("big"), a list of kListBound + 1 empty
// texts ("count"), or a batch of 100,000 short paths as real use makes
// them ("batch").
struct Call {
    std::string word;
    std::string method;
    int arg = 0;
    std::string payload = "big";

    std::string label() const { return word + "." + method + "." + std::to_string(arg) + "." + payload; }
    static bool parse(const std::string &text, Call &call)
    {
        std::stringstream in(text);
        std::string arg;
        if (!std::getline(in, call.word, '.') || !std::getline(in, call.method, '.') || !std::getline(in, arg, '.') ||
            !std::getline(in, call.payload))
            return false;
        call.arg = std::atoi(arg.c_str());
        return true;
    }
};

// The in-signatures of the methods of one interface, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> methodsOf(GDBusConnection *bus, const std::string &word)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    GVariant *reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", ("/" + word).c_str(),
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
                                                  nullptr);
    if (!reply)
        return out;
    const gchar *xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceInfo *iface =
        node ? g_dbus_node_info_lookup_interface(node, ("com.tarun.velmo." + word).c_str()) : nullptr;
    for (GDBusMethodInfo **m = iface ? iface->methods : nullptr; m && *m; ++m) {
        std::vector<std::string> in;
        for (GDBusArgInfo **a = (*m)->in_args; a && *a; ++a)
            in.emplace_back((*a)->signature);
        out.emplace_back((*m)->name, in);
    }
    if (node)
        g_dbus_node_info_unref(node);
    g_variant_unref(reply);
    return out;
}

// A type that carries text or a list.
bool bounded(const std::string &signature)
{
    return signature.find('s') != std::string::npos || signature[0] == 'a' || signature[0] == '(';
}

GVariant *neutral(const GVariantType *type)
{
    if (g_variant_type_is_array(type))
        return g_variant_new_array(g_variant_type_element(type), nullptr, 0);
    if (g_variant_type_is_tuple(type)) {
        std::vector<GVariant *> fields;
        for (const GVariantType *f = g_variant_type_first(type); f; f = g_variant_type_next(f))
            fields.push_back(neutral(f));
        return g_variant_new_tuple(fields.data(), fields.size());
    }
    switch (g_variant_type_peek_string(type)[0]) {
    case 's':
        return g_variant_new_string("");
    case 'u':
        return g_variant_new_uint32(0);
    default:
        return g_variant_new_int32(0);
    }
}

GVariant *hugeText()
{
    std::string text(kHugeBytes, 'a');
    text[0] = '/';
    return g_variant_new_string(text.c_str());
}

// Element `i` of a list of `type` as real use fills it: a short path for a
// text (a package, module or card name alike), i + 1 for a number (pid 1 is
// the world's first process, most others do not run), i for an unsigned.
GVariant *element(const GVariantType *type, int i)
{
    if (g_variant_type_is_tuple(type)) {
        std::vector<GVariant *> fields;
        for (const GVariantType *f = g_variant_type_first(type); f; f = g_variant_type_next(f))
            fields.push_back(element(f, i));
        return g_variant_new_tuple(fields.data(), fields.size());
    }
    switch (g_variant_type_peek_string(type)[0]) {
    case 's':
        return g_variant_new_string(("/usr/share/velmo-batch/file-" + std::to_string(i)).c_str());
    case 'u':
        return g_variant_new_uint32(guint32(i));
    default:
        return g_variant_new_int32(i + 1);
    }
}

// A list of `type` with `count` elements.
GVariant *listOf(const GVariantType *type, int count)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, type);
    for (int i = 0; i < count; ++i)
        g_variant_builder_add_value(&builder, element(g_variant_type_element(type), i));
    return g_variant_builder_end(&builder);
}

// A value of `type` over its bound: its first text 8 MiB long, or, with no
// text in it, a list of kListBound + 1 elements; with a payload "n<count>",
// a list of that many elements.
GVariant *over(const GVariantType *type, const std::string &payload)
{
    if (payload.size() > 1 && payload[0] == 'n' && g_variant_type_is_array(type))
        return listOf(type, std::atoi(payload.c_str() + 1));
    const std::string sig(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
    if (sig == "s")
        return hugeText();
    if (sig == "as" && payload == "count") {
        std::vector<const gchar *> empty(kListBound + 1, "");
        return g_variant_new_strv(empty.data(), gssize(empty.size()));
    }
    if (sig == "as" && payload == "batch") {
        std::vector<std::string> paths;
        for (int i = 0; i < 100000; ++i)
            paths.push_back("/usr/share/velmo-batch/file-" + std::to_string(i));
        std::vector<const gchar *> texts;
        for (const std::string &p : paths)
            texts.push_back(p.c_str());
        return g_variant_new_strv(texts.data(), gssize(texts.size()));
    }
    if (g_variant_type_is_array(type)) {
        const GVariantType *element = g_variant_type_element(type);
        if (sig.find('s') != std::string::npos) {
            GVariant *one = over(element, payload);
            return g_variant_new_array(element, &one, 1);
        }
        // Elements of numbers only have a fixed size: kListBound + 1 of
        // them, all zero, laid out at once.
        GVariant *zero = g_variant_ref_sink(neutral(element));
        const gsize bytes = g_variant_get_size(zero) * (kListBound + 1);
        g_variant_unref(zero);
        return g_variant_new_from_data(type, g_malloc0(bytes), bytes, TRUE, g_free, nullptr);
    }
    std::vector<GVariant *> fields;
    bool done = false;
    for (const GVariantType *f = g_variant_type_first(type); f; f = g_variant_type_next(f)) {
        const bool text = !done && g_variant_type_equal(f, G_VARIANT_TYPE_STRING);
        fields.push_back(text ? hugeText() : neutral(f));
        done = done || text;
    }
    return g_variant_new_tuple(fields.data(), fields.size());
}

// Makes each call of `labels`, then the next call of the daemon (a device
// read that asks nothing of the scene plug-in); prints "<label> <reply>" and
// "next <reply>" for each, a reply in GVariant text or "ERROR <name>".
int boundsCalls(int count, char **labels)
{
    GError *failed = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failed);
    if (!bus) {
        printf("ERROR no bus: %s\n", failed->message);
        g_clear_error(&failed);
        return 2;
    }
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> interfaces;
    const auto print = [](const std::string &head, GVariant *reply, GError *error) {
        if (reply) {
            gchar *text = g_variant_print(reply, FALSE);
            printf("%s %.200s\n", head.c_str(), text);
            g_free(text);
            g_variant_unref(reply);
        } else {
            gchar *name = g_dbus_error_get_remote_error(error);
            printf("%s ERROR %s\n", head.c_str(), name ? name : error->message);
            g_free(name);
            g_clear_error(&error);
        }
        fflush(stdout);
    };
    for (int i = 0; i < count; ++i) {
        Call call;
        if (!Call::parse(labels[i], call))
            return 2;
        auto &methods = interfaces[call.word];
        if (methods.empty())
            methods = methodsOf(bus, call.word);
        std::vector<std::string> in;
        for (const auto &m : methods) {
            if (m.first == call.method)
                in = m.second;
        }
        if (size_t(call.arg) >= in.size()) {
            printf("%s ERROR no such argument\n", call.label().c_str());
            continue;
        }
        // A payload "n<count>i<number>" gives the other int arguments <number>.
        const size_t numberAt = call.payload[0] == 'n' ? call.payload.find('i') : std::string::npos;
        std::vector<GVariant *> args;
        for (size_t a = 0; a < in.size(); ++a) {
            const GVariantType *type = G_VARIANT_TYPE(in[a].c_str());
            if (int(a) == call.arg)
                args.push_back(over(type, call.payload));
            else if (numberAt != std::string::npos && in[a] == "i")
                args.push_back(g_variant_new_int32(std::atoi(call.payload.c_str() + numberAt + 1)));
            else
                args.push_back(neutral(type));
        }
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "com.tarun.velmo", ("/" + call.word).c_str(), ("com.tarun.velmo." + call.word).c_str(),
            call.method.c_str(), g_variant_new_tuple(args.data(), args.size()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            120000, nullptr, &error);
        print(call.label(), reply, error);
        reply = g_dbus_connection_call_sync(bus, "com.tarun.velmo", "/dev", "com.tarun.velmo.dev", "getBiosUsbStatus",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
        print("next", reply, error);
    }
    g_object_unref(bus);
    return 0;
}

// ---- the test side (root) --------------------------------------------------

// What each call answered, by its label, and whether every next call answered 0.
struct Answers {
    std::map<std::string, std::string> byLabel;
    int nextAnswered = 0;
    std::vector<std::string> nextFailed;
};

// Adds what one helper printed to `answers`.
void readAnswers(FILE *out, Answers &answers)
{
    std::string last;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) {
        std::string l(buf);
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        const size_t space = l.find(' ');
        const std::string head = l.substr(0, space);
        const std::string reply = space == std::string::npos ? "" : l.substr(space + 1);
        if (head == "next") {
            if (reply == "(0,)")
                ++answers.nextAnswered;
            else
                answers.nextFailed.push_back(last + " -> " + reply);
        } else {
            answers.byLabel[head] = reply;
            last = head;
        }
    }
}

// A caller and its calls.
struct Batch {
    unsigned uid;
    std::vector<Call> calls;
};

// Makes the calls of every batch in helpers (this program in its
// --bounds-calls mode) that run side by side, `helpers` for each caller:
// the daemon's connection reads a call of 8 MiB a piece at a time, and
// several callers keep it reading. What the calls answered, by caller.
std::map<unsigned, Answers> callSideBySide(const std::vector<Batch> &batches, size_t helpers)
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = velmo_test::quote(std::string(self, n > 0 ? size_t(n) : 0)) + " --bounds-calls";
    std::vector<std::pair<unsigned, FILE *>> running;
    for (const Batch &batch : batches) {
        for (size_t h = 0; h < helpers; ++h) {
            std::string line = (batch.uid != 0 ? velmo_test::asUser(batch.uid) : std::string()) + program;
            for (size_t i = h; i < batch.calls.size(); i += helpers)
                line += " " + velmo_test::quote(batch.calls[i].label());
            if (h < batch.calls.size())
                running.emplace_back(batch.uid, popen((line + " 2>/dev/null").c_str(), "r"));
        }
    }
    std::map<unsigned, Answers> answers;
    for (const auto &helper : running) {
        if (!helper.second)
            continue;
        readAnswers(helper.second, answers[helper.first]);
        pclose(helper.second);
    }
    return answers;
}

Answers callAs(unsigned uid, const std::vector<Call> &calls)
{
    return callSideBySide({{uid, calls}}, 1)[uid];
}

// Everything the helpers printed, for a failure's message.
std::string dump(const Answers &answers)
{
    std::string text;
    for (const auto &a : answers.byLabel)
        text += "\n  " + a.first + " " + a.second.substr(0, 200);
    for (const std::string &f : answers.nextFailed)
        text += "\n  next after " + f;
    return text;
}

int codeOf(const std::string &reply)
{
    int code = INT_MIN;
    return std::sscanf(reply.c_str(), "(%d", &code) == 1 ? code : INT_MIN;
}

std::string pidOfDaemon()
{
    std::string pid = readFile("/run/velmo-world/daemon.pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    return pid;
}

// Every file below `dir` with its content (the scene journal and lock left
// out: the journal records calls, which the test reads on its own).
std::map<std::string, std::string> filesBelow(const std::string &dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename();
        if (it->is_regular_file(ec) && name != "journal" && name != "lock")
            files[it->path()] = readFile(it->path());
    }
    return files;
}

std::map<std::string, std::string> stored()
{
    std::map<std::string, std::string> all = filesBelow("/etc/velmo");
    for (auto &f : filesBelow(scene_standin::dir()))
        all.insert(f);
    return all;
}

std::string changedFiles(const std::map<std::string, std::string> &before,
                         const std::map<std::string, std::string> &after)
{
    std::string changed;
    std::set<std::string> names;
    for (const auto &f : before)
        names.insert(f.first);
    for (const auto &f : after)
        names.insert(f.first);
    for (const std::string &name : names) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        if (b == before.end() || a == after.end() || b->second != a->second)
            changed += " " + name;
    }
    return changed;
}

// The code each method answers for an argument over its bound.
const std::map<std::string, int> kBadArgumentCode = {
    {"box.addUserProtect", -1},
    {"box.removeUserProtect", -2},
    {"box.removeBox", -2},
    {"box.removeAllBoxForUser", -801},
    {"box.removeAllPolicyForUser", -801},
    {"box.setAttr", -1},
    {"box.getAttr", -4},
    {"box.checkUserProtected", -4},
    {"dev.addPolicyMultiByDevType", -801},
    {"dev.delPolicyMultiByDevType", -801},
    {"dev.updatePolicyMultiByDevType", -801},
    {"dev.addPolicyMultiByPvid", -801},
    {"dev.delPolicyMultiByPvid", -801},
    {"dev.updatePolicyMultiByPvid", -801},
    {"dev.addPolicyMultiByNetcard", -801},
    {"dev.delPolicyMultiByNetcard", -801},
    {"dev.updateConnectRecord", -801},
    {"dev.updateMultiConnectRecord", -1001},
    {"dev.addDevRecords", -801},
    {"dev.dealDevPlugMsg", -1},
    {"exec.addPolicyByMultiFile", -801},
    {"exec.addPolicyByFile", -101},
    {"exec.addPolicyByMultiDir", -801},
    {"exec.addPolicyByDir", -101},
    {"exec.addPolicyByMultiPkg", -801},
    {"exec.addPolicyByPkg", -200},
    {"exec.delPolicyByMultiFile", -801},
    {"exec.delPolicyByFile", -101},
    {"exec.delPolicyByMultiDir", -801},
    {"exec.delPolicyByDir", -101},
    {"exec.delPolicyByMultiPkg", -801},
    {"exec.delPolicyByPkg", -200},
    {"exec.updatePolicyByMultiFile", -801},
    {"exec.updatePolicyByFile", -101},
    {"exec.getWhitelistByFile", -101},
    {"exec.getWhitelistByKey", -4},
    {"exec.getWhitelistByDir", -101},
    {"exec.getWhitelistByPkg", -200},
    {"exec.checkFileInPolicy", -4},
    {"exec.getFileXattr", -101},
    {"exec.setFileXattr", -101},
    {"exec.removeFileXattr", -101},
    {"exec.setDirXattr", -101},
    {"exec.removeDirXattr", -101},
    {"execban.addPolicyByFile", -101},
    {"execban.delPolicyByFile", -101},
    {"execban.checkFileInPolicy", -801},
    {"file.addPolicyByMultiFile", -101},
    {"file.addPolicyByFile", -101},
    {"file.addPolicyByMultiDir", -101},
    {"file.addPolicyByDir", -101},
    {"file.addPolicyByMultiPkg", -200},
    {"file.addPolicyByPkg", -200},
    {"file.delPolicyByMultiFile", -101},
    {"file.delPolicyByFile", -101},
    {"file.delPolicyByMultiDir", -101},
    {"file.delPolicyByDir", -101},
    {"file.delPolicyByMultiPkg", -1},
    {"file.delPolicyByPkg", -1},
    {"file.addExceptPolicyMulti", -801},
    {"file.addExceptPolicy", -801},
    {"file.delExceptPolicyMulti", -801},
    {"file.delExceptPolicy", -801},
    {"file.addSelfProtectExceptPolicy", -801},
    {"file.delSelfProtectExceptPolicy", -801},
    {"file.checkFileInPolicy", -4},
    {"file.checkDirInPolicy", -4},
    {"file.checkPkgInPolicy", -4},
    {"file.checkExceptInExceptPolicy", -4},
    {"file.addContainerPolicyByFile", -101},
    {"file.delContainerPolicyByFile", -101},
    {"kmod.addPolicyByFile", -101},
    {"kmod.addPolicyByName", -1},
    {"kmod.delPolicyByFile", -104},
    {"kmod.delPolicyByName", -2},
    {"kmod.checkFileInPolicy", -4},
    {"kmod.checkNameInPolicy", -4},
    {"kmod.addSelfProtectExceptPolicy", -801},
    {"kmod.delSelfProtectExceptPolicy", -801},
    {"kmodbl.addPolicyByMultiFile", -101},
    {"kmodbl.addPolicyByFile", -101},
    {"kmodbl.delPolicyByMultiName", -2},
    {"kmodbl.delPolicyByName", -2},
    {"kmodbl.updatePolicyByName", -801},
    {"kmodbl.getPolicyByName", -4},
    {"kmodbl.checkFileInPolicy", -4},
    {"net.addPolicyByMultiFile", -801},
    {"net.addPolicyByFile", -101},
    {"net.addPolicyByMultiPkg", -1},
    {"net.addPolicyByPkg", -801},
    {"net.delPolicyByMultiFile", -2},
    {"net.delPolicyByFile", -101},
    {"net.delPolicyByMultiPkg", -2},
    {"net.delPolicyByPkg", -801},
    {"net.updatePolicyByFile", -101},
    {"net.updatePolicyByPkg", -801},
    {"net.getPolicyByFile", -4},
    {"net.getPolicyByPkg", -4},
    {"net.addContainerPolicyByFile", -101},
    {"net.delContainerPolicyByFile", -101},
    {"proc.addPolicyByMultiFileAndType", -101},
    {"proc.addPolicyByFileAndType", -101},
    {"proc.addPolicyByMultiPidAndType", -1},
    {"proc.updatePolicyByFileAndType", -101},
    {"proc.delPolicyByMultiFile", -101},
    {"proc.delPolicyByFile", -101},
    {"proc.delPolicyByMultiPid", -2},
    {"proc.addMultiExceptPolicyByFile", -101},
    {"proc.addExceptPolicyByFile", -101},
    {"proc.addMultiExceptPolicyByPid", -801},
    {"proc.addExceptPolicyByPid", -801},
    {"proc.delMultiExceptPolicyByFile", -101},
    {"proc.delExceptPolicyByFile", -101},
    {"proc.delMultiExceptPolicyByPid", -801},
    {"proc.delExceptPolicyByPid", -801},
    {"proc.addSelfProtectExceptPolicy", -801},
    {"proc.delSelfProtectExceptPolicy", -801},
    {"proc.checkFileInBlackList", -4},
    {"proc.checkFileInPolicy", -4},
    {"proc.checkInExceptPolicy", -4},
    {"status.setSelinuxPolicy", -800},
    {"status.sceneSwitch", -801},
    {"status.getContainerVelmoStatus", -800},
    {"status.setContainerVelmoStatus", -800},
    {"status.getContainerSubModuleStatus", -801},
    {"status.setContainerSubModuleStatus", -801},
    {"userid.getUserFromPolicyByFile", -101},
    {"userid.getUserFromPolicyByDir", -101},
    {"userid.getUserFromPolicyByPkg", -202},
    {"wallpaper.globalSet", -105},
};

bool changesPolicy(const std::string &word, const std::string &method)
{
    for (const MethodClass &m : kMethodTable) {
        if (word == m.iface && method == m.method)
            return m.kind != 'R';
    }
    return false;
}

// How many refusal lines of `call` for `uid` `log` holds.
long refusalsLogged(const std::string &log, const Call &call, unsigned uid)
{
    const std::regex line("(^|\n)E 10 \\[dbus_mgr\\] " + call.method + ": /" + call.word + " argument " +
                          std::to_string(call.arg) + "[^\n]* for uid \\[" + std::to_string(uid) + "\\] refused: ");
    return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
}

class ArgumentBoundsWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!velmo_test::inWorld())
            GTEST_SKIP() << "runs inside the test world";
        m_pid = pidOfDaemon();
        ASSERT_FALSE(m_pid.empty());
        scene_standin::clearFaults();
        scene_standin::startJournal();
        m_stored = stored();
    }
    void TearDown() override { scene_standin::stopJournal(); }

    // Every method with a bounded in-argument, one call per such argument.
    static std::vector<Call> everyBoundedArgument()
    {
        std::vector<Call> calls;
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (!bus)
            return calls;
        for (const char *word : kWords) {
            for (const auto &m : methodsOf(bus, word)) {
                for (size_t a = 0; a < m.second.size(); ++a) {
                    if (bounded(m.second[a]))
                        calls.push_back(Call{word, m.first, int(a)});
                }
            }
        }
        g_object_unref(bus);
        return calls;
    }

    // Each call answered its method's code and was logged once, without its
    // argument; the same daemon answered each next call; nothing stored
    // changed and the scene plug-in was not called.
    void expectRefused(const std::vector<Call> &calls, unsigned uid, const Answers &answers, const LogTail &log)
    {
        const std::string logged = log.since();
        for (const Call &call : calls) {
            const std::string key = call.word + "." + call.method;
            const auto expected = kBadArgumentCode.find(key);
            if (expected == kBadArgumentCode.end()) {
                ADD_FAILURE() << key << " has a bounded argument but no code in this test's table";
                continue;
            }
            const auto reply = answers.byLabel.find(call.label());
            ASSERT_NE(reply, answers.byLabel.end()) << call.label() << " was not answered (uid " << uid << ")"
                                                   << dump(answers);
            EXPECT_EQ(codeOf(reply->second), expected->second) << call.label() << " -> " << reply->second;
            EXPECT_EQ(refusalsLogged(logged, call, uid), 1) << call.label() << " for uid " << uid;
        }
        EXPECT_EQ(answers.nextAnswered, int(calls.size()));
        for (const std::string &failed : answers.nextFailed)
            ADD_FAILURE() << "next call after " << failed;
        EXPECT_EQ(logged.find(std::string(256, 'a')), std::string::npos) << "an argument reached the log";
        EXPECT_EQ(pidOfDaemon(), m_pid);
        EXPECT_EQ(velmo_test::run("velmo-world-daemon status >/dev/null 2>&1"), 0);
        EXPECT_EQ(changedFiles(m_stored, stored()), "");
        EXPECT_TRUE(scene_standin::journal().empty()) << scene_standin::journal().front().substr(0, 300);
    }

    std::string m_pid;
    std::map<std::string, std::string> m_stored;
};

TEST_F(ArgumentBoundsWorld, EveryBoundedArgumentOver8MiBIsRefusedWithItsCodeAndChangesNothing)
{
    const std::vector<Call> all = everyBoundedArgument();
    ASSERT_GT(all.size(), 100u);
    std::vector<Call> changes;
    for (const Call &c : all) {
        if (changesPolicy(c.word, c.method))
            changes.push_back(c);
    }

    LogTail log;
    std::map<unsigned, Answers> answers = callSideBySide({{kNobody, all}, {0, changes}}, 3);
    expectRefused(all, kNobody, answers[kNobody], log);
    expectRefused(changes, 0, answers[0], log);
}

TEST_F(ArgumentBoundsWorld, PackageNamesOf8MiBLeaveTheDaemonUpAndAnswering)
{
    // The package database copies the name onto the stack of the thread
    // that asks; a walk's thread has 8 MiB of it.
    const std::vector<Call> byNobody = {{"exec", "getWhitelistByPkg", 0}, {"userid", "getUserFromPolicyByPkg", 0}};
    const std::vector<Call> byRoot = {
        {"exec", "addPolicyByPkg", 0}, {"exec", "delPolicyByPkg", 0}, {"file", "addPolicyByPkg", 0}};
    LogTail log;
    Answers nobody = callAs(kNobody, byNobody);
    Answers root = callAs(0, byRoot);
    EXPECT_EQ(codeOf(nobody.byLabel["exec.getWhitelistByPkg.0.big"]), -200) << dump(nobody) << dump(root);
    EXPECT_EQ(codeOf(nobody.byLabel["userid.getUserFromPolicyByPkg.0.big"]), -202);
    EXPECT_EQ(codeOf(root.byLabel["exec.addPolicyByPkg.0.big"]), -200);
    EXPECT_EQ(codeOf(root.byLabel["exec.delPolicyByPkg.0.big"]), -200);
    EXPECT_EQ(codeOf(root.byLabel["file.addPolicyByPkg.0.big"]), -200);
    EXPECT_EQ(nobody.nextAnswered + root.nextAnswered, 5) << log.since().substr(0, 3000);
    EXPECT_EQ(pidOfDaemon(), m_pid);
    EXPECT_EQ(velmo_test::run("velmo-world-daemon status >/dev/null 2>&1"), 0);
    EXPECT_EQ(changedFiles(m_stored, stored()), "");
}

TEST_F(ArgumentBoundsWorld, ListsAreBoundedByCountAndARealBatchPasses)
{
    // A million and one empty paths: refused by their count.
    const std::vector<Call> count = {{"exec", "addPolicyByMultiFile", 0, "count"}};
    LogTail log;
    Answers refused = callAs(kNobody, count);
    EXPECT_EQ(codeOf(refused.byLabel["exec.addPolicyByMultiFile.0.count"]), -801) << dump(refused);
    EXPECT_TRUE(log.contains(" of 1000001 elements for uid [65534] refused: over its bound of 100000 elements"))
        << log.since().substr(0, 2000);

    // 100,000 paths, as a real batch holds: the call reaches the service,
    // whose permission step refuses this caller.
    const std::vector<Call> batch = {{"file", "addPolicyByMultiFile", 0, "batch"}};
    LogTail batchLog;
    Answers passed = callAs(kNobody, batch);
    EXPECT_EQ(codeOf(passed.byLabel["file.addPolicyByMultiFile.0.batch"]), -500) << dump(passed);
    EXPECT_FALSE(batchLog.contains("refused: over its bound")) << batchLog.since().substr(0, 2000);
    EXPECT_EQ(changedFiles(m_stored, stored()), "");
}

// ---- lists at their bounds ---------------------------------------------------

// Every list in-argument with the bound of its kind. `rootAtBound` is false
// where root's list at its bound is still made element by element at a cost
// that no bound in real use keeps short: exec's changes walk every element on
// root's walk lane (minutes for 100,000 missing files or 4,096 packages).
// Those lists are still sent past their bound by root. File's package adds
// and net's program and package lists ask the package database about each
// element in one run of look-ups on the main thread, at their bound too.
// `number` is the value of the call's other int arguments (net's adds take
// a status of 1 to 3 before they look at their list).
struct ListBound {
    const char *word;
    const char *method;
    int arg;
    int bound;
    bool rootAtBound = true;
    int number = 0;
};
constexpr int kPaths = 100000, kPrograms = 4096, kExceptions = 4096, kPackages = 4096, kModules = 16384,
              kPids = 32768, kSubModules = 256, kTypePolicies = 1024, kPvidPolicies = 2048, kDeviceRecords = 4096;
const ListBound kListBounds[] = {
    {"dev", "addPolicyMultiByDevType", 0, kTypePolicies},
    {"dev", "delPolicyMultiByDevType", 0, kTypePolicies},
    {"dev", "updatePolicyMultiByDevType", 0, kTypePolicies},
    {"dev", "addPolicyMultiByPvid", 0, kPvidPolicies},
    {"dev", "delPolicyMultiByPvid", 0, kPvidPolicies},
    {"dev", "updatePolicyMultiByPvid", 0, kPvidPolicies},
    {"dev", "addPolicyMultiByNetcard", 0, kDeviceRecords},
    {"dev", "delPolicyMultiByNetcard", 0, kDeviceRecords},
    {"dev", "updateMultiConnectRecord", 0, kDeviceRecords},
    {"dev", "addDevRecords", 0, kDeviceRecords},
    {"exec", "addPolicyByMultiFile", 0, kPaths, false},
    {"exec", "addPolicyByMultiDir", 0, kPaths, false},
    {"exec", "addPolicyByMultiPkg", 0, kPackages, false},
    {"exec", "delPolicyByMultiFile", 0, kPaths, false},
    {"exec", "delPolicyByMultiDir", 0, kPaths, false},
    {"exec", "delPolicyByMultiPkg", 0, kPackages, false},
    {"exec", "updatePolicyByMultiFile", 0, kPaths, false},
    {"file", "addPolicyByMultiFile", 0, kPaths},
    {"file", "addPolicyByMultiDir", 0, kPaths},
    {"file", "addPolicyByMultiPkg", 0, kPackages},
    {"file", "delPolicyByMultiFile", 0, kPaths},
    {"file", "delPolicyByMultiDir", 0, kPaths},
    {"file", "delPolicyByMultiPkg", 0, kPackages},
    {"file", "addExceptPolicyMulti", 3, kExceptions},
    {"file", "delExceptPolicyMulti", 3, kExceptions},
    {"kmodbl", "addPolicyByMultiFile", 0, kModules},
    {"kmodbl", "delPolicyByMultiName", 0, kModules},
    {"net", "addPolicyByMultiFile", 1, kPrograms, true, 3},
    {"net", "addPolicyByMultiPkg", 1, kPackages, true, 3},
    {"net", "delPolicyByMultiFile", 1, kPrograms},
    {"net", "delPolicyByMultiPkg", 1, kPackages},
    {"proc", "addPolicyByMultiFileAndType", 0, kPrograms},
    {"proc", "addPolicyByMultiPidAndType", 0, kPids},
    {"proc", "delPolicyByMultiFile", 0, kPrograms},
    {"proc", "delPolicyByMultiPid", 0, kPids},
    {"proc", "addMultiExceptPolicyByFile", 2, kExceptions},
    {"proc", "addMultiExceptPolicyByPid", 2, kExceptions},
    {"proc", "delMultiExceptPolicyByFile", 2, kExceptions},
    {"proc", "delMultiExceptPolicyByPid", 2, kExceptions},
    {"status", "sceneSwitch", 0, kSubModules},
};

// A field of the daemon's /proc/<pid>/status in MB ("VmRSS", "VmHWM"); -1
// when unread.
double daemonMb(const std::string &pid, const std::string &field)
{
    const std::string status = readFile("/proc/" + pid + "/status");
    const size_t at = status.find("\n" + field + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 2) / 1024.0;
}

// Each list method, called with a list at its bound and one past it, by
// uid 65534 and by root: the list at its bound is not refused for its
// length, the one past it is, with the method's code and one line; another
// client's status reads are answered meanwhile without a long wait (the
// daemon reads, checks and answers each call within a few tens of
// milliseconds of its main thread); and the daemon keeps no more than
// 100 MB resident after.
TEST_F(ArgumentBoundsWorld, ListsAtTheirBoundHoldNobodyAndOnePastItAreRefused)
{
    struct Figure {
        std::string what;
        double slowestMs;
        double residentMb;
    };
    // The scene stand-in's journal would print every list it is handed.
    scene_standin::stopJournal();
    std::vector<Figure> figures;
    double slowest = 0, mostResident = 0;
    for (const unsigned uid : {kNobody, 0u}) {
        for (const ListBound &list : kListBounds) {
            const bool atBound = uid != 0 || list.rootAtBound;
            const std::string number = list.number ? "i" + std::to_string(list.number) : "";
            const Call at{list.word, list.method, list.arg, "n" + std::to_string(list.bound) + number};
            const Call past{list.word, list.method, list.arg, "n" + std::to_string(list.bound + 1) + number};
            const std::string what = std::string(list.word) + "." + list.method + " by uid " + std::to_string(uid) +
                                     (atBound ? "" : " (past only)");
            SCOPED_TRACE(what);
            LogTail log;
            large_walk::CallTimer status("/status", "com.tarun.velmo.status", "getVelmoStatus");
            ASSERT_TRUE(status.connected());
            const auto start = std::chrono::steady_clock::now();
            const Answers answers = atBound ? callAs(uid, {at, past}) : callAs(uid, {past});
            const double tookMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            status.stop();
            const std::string logged = log.since();
            const std::string refusal = " of " + std::to_string(list.bound + 1) + " elements for uid [" +
                                        std::to_string(uid) + "] refused: over its bound of " +
                                        std::to_string(list.bound) + " elements";

            if (atBound) {
                const auto atReply = answers.byLabel.find(at.label());
                ASSERT_NE(atReply, answers.byLabel.end()) << dump(answers);
                EXPECT_NE(codeOf(atReply->second), INT_MIN) << atReply->second;
                EXPECT_EQ(logged.find(" of " + std::to_string(list.bound) + " elements for uid"), std::string::npos)
                    << atReply->second;
            }
            const auto pastReply = answers.byLabel.find(past.label());
            ASSERT_NE(pastReply, answers.byLabel.end()) << dump(answers);
            EXPECT_EQ(codeOf(pastReply->second), kBadArgumentCode.at(std::string(list.word) + "." + list.method))
                << pastReply->second;
            EXPECT_EQ(velmo_test::countOf(logged, refusal), 1u) << logged.substr(0, 2000);
            EXPECT_EQ(answers.nextAnswered, atBound ? 2 : 1) << dump(answers);
            EXPECT_EQ(status.failed(), 0);

            // Memory the calls took is given back within a few seconds.
            double resident = daemonMb(m_pid, "VmRSS");
            for (int i = 0; i < 50 && resident > 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                resident = daemonMb(m_pid, "VmRSS");
            }
            figures.push_back({what, status.longestMs(), resident});
            std::printf("%-56s calls %8.1f ms, slowest status read %7.1f ms, resident after %6.1f MB\n",
                        what.c_str(), tookMs, status.longestMs(), resident);
            std::fflush(stdout);
            slowest = std::max(slowest, status.longestMs());
            mostResident = std::max(mostResident, resident);
            // A busy machine may stall any one read; no list call may hold
            // the daemon for anything near a second.
            EXPECT_LT(status.longestMs(), 1000) << status.answered() << " status reads";
            EXPECT_GT(resident, 0);
            EXPECT_LT(resident, 100);
        }
    }
    for (const Figure &f : figures)
        std::printf("%-56s slowest status read %7.1f ms, resident after %6.1f MB\n", f.what.c_str(), f.slowestMs,
                    f.residentMb);
    std::printf("all lists: slowest status read %.1f ms, resident at most %.1f MB after, peak %.1f MB\n", slowest,
                mostResident, daemonMb(m_pid, "VmHWM"));
    EXPECT_EQ(pidOfDaemon(), m_pid);
}

// In the same process: the package check refuses a name over 4,096 bytes
// without asking the package database (on a thread with 8 MiB of stack, as
// a walk's), and still asks it about one of 4,096.
void *askAboutPackages(void *)
{
    const std::string huge(kHugeBytes, 'a');
    std::vector<std::string> files;
    const bool answered = VelmoSystemUtils::checkPkgInstalled(huge) == 0 &&
                          VelmoSystemUtils::getAllFileByPkg(huge, files) == -1 && files.empty() &&
                          VelmoSystemUtils::getVersionByPkg(huge).empty() &&
                          VelmoSystemUtils::getDesktopFileByPkg(huge).empty();
    return answered ? reinterpret_cast<void *>(1) : nullptr;
}

TEST(PackageCheck, RefusesNamesOver4096BytesBeforeThePackageDatabase)
{
    if (!velmo_test::inWorld())
        GTEST_SKIP() << "runs inside the test world (the package database is the world's)";
    velmo_test::TempDir dir;
    const std::string logFile = dir.path() + "/utils.log";
    setenv("VELMO_LOG_FILE", logFile.c_str(), 1);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, askAboutPackages, nullptr), 0);
    void *answered = nullptr;
    pthread_join(thread, &answered);
    pthread_attr_destroy(&attr);
    EXPECT_NE(answered, nullptr);

    const std::string log = readFile(logFile);
    EXPECT_EQ(velmo_test::countOf(log, "package name of 8388608 bytes not looked up: longer than 4096 bytes"), 4u)
        << log.substr(0, 2000);
    EXPECT_EQ(log.find(std::string(256, 'a')), std::string::npos);

    // 4,096 bytes is still a name to look up: no package has it.
    EXPECT_EQ(VelmoSystemUtils::checkPkgInstalled(std::string(4096, 'a')), 0);
    EXPECT_EQ(velmo_test::countOf(readFile(logFile), "not looked up"), 4u);
    unsetenv("VELMO_LOG_FILE");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--bounds-calls") == 0)
        return boundsCalls(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
