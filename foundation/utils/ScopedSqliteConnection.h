#ifndef VELMO_SCOPEDSQLITECONNECTION_H
#define VELMO_SCOPEDSQLITECONNECTION_H

#include <QSqlDatabase>
#include <QString>

// A named QSQLITE connection that lives exactly as long as this guard. The
// owner opens the database through database() and runs its queries on it;
// the destructor closes it and removes the connection again.
class ScopedSqliteConnection
{
public:
    ScopedSqliteConnection(const QString &connectionName, const QString &databaseFile);
    ~ScopedSqliteConnection();
    ScopedSqliteConnection(const ScopedSqliteConnection &) = delete;
    ScopedSqliteConnection &operator=(const ScopedSqliteConnection &) = delete;

    QSqlDatabase &database() { return m_db; }
    const QString &connectionName() const { return m_name; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

#endif
