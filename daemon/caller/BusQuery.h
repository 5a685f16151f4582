#ifndef VELMO_BUSQUERY_H
#define VELMO_BUSQUERY_H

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
