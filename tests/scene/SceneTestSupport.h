// Shared fixture pieces of the scene tests: a private state directory, the
// log file, and the stand-in loaded through the bridge.
#ifndef VELMO_TESTS_SCENETESTSUPPORT_H
#define VELMO_TESTS_SCENETESTSUPPORT_H

#include "NativeSecurityScene.h"
#include "SceneCall.h"
#include "WorldFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <glib.h>

// A fresh VELMO_SCENE_DIR and VELMO_LOG_FILE for one test; removed afterwards.
class SceneTempDir
{
public:
    SceneTempDir()
    {
        char pattern[] = "/tmp/velmo-scene-test-XXXXXX";
        m_root = mkdtemp(pattern);
        m_dir = m_root + "/scene";
        m_log = m_root + "/log";
        setenv("VELMO_SCENE_DIR", m_dir.c_str(), 1);
        setenv("VELMO_LOG_FILE", m_log.c_str(), 1);
    }
    ~SceneTempDir()
    {
        unsetenv("VELMO_LOG_FILE");
        const std::string command = "rm -rf '" + m_root + "'";
        if (std::system(command.c_str()) != 0) {
            // nothing more to do for a test directory
        }
    }
    const std::string &dir() const { return m_dir; }
    std::string log() const { return velmo_test::readFile(m_log); }

private:
    std::string m_root, m_dir, m_log;
};

// The stand-in through a bridge object of its own.
inline std::unique_ptr<NativeSecurityScene> loadStandin()
{
    auto scene = std::make_unique<NativeSecurityScene>();
    EXPECT_EQ(scene->initFromLibrary(STANDIN_LIBRARY), 0);
    return scene;
}

inline GVariant *parseParams(const char *text)
{
    if (!text) {
        return nullptr;
    }
    GError *error = nullptr;
    GVariant *value = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    if (!value) {
        ADD_FAILURE() << "bad params text " << text << ": " << error->message;
        g_error_free(error);
    }
    return value;
}

// One call with params in GVariant text form (or none); the whole reply.
inline SceneVariant call(NativeSecurity *bridge, const char *method, const char *params,
                         const QString &scene = QStringLiteral("ty"), int value = 0)
{
    return sceneCall(bridge, QString::fromUtf8(method), parseParams(params), scene, value);
}

// The reply's value in text form without annotations ("" when none), or the
// mapped failure code as "code <n>".
inline std::string valueText(GVariant *reply)
{
    GVariant *value = nullptr;
    const int code = sceneReplyCodes(reply, &value);
    if (code < 0) {
        return "code " + std::to_string(code);
    }
    if (!value) {
        return "";
    }
    gchar *text = g_variant_print(value, FALSE);
    std::string printed = text;
    g_free(text);
    g_variant_unref(value);
    return printed;
}

#endif
