#ifndef VELMO_BUSQUERY_H
#define VELMO_BUSQUERY_H

#include <QString>
#include <QStringList>
#include <QVector>

struct DBusConnection;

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
    // Every name on the bus; false when it cannot be asked.
    bool listNames(QStringList &names);
    // The process id the bus recorded for each connection of `names`
    // (asked all at once); -1 for a name it gives none for. False when the
    // bus cannot be asked.
    bool unixProcessIds(const QStringList &names, QVector<long> &pids);
    // This connection's unique name (empty when not connected).
    QString uniqueName();
    // Grows by one each time a new private connection is opened: answers
    // that hold for one bus daemon's lifetime are kept per generation.
    quint64 generation() const { return m_generation; }

private:
    BusQuery() = default;
    ~BusQuery();
    BusQuery(const BusQuery &) = delete;
    BusQuery &operator=(const BusQuery &) = delete;
    DBusConnection *connection();

    DBusConnection *m_connection = nullptr;
    quint64 m_generation = 0;
};

#endif
