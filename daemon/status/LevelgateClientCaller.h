// The daemon's client of the security-level switching tool
// ("com.tarun.levelgate" at "/client"): progress texts go to the tool and
// administrator passwords come from it.
//
// The tool receives progress texts and hands over passwords, so the daemon
// talks only to a connection of root: before every call it asks the bus
// daemon who owns the name and with which uid, and addresses that unique
// name only when the uid is 0. A call that cannot be placed so fails like a
// call to an absent tool.
#ifndef VELMO_STATUS_LEVELGATE_CLIENT_CALLER_H
#define VELMO_STATUS_LEVELGATE_CLIENT_CALLER_H

#include <QDBusAbstractInterface>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QVariant>

#include <string>

class LevelgateClientInterface : public QDBusAbstractInterface
{
    Q_OBJECT
public:
    static const char *staticInterfaceName() { return "com.tarun.levelgate.client"; }

    LevelgateClientInterface(const QString &service, const QString &path, const QDBusConnection &connection,
                             QObject *parent = nullptr);
    ~LevelgateClientInterface() override;

    // printStr(s) -> i
    QDBusPendingCall printStr(const QString &str);
    // getPassword() -> (i, s strPassword)
    QDBusPendingCall getPassword();
    // The waiting form: the tool's int, `strPassword` filled from its reply
    // (an invalid reply answers -600 and leaves it alone).
    int getPassword(QString &strPassword);

private:
    // The call sent to the unique name that owns the service, when that
    // connection belongs to root; otherwise a call that has failed already.
    QDBusPendingCall callRootOwner(const QString &method, const QList<QVariant> &args);
};

class LevelgateClientCaller : public QObject
{
    Q_OBJECT
public:
    // The one caller object, created on first use.
    static LevelgateClientCaller *instance();
    ~LevelgateClientCaller() override;

    // Replaces the proxy with a new one (it does not look for the tool).
    void createInterface();
    // Drops the proxy; afterwards there is none.
    void deleteInterface();
    bool hasInterface() const { return m_pInterface != nullptr; }

    // Shows a text in the tool: its int answer, -804 without a proxy, -600
    // when the call fails.
    int clientPrintStr(const std::string &text);
    // Asks the tool for a password: its int answer (the password is stored
    // whatever it is), -804 without a proxy, -600 when the call fails; the
    // password is left alone on both failures.
    int clientGetPassword(std::string &password);

private:
    LevelgateClientCaller() : QObject(nullptr) {}

    LevelgateClientInterface *m_pInterface = nullptr;
};

#endif
