// Holds a SQLite file as another program on the station may: a report that reads it ("read":
// a read transaction) or a program that writes it ("write": an exclusive transaction), for a
// number of milliseconds. Prints "held" once it holds the file and "released" when it let go.
//   ledgerholder <file> read|write <ms>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args.at(2) != QLatin1String("read") && args.at(2) != QLatin1String("write"))) {
        std::fprintf(stderr, "usage: ledgerholder <file> read|write <ms>\n");
        return 2;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(args.at(1));
    // Waits for the station's booking that may be under way.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    const bool write = args.at(2) == QLatin1String("write");
    QSqlQuery query(db);
    if (!query.exec(write ? QStringLiteral("BEGIN EXCLUSIVE;") : QStringLiteral("BEGIN;"))
        || !query.exec(QStringLiteral("select count(*) from sqlite_master;")) || !query.next()) {
        std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        return 1;
    }
    query.finish();
    std::printf("held\n");
    std::fflush(stdout);
    QThread::msleep(args.at(3).toULong());
    query.exec(QStringLiteral("ROLLBACK;"));
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
