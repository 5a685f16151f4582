#ifndef VELMO_FRONTDOOR_H
#define VELMO_FRONTDOOR_H

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

struct DBusMessage;

// The calls on the daemon's connection that no service method answers,
// answered by the daemon itself, each reply through the reply gate
// (ReplyGate) like every other:
// - Introspect on every object and on the nodes above them (the text Qt
//   makes for the object, made once when it is registered);
// - org.freedesktop.DBus.Properties (the services have no properties of
//   their own; Get and GetAll answer as Qt does from the adaptors, Set
//   writes nothing);
// - org.freedesktop.DBus.Peer (Ping, GetMachineId), which libdbus would
//   answer;
// - the errors for an unknown object, interface or method, or a method
//   called with another signature, with the texts Qt gives them; a text
//   repeats at most kEcho bytes of what the caller sent (an object path has
//   no bound but the bus's message size).
// Otherwise Qt and libdbus answer such calls on their own, and a caller that
// sends many of them and reads none of the replies fills what the bus holds
// for the daemon: the bus then reads nothing more from it, and every other
// caller waits.
//
// The door stands in front of Qt's handler of the connection: the handler
// Qt gives libdbus is wrapped when it is added (the program's own
// dbus_connection_add_filter, which libdbus's callers reach first), so
// each message is looked at in Qt's bus thread before Qt sees it, at the
// cost of one look-up in a table of the registered objects' methods. A call
// it takes is answered on the main thread, in the order the calls came,
// from what the bus thread kept of it (its reply target, and cuts of its
// names and arguments). A small call is let go once answered (until then
// libdbus counts it against what the daemon reads ahead, so a flood of
// them waits in the bus); a large one (more than 64 KiB of path and
// arguments) at once, so that it never holds reading.
class FrontDoor : public QObject
{
public:
    static FrontDoor &instance();

    // What an error repeats of a name or path the caller sent, at most.
    static constexpr int kEcho = 256;

    // Answers in front of Qt on `bus` (the daemon's connection) from now
    // on; false when Qt's handler of the connection was not seen being
    // added (a program that does not carry the wrapper), and Qt answers.
    bool open(const QDBusConnection &bus);

    // `object` has been registered on `bus` at `path` (main thread): its
    // answers, and those of the nodes above it, are made now.
    void registered(const QDBusConnection &bus, const QString &path, QObject *object);

    // Bus thread: whether the door takes `message` (and answers it later).
    bool takes(DBusMessage *message);

    struct Table;
    struct Call;

private:
    FrontDoor();

    // Main thread: answers `call` (taken by takes()).
    void answer(const Call &call);

    std::shared_ptr<const Table> table() const;

    mutable std::mutex m_lock;
    std::shared_ptr<const Table> m_table;
    QDBusConnection m_bus{QString()};
};

#endif
