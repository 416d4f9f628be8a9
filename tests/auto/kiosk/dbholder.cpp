// Another program on the shop's PC that opens the shared local database and holds it, on the
// test's word. One command a line on standard input, one answer line on standard output:
//   journal <mode>            sets the journal ("journal <mode now>")
//   read|write|exclusive [ms] holds the file: a read transaction, a write transaction (BEGIN
//                             IMMEDIATE), an exclusive one; "held <kind>" once it has it, then
//                             after ms (or at "release") "released"
//   rows0 <n> <ms>            writes n rows of message_send for "0" ("90|ERROR|row <i>"),
//                             then at once holds the file for writing for ms ("held rows0",
//                             "released")
//   request <source> <value>  writes a row of message_recived ("request <id>"); a holder
//                             killed then leaves it in its write-ahead log
// Ends at end of input. Waits up to 30 s for a lock that others hold.
// With a command on the command line (dbholder <database> read|write|exclusive <ms>) it runs
// that one alone and ends.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void answer(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool exec(QSqlQuery &query, const QString &statement)
{
    if (query.exec(statement))
        return true;
    answer(QStringLiteral("error %1: %2").arg(statement, query.lastError().text()));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        answer(QStringLiteral("error usage: dbholder <database> [read|write|exclusive <ms>]"));
        return 2;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (!db.open()) {
        answer(QStringLiteral("error ") + db.lastError().text());
        return 1;
    }
    QSqlQuery query(db);
    bool holding = false;
    const bool once = argc == 4;
    std::string input = once ? std::string(argv[2]) + ' ' + argv[3] : std::string();
    for (bool first = true; once ? first : bool(std::getline(std::cin, input)); first = false) {
        const QStringList words = QString::fromStdString(input).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("journal")) {
            if (exec(query, QStringLiteral("PRAGMA journal_mode=") + words.value(1)) && query.next())
                answer(QStringLiteral("journal ") + query.value(0).toString());
            query.finish();
            continue;
        }
        if (command == QLatin1String("request")) {
            query.prepare(QStringLiteral("insert into message_recived(source, value) values(?, ?)"));
            query.addBindValue(words.value(1));
            query.addBindValue(QStringList(words.mid(2)).join(QLatin1Char(' ')));
            if (query.exec())
                answer(QStringLiteral("request ") + query.lastInsertId().toString());
            else
                answer(QStringLiteral("error ") + query.lastError().text());
            continue;
        }
        if (command == QLatin1String("release")) {
            if (holding && exec(query, QStringLiteral("ROLLBACK")))
                answer(QStringLiteral("released"));
            holding = false;
            continue;
        }
        int ms = words.value(1).toInt();
        if (command == QLatin1String("rows0")) {
            const int rows = ms;
            ms = words.value(2).toInt();
            bool written = exec(query, QStringLiteral("BEGIN IMMEDIATE"));
            for (int i = 1; written && i <= rows; ++i)
                written = exec(query, QStringLiteral("insert into message_send(target, value) values('0', '90|ERROR|row %1')").arg(i));
            if (!written || !exec(query, QStringLiteral("COMMIT")))
                continue;
        }
        const QString begin = command == QLatin1String("read") ? QStringLiteral("BEGIN")
                              : command == QLatin1String("exclusive") ? QStringLiteral("BEGIN EXCLUSIVE")
                                                                      : QStringLiteral("BEGIN IMMEDIATE");
        if (command != QLatin1String("read") && command != QLatin1String("write") && command != QLatin1String("exclusive")
            && command != QLatin1String("rows0")) {
            answer(QStringLiteral("error unknown command ") + command);
            continue;
        }
        // A read transaction takes its lock with its first read.
        if (!exec(query, begin) || !exec(query, QStringLiteral("select count(*) from sqlite_master")))
            continue;
        query.finish();
        holding = true;
        answer(QStringLiteral("held ") + command);
        if (ms > 0) {
            QThread::msleep(ulong(ms));
            if (exec(query, QStringLiteral("ROLLBACK")))
                answer(QStringLiteral("released"));
            holding = false;
        }
    }
    return 0;
}
