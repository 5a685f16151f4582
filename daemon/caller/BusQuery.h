#ifndef VELMO_BUSQUERY_H
#define VELMO_BUSQUERY_H

#include <sys/types.h>

#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

struct DBusConnection;
class QDBusConnection;

// Questions to the system bus daemon asked synchronously in the calling
// thread, on a private connection of their own: no hop through Qt's bus
// thread, so a question costs one write and one read. The answers are the
// bus daemon's at the moment it handles the question, as on the daemon's
// main connection. Questions may come from any thread and are asked one at
// a time; the connection is opened (or opened again) only by the main
// thread. When the private connection cannot be opened, every question
// answers false and the caller asks through Qt instead.
class BusQuery
{
public:
    static BusQuery *instance();

    // What the bus daemon holds for a connection, as its statistics
    // (org.freedesktop.DBus.Debug.Stats.GetConnectionStats) give it: the
    // bytes of the messages queued for it and not yet written to it
    // (OutgoingBytes: what it has not read, short of its socket's buffer),
    // and of the messages read from it that the bus still holds
    // (IncomingBytes: for the daemon's own connection, its replies that
    // their callers have not read).
    struct ConnectionStats {
        enum class Answer { Given, Gone, Refused, Unanswered } answer = Answer::Unanswered;
        qint64 outgoingBytes = 0;
        qint64 incomingBytes = 0;
        // The bus's error (name and text) when Refused.
        QString error;
    };
    // Asks about each of `names` (unique names) at once: the questions go
    // out together and the answers are read in order, one round trip for
    // them all. `stats` gets one entry per name: Gone for a name the bus no
    // longer knows, Refused when the bus refuses the question (it is asked
    // of root only, and only a bus built with its statistics answers it),
    // Unanswered when no answer came in time. False, with `stats` empty,
    // when nothing could be asked.
    bool connectionStats(const QStringList &names, std::vector<ConnectionStats> &stats);

    // Whether `name` has an owner on the bus; false when it cannot be asked.
    bool nameHasOwner(const QString &name, bool &owned);

    // What the bus daemon recorded of the connection that owns `name`
    // (GetConnectionCredentials): its uid and pid (both required), its
    // groups and its process descriptor where given (-1 otherwise; the
    // caller owns it).
    struct Credentials {
        unsigned int uid = 0;
        unsigned int pid = 0;
        std::vector<gid_t> groups;
        int processFd = -1;
    };
    enum class Answer { Given, Refused, NotAsked };
    // Given; Refused, with the bus's error text in `error`, when the bus
    // names no uid and pid; NotAsked when the question cannot be put.
    Answer credentials(const QString &name, Credentials &creds, QString *error);
    // The socket of a Qt connection to the bus (the one its calls come
    // on); -1 when it has none.
    static int socketOf(const QDBusConnection &connection);

private:
    BusQuery() = default;
    ~BusQuery();
    BusQuery(const BusQuery &) = delete;
    BusQuery &operator=(const BusQuery &) = delete;
    // The private connection, opened when missing (main thread only);
    // null when there is none. Called with m_lock held.
    DBusConnection *connection();

    std::mutex m_lock;
    DBusConnection *m_connection = nullptr;
};

#endif
