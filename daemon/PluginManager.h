#ifndef VELMO_PLUGINMANAGER_H
#define VELMO_PLUGINMANAGER_H

#include <QMap>
#include <QPluginLoader>
#include <QString>

// Loads the daemon's Qt plug-ins and keeps them loaded, keyed by the name
// each plug-in reports.
class PluginManager
{
public:
    static PluginManager *instance();

    void loadPlugins(const QString &directory);
    void loadPlugin(const QString &path);
    const QMap<QString, QPluginLoader *> &plugins() const { return m_plugins; }
    void unloadAll();

private:
    PluginManager() = default;
    ~PluginManager();
    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;

    QMap<QString, QPluginLoader *> m_plugins;
};

#endif
