// The permission context of the in-process status tests.
#ifndef VELMO_TESTS_STATUS_HOST_H
#define VELMO_TESTS_STATUS_HOST_H

#include <QMetaObject>
#include <QObject>
#include <QVector>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <vector>
#include <string>
#include <sys/stat.h>

#include "CallerContext.h"
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#include "SceneStandin.h"
#include "VelmoStatusModel.h"
#include "exec_permit_host.h"
#include "status_world.h"

namespace status_world {

// A permission context that permits every caller and, like the daemon's,
// asks the status service for the 3adm sub-module and the framework status
// during the user check (in-process, on the same thread).
class Host : public PermitAllHost
{
public:
    QObject *status = nullptr;
    int sm = 0;
    int refuse = 0;
    QVector<int> nested; // answers of the nested calls

    int checkInterfacePermission(CallerContext &caller) override
    {
        PermitAllHost::checkInterfacePermission(caller);
        if (caller.checkUser && status) {
            int adm3 = 0;
            int velmo = 0;
            QMetaObject::invokeMethod(status, "getSubModuleStatus", Qt::DirectConnection, Q_RETURN_ARG(int, adm3),
                                      Q_ARG(int, 4));
            QMetaObject::invokeMethod(status, "getVelmoStatus", Qt::DirectConnection, Q_RETURN_ARG(int, velmo));
            nested << adm3 << velmo;
        }
        caller.result = caller.checkUser ? refuse : 0;
        return caller.result;
    }
    int isSmEnabled() override { return sm; }
};

// One scene call of the journal: function, "param1" and the add-on integer.
struct SceneCallRecord {
    std::string function;
    int param1;
    int value;
    bool operator==(const SceneCallRecord &o) const
    {
        return function == o.function && param1 == o.param1 && value == o.value;
    }
};

inline std::ostream &operator<<(std::ostream &os, const SceneCallRecord &r)
{
    return os << "{" << r.function << ", " << r.param1 << ", " << r.value << "}";
}

// The changing calls (setters) of the journal.
inline std::vector<SceneCallRecord> setterCalls()
{
    static const std::regex param(R"('param1': <(-?\d+)>)");
    static const std::regex value(R"('value': <(-?\d+)>)");
    std::vector<SceneCallRecord> out;
    for (const std::string &line : scene_standin::journal()) {
        const std::string fn = line.substr(0, line.find('\t'));
        if (fn.find("_set_") == std::string::npos)
            continue;
        std::smatch m;
        int p = -9999;
        int v = -9999;
        if (std::regex_search(line, m, param))
            p = std::stoi(m[1]);
        if (std::regex_search(line, m, value))
            v = std::stoi(m[1]);
        out.push_back({fn, p, v});
    }
    return out;
}

inline std::string subSetter(int sub)
{
    return VelmoStatusModel::getSetSubModuleStatusPluginFunctionName(sub).toStdString();
}

// Once per test program: the faked kernel files, the scene stand-in with a
// store of its own in `sceneDir`, and the log copied into `log`.
inline void startInProcessWorld(const char *log, const char *sceneDir)
{
    ASSERT_TRUE(fakeKernelFiles()) << "cannot fake /proc/kallsyms, /sys/fs and /sys/module";
    removePath(sceneDir);
    ASSERT_EQ(mkdir(sceneDir, 0700), 0);
    setenv("VELMO_SCENE_DIR", sceneDir, 1);
    writeFile(log, "");
    setenv("VELMO_LOG_FILE", log, 1);
    NativeSecurityScene *bridge = NativeSecurityManager::instance()->createSceneSecurity();
    ASSERT_EQ(bridge->initNativeSecurityLib(), 0);
}

} // namespace status_world

#endif
