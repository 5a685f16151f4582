#include <clocale>
#include <cstdlib>

#include <QCoreApplication>

#include "DbusManager.h"
#include "PluginManager.h"
#include "ServiceManager.h"
#include "velmo_log.h"

#ifdef VELMO_HAVE_SCENE_BRIDGE
#include "NativeSecurityManager.h"
#include "NativeSecurityScene.h"
#endif

#define MAIN_LOG(level, ...) \
    velmo_log_v2((level), VELMO_LOG_SRC_DAEMON, "main", __func__, "main", __LINE__, __VA_ARGS__)

#ifndef VELMO_PLUGIN_DIR
#define VELMO_PLUGIN_DIR "/usr/lib64/velmo-daemon-plugin"
#endif

int main(int argc, char *argv[])
{
    static char localeEnv[] = "LC_ALL=en_US.UTF-8";
    putenv(localeEnv);
    setlocale(LC_ALL, "");

    MAIN_LOG(VELMO_LOG_INFO, "start velmo-dameon application");

    QCoreApplication *app = new QCoreApplication(argc, argv);

    if (DbusManager::instance()->connectToBus(QStringLiteral("com.tarun.velmo.connection"),
                                              QStringLiteral("com.tarun.velmo")) != 0) {
        MAIN_LOG(VELMO_LOG_ERROR, "com.tarun.velmo can not conneced to system bus, exiting ...");
        exit(1);
    }

    PluginManager::instance()->loadPlugins(QStringLiteral(VELMO_PLUGIN_DIR));
    ServiceManager::instance()->loadServices();
    ServiceManager::instance()->registerServices();

#ifdef VELMO_HAVE_SCENE_BRIDGE
    NativeSecurityScene *security = NativeSecurityManager::instance()->createSceneSecurity();
    if (!security || security->initNativeSecurityLib() < 0) {
        MAIN_LOG(VELMO_LOG_ERROR, "native security lib initial error, exit velmo-daemon");
        exit(1);
    }
#endif

    MAIN_LOG(VELMO_LOG_INFO, "enter velmo-dameon mainloop");
    const int ret = app->exec();
    MAIN_LOG(VELMO_LOG_INFO, "exit velmo-dameon application[%d]", ret);
    delete app;
    return ret;
}
