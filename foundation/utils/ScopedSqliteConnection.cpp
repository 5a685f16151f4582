#include "ScopedSqliteConnection.h"

ScopedSqliteConnection::ScopedSqliteConnection(const QString &connectionName, const QString &databaseFile)
    : m_name(connectionName)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(databaseFile);
}

ScopedSqliteConnection::~ScopedSqliteConnection()
{
    if (m_db.isOpen())
        m_db.close();
    // No handle to the connection may remain when it is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}
