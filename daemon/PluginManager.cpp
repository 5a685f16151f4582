#include "PluginManager.h"

#include <mutex>

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "DaemonPluginInterface.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "plugin_mgr", "PluginManager" };

PluginManager *PluginManager::instance()
{
    static PluginManager *manager = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { manager = new PluginManager(); });
    return manager;
}

PluginManager::~PluginManager()
{
    unloadAll();
}

void PluginManager::loadPlugins(const QString &directory)
{
    QDir dir(directory);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (QLibrary::isLibrary(entry.fileName()))
            loadPlugin(entry.absoluteFilePath());
    }
}

void PluginManager::loadPlugin(const QString &path)
{
    QPluginLoader *loader = new QPluginLoader(path);
    QObject *root = loader->instance();
    if (!root) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to load plugin:%s, error:%s", path.toUtf8().constData(),
                   loader->errorString().toUtf8().constData());
        delete loader;
        return;
    }

    DaemonPluginInterface *plugin = qobject_cast<DaemonPluginInterface *>(root);
    if (!plugin) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid plugin interface:%s", path.toUtf8().constData());
        loader->unload();
        delete loader;
        return;
    }

    // A later plug-in of the same name takes the place in the map; the
    // earlier one stays loaded.
    const QString name = plugin->name();
    m_plugins.insert(name, loader);
    VELMO_LOG(VELMO_LOG_INFO, __func__, "Successfully loaded plugin:%s", name.toUtf8().constData());
}

void PluginManager::unloadAll()
{
    for (QPluginLoader *loader : qAsConst(m_plugins)) {
        loader->unload();
        delete loader;
    }
    m_plugins.clear();
}
