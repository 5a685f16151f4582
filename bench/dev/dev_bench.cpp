// The 60-day read of the device connection records, side by side in one run:
// VelmoDevService::get60DayRecords in-process (no bus) on a scratch database
// of 100,000 rows, and as the floor the same statement through SQLite's C
// interface on the same file, stepping every row and reading every column.
// Each figure is the best of a few runs, in CPU time of the thread.
//
//   velmo_dev_bench [rows] [runs]
//
// The database is a scratch file under the temporary directory (the
// service's database file is pointed there); nothing under /etc is touched.

#include "VelmoDevService.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <time.h>

namespace {

// The service's statement, as it runs it.
const char kSixtyDays[] =
    "SELECT * FROM device_record "
    "WHERE datetime(access_date) BETWEEN datetime('now', 'localtime', 'start of day', '-60 days') "
    "AND datetime('now', 'localtime') "
    "ORDER BY datetime(access_date) DESC";

// Time is this thread's CPU time: on a shared machine, time spent waiting for
// a processor is nobody's cost.
double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool fill(const std::string &file, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO device_record (usb_type, pid, vid, serial, access_date, duration_time, "
                       "display_name, perm) VALUES (?, ?, ?, ?, datetime('now', 'localtime', ?), ?, ?, ?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        // Nine rows in ten within the last 59 days, the rest up to 200 days back.
        const int age = (i % 10 == 9) ? 61 * 86400 + (i * 37) % (139 * 86400) : (i * 53) % (59 * 86400);
        const std::string offset = "-" + std::to_string(age) + " seconds";
        // A hundred devices, plugged again and again; two connections in
        // three closed, each with a length of its own.
        const int device = (i * 7919) % 100;
        const std::string serial = "SN" + std::to_string(100000 + device * 7);
        const std::string name = "USB device " + std::to_string(device);
        const int length = 1 + (i * 131) % 40000;
        char duration[32];
        snprintf(duration, sizeof(duration), "%02d:%02d:%02d", length / 3600, length / 60 % 60, length % 60);
        sqlite3_bind_int(insert, 1, device % 3 ? 8 : 13);
        sqlite3_bind_text(insert, 2, std::to_string(0x1000 + device).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, std::to_string(0x2000 + device % 7).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, offset.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, i % 3 ? duration : "00:00:00", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 8, 1 + device % 2);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return false;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return true;
}

// The floor: open, run, step and read every column, close.
int floorRead(const std::string &file, long long &checksum)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, kSixtyDays, -1, &stmt, nullptr);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        checksum += sqlite3_column_int(stmt, 1);
        checksum += strtoul(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2)), nullptr, 10);
        checksum += strtoul(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)), nullptr, 10);
        for (int c = 4; c <= 7; ++c)
            checksum += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) ? 1 : 0);
        checksum += sqlite3_column_int(stmt, 8);
        ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? atoi(argv[2]) : 9;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string file = dir.filePath(QStringLiteral("db/velmo.db")).toStdString();

    VelmoDevService service;
    service.setDatabaseFile(QString::fromStdString(file));
    VelmoDevRecordInfoDbusVec records;
    if (service.get60DayRecords(records) != 0 || !fill(file, rows)) {
        fprintf(stderr, "cannot build the scratch database %s\n", file.c_str());
        return 1;
    }

    double bestService = 1e9, bestFloor = 1e9;
    int serviceRows = 0, floorRows = 0;
    long long checksum = 0;
    for (int r = 0; r < runs; ++r) {
        {
            // A fresh list, as the bus layer hands the service; its release
            // afterwards is not the service's work.
            VelmoDevRecordInfoDbusVec fresh;
            const double start = cpuNow();
            serviceRows = service.get60DayRecords(fresh);
            bestService = std::min(bestService, cpuNow() - start);
        }
        const double start = cpuNow();
        floorRows = floorRead(file, checksum);
        bestFloor = std::min(bestFloor, cpuNow() - start);
    }
    printf("rows in the database        %d\n", rows);
    printf("rows in the 60-day window   %d (service) / %d (floor)\n", serviceRows, floorRows);
    printf("get60DayRecords in-process  %.1f ms CPU (best of %d)\n", bestService * 1000, runs);
    printf("SQLite C interface (floor)  %.1f ms CPU (best of %d)\n", bestFloor * 1000, runs);
    printf("ratio                       %.2f (target <= 2)\n", bestService / bestFloor);
    return serviceRows == floorRows ? 0 : 2;
}
