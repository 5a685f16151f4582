// A daemon plug-in that puts a probe service on the bus, for the permission
// tests and the benchmark. Built in three forms from this one file:
//   PROBE_KIND=1  "/permprobe"  (type 90, module "permprobe"): calls without
//                 a check, with the classifying step, with the user check,
//                 with both checks, and a nested in-process call into form 2
//   PROBE_KIND=2  "/permprobe2" (type 91, module "permprobe2"): the inner side
//                 of the nested call
//   PROBE_KIND=3  a service of the status type without any method, so that
//                 the user check's status queries cannot be answered
#include <QDBusAbstractAdaptor>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QtPlugin>

#include "AppContext.h"
#include "BaseModel.h"
#include "BaseService.h"
#include "CallerContext.h"
#include "DaemonPluginInterface.h"
#include "HostContext.h"

#ifndef PROBE_KIND
#error PROBE_KIND must be set
#endif

// Every class stays inside this plug-in (the three forms share class names).

namespace {

QString describe(const CallerContext &c)
{
    return QStringLiteral("uid=%1 pid=%2 program=%3 callerType=%4 result=%5")
        .arg(c.uid)
        .arg(c.pid)
        .arg(c.program)
        .arg(c.callerType)
        .arg(c.result);
}

class ProbeModel : public BaseModel
{
};

class ProbeService : public BaseService
{
    Q_OBJECT
public:
#if PROBE_KIND == 1
    QString serviceName() const override { return QStringLiteral("permprobe_service"); }
    int serviceType() const override { return 90; }
    QString objectPath() const override { return QStringLiteral("/permprobe"); }
#elif PROBE_KIND == 2
    QString serviceName() const override { return QStringLiteral("permprobe2_service"); }
    int serviceType() const override { return 91; }
    QString objectPath() const override { return QStringLiteral("/permprobe2"); }
#else
    QString serviceName() const override { return QStringLiteral("mute_status_service"); }
    int serviceType() const override { return 14; }
    QString objectPath() const override { return QStringLiteral("/status"); }
#endif

public slots:
#if PROBE_KIND == 1
    int noCheck() { return 0; }
    // A slow call without a check: holds the daemon for `ms` (at most 3 s).
    int pause(int ms)
    {
        QThread::msleep(static_cast<unsigned long>(qBound(0, ms, 3000)));
        return 0;
    }
    int readCheck()
    {
        CallerContext caller;
        return checkPermission(caller, false, false, &m_model);
    }
    int userCheck(QString &scene)
    {
        CallerContext caller;
        const int r = checkPermission(caller, true, false, &m_model);
        scene = m_model.scene();
        return r;
    }
    int authCheck(QString &scene)
    {
        CallerContext caller;
        const int r = checkPermission(caller, true, true, &m_model);
        scene = m_model.scene();
        return r;
    }
    // How many bus peers the permission context remembers, this caller
    // included (it is classified first).
    int peerCount(int &count)
    {
        CallerContext caller;
        checkPermission(caller, false, false, &m_model);
        count = AppContext::instance()->cachedPeerCount();
        return 0;
    }
    // Checks the caller (user check), then calls the second probe in-process
    // and reports what both sides saw.
    int nested(QString &report)
    {
        HostContext *host = hostContext();
        CallerContext *before = host->currentCaller();
        CallerContext caller;
        const int r = checkPermission(caller, true, false, &m_model);
        if (r != 0)
            return r;
        QString inner;
        int innerResult = 0;
        const bool invoked = host->invokeServiceMethod(91, "inner", Q_RETURN_ARG(int, innerResult),
                                                       Q_ARG(QString &, inner));
        report = QStringLiteral("outer{%1} inner{%2} invoked=%3 innerResult=%4 stackRestored=%5 beforeEmpty=%6")
                     .arg(describe(caller), inner)
                     .arg(invoked)
                     .arg(innerResult)
                     .arg(host->currentCaller() == &caller)
                     .arg(before == nullptr);
        return 0;
    }
#elif PROBE_KIND == 2
    int inner(QString &report)
    {
        HostContext *host = hostContext();
        CallerContext *outer = host->currentCaller();
        CallerContext caller;
        const int r = checkPermission(caller, true, false, &m_model);
        report = describe(caller) + QStringLiteral(" onStack=%1 outerBelow=%2")
                                        .arg(host->currentCaller() == &caller)
                                        .arg(outer != nullptr);
        return r;
    }
#endif

protected:
#if PROBE_KIND == 1
    QString permissionModule() const override { return QStringLiteral("permprobe"); }
    // Asks the authorisation check as the device service does, a module that
    // security-management mode reserves for its own tools.
    int permissionId() const override { return 0; }
    int permissionModuleId() const override { return 6; }
#elif PROBE_KIND == 2
    QString permissionModule() const override { return QStringLiteral("permprobe2"); }
#else
    QString permissionModule() const override { return QStringLiteral("status"); }
#endif

private:
    ProbeModel m_model;
};

#if PROBE_KIND == 1
class ProbeAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.permprobe")
public:
    explicit ProbeAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    int noCheck() { return call("noCheck"); }
    int pause(int ms)
    {
        int out0 = 0;
        QMetaObject::invokeMethod(parent(), "pause", Qt::AutoConnection, Q_RETURN_ARG(int, out0), Q_ARG(int, ms));
        return out0;
    }
    int readCheck() { return call("readCheck"); }
    int userCheck(QString &scene) { return callOut("userCheck", scene); }
    int authCheck(QString &scene) { return callOut("authCheck", scene); }
    int nested(QString &report) { return callOut("nested", report); }
    int peerCount(int &count)
    {
        int out0 = 0;
        QMetaObject::invokeMethod(parent(), "peerCount", Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                                  Q_ARG(int &, count));
        return out0;
    }

private:
    int call(const char *method)
    {
        int out0 = 0;
        QMetaObject::invokeMethod(parent(), method, Qt::AutoConnection, Q_RETURN_ARG(int, out0));
        return out0;
    }
    int callOut(const char *method, QString &out)
    {
        int out0 = 0;
        QMetaObject::invokeMethod(parent(), method, Qt::AutoConnection, Q_RETURN_ARG(int, out0),
                                  Q_ARG(QString &, out));
        return out0;
    }
};
#endif

class ProbePlugin : public QObject, public DaemonPluginInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DaemonPluginInterface_iid)
    Q_INTERFACES(DaemonPluginInterface)
public:
    QString name() override { return QStringLiteral("permprobe%1").arg(PROBE_KIND); }
    BaseService *service() override
    {
        ProbeService *s = new ProbeService();
#if PROBE_KIND == 1
        new ProbeAdaptor(s);
#endif
        return s;
    }
};

} // namespace

#include "probe_plugin.moc"
