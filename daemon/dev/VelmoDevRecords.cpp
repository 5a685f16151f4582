// The device connection records: the table device_record in the service's
// SQLite database. Every operation opens the database under the connection
// name "devctl_connection" and closes and removes it again before it returns.
// A row is open while its duration_time is "00:00:00"; the newest open row of
// a device (same vid, pid and serial) is the open row with the largest id.

#include "VelmoDevService.h"

#include "CallerContext.h"
#include "ScopedSqliteConnection.h"
#include "VelmoDevRecordFiles.h"
#include "velmo_unit_log.h"
#include "VelmoSystemUtils.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "dev", "dev/VelmoDevService" };

namespace {

// One log line for a path whose access was tightened or could not be made
// private; nothing when it was private already.
void logPrivateAccess(const char *func, const std::string &path, const dev_record_files::Tightening &t)
{
    using dev_record_files::Tightening;
    if (t.result == Tightening::Tightened)
        VELMO_LOG(VELMO_LOG_WARN, func, "access to [%s] tightened from %04o to %04o%s", path.c_str(),
                static_cast<unsigned>(t.before), static_cast<unsigned>(t.after),
                t.namedAclEntries ? ", named ACL entries kept" : "");
    else if (t.result == Tightening::Failed)
        VELMO_LOG(VELMO_LOG_ERROR, func, "cannot make [%s] private: %s: %s", path.c_str(), t.what.c_str(),
                  t.error ? strerror(t.error) : "");
}

const char kCreateTable[] =
    "CREATE TABLE device_record ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "usb_type INTEGER, pid INTEGER, vid INTEGER, serial TEXT, access_date TEXT, "
    "duration_time TEXT, display_name TEXT, perm INTEGER)";
const char kCreateIndex[] =
    "CREATE INDEX IF NOT EXISTS device_record_identity ON device_record (vid, pid, serial)";

// The newest open row of a device, by vid, pid and serial.
const char kNewestOpenId[] =
    "SELECT id FROM device_record "
    "WHERE duration_time='00:00:00' AND vid = ? AND pid = ? AND serial = ? "
    "ORDER BY id DESC LIMIT 1";
const char kOpenRows[] =
    "SELECT * FROM device_record "
    "WHERE duration_time='00:00:00' AND vid = ? AND pid = ? AND serial = ? "
    "ORDER BY id DESC";
const char kOpenRowsShort[] =
    "SELECT id, access_date FROM device_record "
    "WHERE duration_time='00:00:00' AND vid = ? AND pid = ? AND serial = ? "
    "ORDER BY id DESC";
// The open rows of a device that counts its USB type too.
const char kOpenRowsOfType[] =
    "SELECT id FROM device_record "
    "WHERE usb_type = ? AND pid = ? AND vid = ? AND serial = ? AND duration_time='00:00:00' "
    "ORDER BY id DESC";
const char kInsert[] =
    "INSERT INTO device_record "
    "(usb_type, pid, vid, serial, access_date, duration_time, display_name, perm) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const char kUpdate[] =
    "UPDATE device_record SET "
    "usb_type = ?, access_date = ?, duration_time = ?, display_name = ?, perm = ? "
    "WHERE id = ?";
const char kClose[] = "UPDATE device_record SET duration_time = ? WHERE id = ?";
const char kSixtyDays[] =
    "SELECT * FROM device_record "
    "WHERE datetime(access_date) BETWEEN datetime('now', 'localtime', 'start of day', '-60 days') "
    "AND datetime('now', 'localtime') "
    "ORDER BY datetime(access_date) DESC";

// The driver's text of the last error, in the local 8-bit encoding.
QByteArray errorText(const QSqlError &error)
{
    return error.text().toLocal8Bit();
}

// The SQLite connection under a QSQLITE database, or null.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QString textColumn(sqlite3_stmt *stmt, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

bool isOpenDuration(sqlite3_stmt *stmt, int column)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    return text && sqlite3_column_bytes(stmt, column) == 8 && std::memcmp(text, "00:00:00", 8) == 0;
}

// A column read as text and taken as an unsigned decimal number; 0 when the
// text is not one or does not fit.
uint decimalColumn(sqlite3_stmt *stmt, int column)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    const int length = sqlite3_column_bytes(stmt, column);
    if (!text || length == 0)
        return 0;
    quint64 value = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xffffffffULL)
            return 0;
    }
    return static_cast<uint>(value);
}

// The texts of one column seen lately, by a hash of their bytes: a text
// read again is handed out as the same shared QString.
class RecentTexts
{
public:
    QString text(sqlite3_stmt *stmt, int column)
    {
        const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        if (!bytes)
            return QString();
        const int length = sqlite3_column_bytes(stmt, column);
        Slot &slot = m_slots[qHashBits(bytes, static_cast<size_t>(length)) % kSlots];
        if (slot.key.size() != length || std::memcmp(slot.key.constData(), bytes, static_cast<size_t>(length)) != 0) {
            slot.key = QByteArray(bytes, length);
            slot.value = QString::fromUtf8(bytes, length);
        }
        return slot.value;
    }

private:
    static constexpr int kSlots = 256;
    struct Slot {
        QByteArray key;
        QString value;
    };
    Slot m_slots[kSlots];
};

// How pid and vid are written by an insert.
enum class IdForm { Text, Number };

void bindInsert(QSqlQuery &query, const VelmoDevRecordInfoDbus &r, IdForm form)
{
    query.addBindValue(r.usb_type);
    if (form == IdForm::Text) {
        query.addBindValue(QString::number(r.pid));
        query.addBindValue(QString::number(r.vid));
    } else {
        query.addBindValue(r.pid);
        query.addBindValue(r.vid);
    }
    query.addBindValue(r.serial);
    query.addBindValue(r.access_date);
    query.addBindValue(r.duration_time);
    query.addBindValue(r.display_name);
    query.addBindValue(r.perm);
}

void bindUpdate(QSqlQuery &query, const VelmoDevRecordInfoDbus &r, int id)
{
    query.addBindValue(r.usb_type);
    query.addBindValue(r.access_date);
    query.addBindValue(r.duration_time);
    query.addBindValue(r.display_name);
    query.addBindValue(r.perm);
    query.addBindValue(id);
}

void bindIdentity(QSqlQuery &query, uint vid, uint pid, const QString &serial)
{
    query.addBindValue(vid);
    query.addBindValue(pid);
    query.addBindValue(serial);
}

// Runs a prepared insert or full update for one record; 0, or the code with
// the statement's error logged.
int insertRow(const char *func, QSqlQuery &insert, const VelmoDevRecordInfoDbus &r, IdForm form)
{
    bindInsert(insert, r, form);
    if (!insert.exec()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Insert failed:%s", errorText(insert.lastError()).constData());
        return -303;
    }
    insert.finish();
    return 0;
}

int updateRow(const char *func, QSqlQuery &update, const VelmoDevRecordInfoDbus &r, int id)
{
    bindUpdate(update, r, id);
    if (!update.exec()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Update failed:%s", errorText(update.lastError()).constData());
        return -304;
    }
    update.finish();
    return 0;
}

// Begins a list's transaction; false with the database's error logged.
bool beginTransaction(const char *func, QSqlDatabase &db, const char *failFmt)
{
    if (db.transaction())
        return true;
    VELMO_LOG(VELMO_LOG_ERROR, func, failFmt, errorText(db.lastError()).constData());
    return false;
}

// Ends a list's transaction: commits when result is not negative, else rolls
// back (none of the list's rows stays). The result, or -306 when the commit
// fails.
int endTransaction(const char *func, QSqlDatabase &db, int result, const char *commitFmt)
{
    if (result < 0) {
        if (!db.rollback())
            VELMO_LOG(VELMO_LOG_ERROR, func, "Rollback failed:%s", errorText(db.lastError()).constData());
        return result;
    }
    if (!db.commit()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, commitFmt, errorText(db.lastError()).constData());
        db.rollback();
        return -306;
    }
    return result;
}

// The duration of an open row that began at accessDate, as of now: its text,
// or empty (logged) when it is under a second.
QString closingDuration(const char *func, const QString &accessDate)
{
    const std::string end = VelmoSystemUtils::getCurrentTime();
    const int64_t start = accessDate.isEmpty() ? 0 : VelmoSystemUtils::getTimeStamp(accessDate.toStdString());
    const int64_t stop = VelmoSystemUtils::getTimeStamp(end);
    const double diff = static_cast<double>(stop - start);
    const QString text = VelmoDevService::durationText(diff);
    if (text.isEmpty())
        VELMO_LOG(VELMO_LOG_INFO, func, "Invalid time diff:startTime[%ld] endTime[%ld] diff[%f]", static_cast<long>(start),
                 static_cast<long>(stop), diff);
    return text;
}

} // namespace

QString VelmoDevService::durationText(double seconds)
{
    if (!(seconds >= 1.0))
        return QString();
    const int hours = static_cast<int>(seconds / 3600);
    const double rest = seconds - static_cast<double>(hours) * 3600;
    const int minutes = static_cast<int>(rest / 60);
    const int secs = static_cast<int>(rest - minutes * 60);
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

bool VelmoDevService::openDatabase(const char *func, ScopedSqliteConnection &connection)
{
    // The directory is the database's own: 0700, the database and its side
    // files 0600, tightened when found more open. SQLite gives a journal it
    // creates the database's mode as stat shows it (with an access ACL, its
    // mask in the group bits); the directory keeps such a journal from
    // everyone the database's own entries do not let in. The database is
    // opened only where no one but root can change it, by the checked path
    // any link leads to, or not at all.
    const std::string file = QFile::encodeName(m_databaseFile).toStdString();
    const dev_record_files::DatabasePlace place = dev_record_files::prepareDatabase(file);
    for (const dev_record_files::DatabasePlace::Step &step : place.steps)
        logPrivateAccess(func, step.path, step.tightening);
    if (!place.refusal.empty()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "open database error: %s", place.refusal.c_str());
        return false;
    }

    QSqlDatabase &db = connection.database();
    db.setDatabaseName(QFile::decodeName(place.file.c_str()));
    if (!db.open()) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "open database error");
        return false;
    }
    // SQLite follows links of its own accord: what it opened must be the
    // file checked above.
    sqlite3 *handle = sqliteHandle(db);
    const char *opened = handle ? sqlite3_db_filename(handle, "main") : nullptr;
    if (!opened || place.file != opened) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "open database error: [%s] was opened as [%s]", place.file.c_str(),
                  opened ? opened : "");
        db.close();
        return false;
    }
    // A new database gets its table; an existing table is used as it is.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='device_record'")))
        return true; // every statement will report the fault
    if (query.next())
        return true;
    query.finish();
    if (!query.exec(QString::fromLatin1(kCreateTable)) || !query.exec(QString::fromLatin1(kCreateIndex)))
        VELMO_LOG(VELMO_LOG_ERROR, func, "create table device_record failed:%s", errorText(query.lastError()).constData());
    return true;
}

// ---- single records --------------------------------------------------------

int VelmoDevService::updateConnectRecord(const VelmoDevRecordInfoDbus &recordInfo)
{
    CallerContext caller;
    const int ret = permitWrite(__func__, caller, true);
    if (ret != 0)
        return ret;

    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlQuery query(connection.database());
    query.prepare(QString::fromLatin1(kNewestOpenId));
    bindIdentity(query, recordInfo.vid, recordInfo.pid, recordInfo.serial);
    if (!query.exec()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Select failed:");
        return -302;
    }
    if (query.next()) {
        const int id = query.value(0).toInt();
        query.finish();
        QSqlQuery update(connection.database());
        update.prepare(QString::fromLatin1(kUpdate));
        return updateRow(__func__, update, recordInfo, id);
    }
    query.finish();
    QSqlQuery insert(connection.database());
    insert.prepare(QString::fromLatin1(kInsert));
    return insertRow(__func__, insert, recordInfo, IdForm::Text);
}

int VelmoDevService::insertDevRecordImp(const VelmoDevRecordInfoDbus &record)
{
    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlQuery insert(connection.database());
    insert.prepare(QString::fromLatin1(kInsert));
    return insertRow(__func__, insert, record, IdForm::Text);
}

int VelmoDevService::updateDevRecordImp(const VelmoDevRecordInfoDbus &record)
{
    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlQuery query(connection.database());
    query.prepare(QString::fromLatin1(kOpenRows));
    bindIdentity(query, record.vid, record.pid, record.serial);
    if (!query.exec()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Select failed:");
        return -302;
    }
    if (!query.next()) {
        VELMO_LOG(VELMO_LOG_INFO, __func__, "record not exist, no update needed");
        return 0;
    }
    const int id = query.value(0).toInt();
    const QString accessDate = query.value(QStringLiteral("access_date")).toString();
    query.finish();
    const QString duration = closingDuration(__func__, accessDate);
    if (duration.isEmpty())
        return 0;
    QSqlQuery close(connection.database());
    close.prepare(QString::fromLatin1(kClose));
    close.addBindValue(duration);
    close.addBindValue(id);
    if (!close.exec()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Update failed:%s", errorText(close.lastError()).constData());
        return -304;
    }
    return 0;
}

// ---- lists -----------------------------------------------------------------

int VelmoDevService::updateMultiConnectRecord(const VelmoDevRecordInfoDbusVec &recordInfos)
{
    CallerContext caller;
    const int ret = permitWrite(__func__, caller, true);
    if (ret != 0)
        return ret;
    if (recordInfos.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "recordInfos is empty");
        return -1001;
    }

    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlDatabase &db = connection.database();
    if (!beginTransaction(__func__, db, "Failed to start transaction:%s"))
        return -306;
    int result = recordInfos.size();
    {
        QSqlQuery lookup(db);
        QSqlQuery insert(db);
        QSqlQuery update(db);
        lookup.prepare(QString::fromLatin1(kNewestOpenId));
        insert.prepare(QString::fromLatin1(kInsert));
        update.prepare(QString::fromLatin1(kUpdate));
        for (const VelmoDevRecordInfoDbus &r : recordInfos) {
            bindIdentity(lookup, r.vid, r.pid, r.serial);
            if (!lookup.exec()) {
                const QByteArray err = errorText(lookup.lastError());
                qWarning("Select failed for record: %u %u %s %s", r.vid, r.pid, qUtf8Printable(r.serial),
                         err.constData());
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "Select(%d, %d, %%s) failed for record:%s", static_cast<int>(r.vid),
                          static_cast<int>(r.pid), qUtf8Printable(r.serial));
                result = -306;
                break;
            }
            const bool found = lookup.next();
            const int id = found ? lookup.value(0).toInt() : 0;
            lookup.finish();
            const int ret = found ? updateRow(__func__, update, r, id)
                                  : insertRow(__func__, insert, r, IdForm::Number);
            if (ret < 0) {
                result = ret;
                break;
            }
        }
    }
    return endTransaction(__func__, db, result, "Commit failed:%s");
}

int VelmoDevService::addDevRecords(const VelmoDevRecordInfoDbusVec &recordInfos)
{
    CallerContext caller;
    const int ret = permitBootTool(__func__, caller);
    if (ret != 0)
        return ret;

    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlDatabase &db = connection.database();
    if (!beginTransaction(__func__, db, "db transaction failed, error msg: %s\n"))
        return -306;
    int result = 0;
    {
        QSqlQuery insert(db);
        QSqlQuery check(db);
        if (!insert.prepare(QString::fromLatin1(kInsert))) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "prepare insert query sql failed, error msg: %s\n",
                      errorText(insert.lastError()).constData());
            result = -306;
        }
        check.prepare(QString::fromLatin1(kOpenRowsOfType));
        for (int i = 0; result == 0 && i < recordInfos.size(); ++i) {
            const VelmoDevRecordInfoDbus &r = recordInfos.at(i);
            // The check sees the rows inserted for earlier records of the list.
            check.addBindValue(r.usb_type);
            check.addBindValue(r.pid);
            check.addBindValue(r.vid);
            check.addBindValue(r.serial);
            if (!check.exec()) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "get data failed, error msg: %s\n", errorText(check.lastError()).constData());
            } else if (check.next()) {
                check.finish();
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "record[%s] exists, skipping.\n", qUtf8Printable(r.serial));
                continue;
            }
            check.finish();
            result = insertRow(__func__, insert, r, IdForm::Text);
        }
    }
    return endTransaction(__func__, db, result, "db commit failed, error msg: %s\n");
}

int VelmoDevService::updateRecordBeforeReboot()
{
    CallerContext caller;
    int ret = permitWrite(__func__, caller, false);
    if (ret != 0)
        return ret;

    VelmoDevSysDevInfoDbusVec devices;
    ret = getSysConnectDevInfo(devices);
    if (devices.isEmpty())
        return ret;

    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    QSqlDatabase &db = connection.database();
    if (!beginTransaction(__func__, db, "db transaction failed, error msg: %s"))
        return -306;
    int result = 0;
    {
        QSqlQuery close(db);
        if (!close.prepare(QString::fromLatin1(kClose))) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "prepare update query sql failed, error msg: %s",
                      errorText(close.lastError()).constData());
            result = -306;
        }
        QSqlQuery lookup(db);
        for (int i = 0; result == 0 && i < devices.size(); ++i) {
            const VelmoDevSysDevInfoDbus &d = devices.at(i);
            lookup.prepare(QString::fromLatin1(kOpenRowsShort));
            bindIdentity(lookup, d.vid, d.pid, d.serial);
            if (!lookup.exec()) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "db query record data failed, error msg: %s",
                          errorText(lookup.lastError()).constData());
                continue;
            }
            if (!lookup.next()) {
                VELMO_LOG(VELMO_LOG_INFO, __func__, "record not exist, no update needed");
                continue;
            }
            const int id = lookup.value(0).toInt();
            const QString accessDate = lookup.value(1).toString();
            lookup.finish();
            const QString duration = closingDuration(__func__, accessDate);
            if (duration.isEmpty())
                continue;
            close.addBindValue(duration);
            close.addBindValue(id);
            if (!close.exec())
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "db update record duration failed: %s", errorText(close.lastError()).constData());
            close.finish();
        }
    }
    return endTransaction(__func__, db, result, "db commit failed, error msg: %s\n");
}

// ---- reading ---------------------------------------------------------------

int VelmoDevService::get60DayRecords(VelmoDevRecordInfoDbusVec &recordInfos)
{
    recordInfos.clear();
    ScopedSqliteConnection connection(m_dbConnectionName, m_databaseFile);
    if (!openDatabase(__func__, connection))
        return -301;
    // The rows are read straight from the driver's SQLite handle: a window
    // holds tens of thousands of rows, and through QSqlQuery every column of
    // every row becomes a QVariant and a new string first.
    sqlite3 *handle = sqliteHandle(connection.database());
    sqlite3_stmt *stmt = nullptr;
    if (!handle || sqlite3_prepare_v2(handle, kSixtyDays, -1, &stmt, nullptr) != SQLITE_OK) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Query failed:%s", handle ? sqlite3_errmsg(handle) : "no SQLite handle");
        return -302;
    }
    // The same device comes back row after row: its texts are shared, and
    // so is the duration of every open row; other durations and the access
    // dates are texts of their own.
    RecentTexts serials, names;
    const QString open = QStringLiteral("00:00:00");
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        recordInfos.append(VelmoDevRecordInfoDbus());
        VelmoDevRecordInfoDbus &r = recordInfos.last();
        r.usb_type = sqlite3_column_int(stmt, 1);
        r.pid = decimalColumn(stmt, 2);
        r.vid = decimalColumn(stmt, 3);
        r.serial = serials.text(stmt, 4);
        r.access_date = textColumn(stmt, 5);
        r.duration_time = isOpenDuration(stmt, 6) ? open : textColumn(stmt, 6);
        r.display_name = names.text(stmt, 7);
        r.perm = sqlite3_column_int(stmt, 8);
    }
    if (step != SQLITE_DONE) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Query failed:%s", sqlite3_errmsg(handle));
        recordInfos.clear();
    }
    sqlite3_finalize(stmt);
    return step == SQLITE_DONE ? fitReply(__func__, recordInfos.size(), recordInfos, -302) : -302;
}
