/*
 * Process entry of the daemon. It fixes the locale, raises the descriptor limit, connects to the
 * system bus, loads the plug-ins and services and, where the scene bridge is built in, starts the
 * native security library; then it runs the Qt event loop until that ends. A failed bus connection
 * or security start ends the process with status 1 before the loop is entered, while a failed
 * limit raise is only logged.
 */
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include <QCoreApplication>

#include "DbusManager.h"
#include "PluginManager.h"
#include "ServiceManager.h"
#include "velmo_unit_log.h"

#ifdef VELMO_HAVE_SCENE_BRIDGE
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#endif

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "main", "main" };

#ifndef VELMO_PLUGIN_DIR
// The build may define its own directory, but it has to stay a string literal because main() wraps
// it in QStringLiteral.
#define VELMO_PLUGIN_DIR "/usr/lib64/velmo-daemon-plugin"
#endif

// Every bus caller, walk and scene call may hold descriptors for a moment:
// the soft open-file limit is raised to the hard one, so that many callers
// at once do not run the daemon out of descriptors at the unit's default.
static void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to read the open file limit: %s", strerror(errno));
        return;
    }
    if (limit.rlim_cur == limit.rlim_max)
        return;
    // The old soft limit is kept for the failure message, since the next line overwrites it.
    const unsigned long long soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to raise the open file limit from %llu to %llu: %s", soft,
                  static_cast<unsigned long long>(limit.rlim_max), strerror(errno));
}

int main(int argc, char *argv[])
{
    // putenv() keeps this pointer instead of copying the text, so the buffer is static and must
    // stay unchanged.
    static char localeEnv[] = "LC_ALL=en_US.UTF-8";
    putenv(localeEnv);
    // Reads the environment, so LC_ALL has to be set before it.
    setlocale(LC_ALL, "");

    VELMO_LOG(VELMO_LOG_INFO, __func__, "start velmo-dameon application");
    raiseOpenFileLimit();

    QCoreApplication *app = new QCoreApplication(argc, argv);

    if (DbusManager::instance()->connectToBus(QStringLiteral("com.tarun.velmo.connection"),
                                              QStringLiteral("com.tarun.velmo")) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "com.tarun.velmo can not conneced to system bus, exiting ...");
        exit(1);
    }

    PluginManager::instance()->loadPlugins(QStringLiteral(VELMO_PLUGIN_DIR));
    ServiceManager::instance()->loadServices();
    ServiceManager::instance()->registerServices();

#ifdef VELMO_HAVE_SCENE_BRIDGE
    NativeSecurityScene *security = NativeSecurityManager::instance()->createSceneSecurity();
    if (!security || security->initNativeSecurityLib() < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "native security lib initial error, exit velmo-daemon");
        exit(1);
    }
#endif

    VELMO_LOG(VELMO_LOG_INFO, __func__, "enter velmo-dameon mainloop");
    const int ret = app->exec();
    VELMO_LOG(VELMO_LOG_INFO, __func__, "exit velmo-dameon application[%d]", ret);
    delete app;
    return ret;
}
