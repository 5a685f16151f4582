#ifndef VELMO_TEST_OTHERIIDPLUGIN_H
#define VELMO_TEST_OTHERIIDPLUGIN_H

// Test-only Qt plug-in of another interface: the daemon must refuse it.

#include <QObject>
#include <QtPlugin>

class OtherInterface
{
public:
    virtual ~OtherInterface() {}
    virtual int answer() = 0;
};
Q_DECLARE_INTERFACE(OtherInterface, "org.example.velmo_test.other")

class OtherIidPlugin : public QObject, public OtherInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.velmo_test.other")
    Q_INTERFACES(OtherInterface)
public:
    int answer() override { return 42; }
};

#endif
