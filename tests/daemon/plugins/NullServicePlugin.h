/*
 * Carries the same IID and interface as the echo plug-in, so what a loader has to cope with here
 * is the null pointer from service().
 */
#ifndef VELMO_TEST_NULLSERVICEPLUGIN_H
#define VELMO_TEST_NULLSERVICEPLUGIN_H

// Test-only daemon plug-in that offers no service.

#include <QObject>

#include "DaemonPluginInterface.h"

class NullServicePlugin : public QObject, public DaemonPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qor_daemon.plugininterface")
    Q_INTERFACES(DaemonPluginInterface)
public:
    QString name() override { return QStringLiteral("velmo_test_null"); }
    BaseService *service() override { return nullptr; }
};

#endif
