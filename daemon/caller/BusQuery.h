#ifndef VELMO_BUSQUERY_H
#define VELMO_BUSQUERY_H

#include <sys/types.h>

#include <vector>

#include <QString>

struct DBusConnection;
class QDBusConnection;

// Questions to the system bus daemon asked synchronously in the calling
// thread, on a private connection of their own: no hop through Qt's bus
// thread, so a question costs one write and one read. The answers are the
// bus daemon's at the moment it handles the question, as on the daemon's
// main connection. Used from one thread only (the main thread). When the
// private connection cannot be opened, every question answers false and the
// caller asks through Qt instead.
class BusQuery
{
public:
    static BusQuery *instance();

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
    DBusConnection *connection();

    DBusConnection *m_connection = nullptr;
};

#endif
