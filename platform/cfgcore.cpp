#include "cfgcore.h"

#include "briskopaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTranslator>

int loadTranslator()
{
    QString language = QSettings(BriskoPaths::versionFile(), QSettings::IniFormat)
                           .value(QStringLiteral("briskohq/language")).toString();
    if (language.isEmpty())
        language = QLocale::system().name();
    QDir folder(BriskoPaths::i18nDir() + QLatin1Char('/') + language);
    if (!folder.exists())
        return 0;
    int loaded = 0;
    const QStringList files = folder.entryList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &file : files) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(folder.absoluteFilePath(file)) && QCoreApplication::installTranslator(translator)) {
            qInfo("loaded translator: %s", qPrintable(file));
            ++loaded;
        } else {
            delete translator;
        }
    }
    return loaded;
}

QString _BriskoConfig::connectionName()
{
    return QStringLiteral("brisko_config");
}

QString _BriskoConfig::databasePath()
{
    const QString overridden = qEnvironmentVariable("BRISKO_DATABASE");
    return overridden.isEmpty() ? BriskoPaths::dataDir() + QStringLiteral("/brisko.db") : overridden;
}

namespace {

// Every poll of the mailbox asks for the database: a failure is logged when it first
// occurs or changes, not on every ask.
void reportOpen(const QSqlDatabase &db, bool opened)
{
    static QString lastFailure;
    if (opened) {
        lastFailure.clear();
        return;
    }
    const QString failure = db.lastError().text();
    if (failure == lastFailure)
        return;
    lastFailure = failure;
    qWarning("[CONFIG] cannot open %s: %s", qPrintable(db.databaseName()), qPrintable(failure));
}

// Other programs share the file: with a write-ahead log their readers never hold our writes
// (nor ours theirs). A file another program holds at this moment keeps its journal; it still
// works, only its readers hold writers.
bool openShared(QSqlDatabase &db)
{
    if (!db.open())
        return false;
    QSqlQuery query(db);
    const QString mode = query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next()
                             ? query.value(0).toString()
                             : query.lastError().text();
    query.finish();
    // Told once, not on every opening of a file that keeps failing (see the mailbox).
    static QString lastMode;
    if (mode != QLatin1String("wal") && mode != lastMode)
        qInfo("[CONFIG] %s keeps its journal: %s", qPrintable(db.databaseName()), qPrintable(mode));
    lastMode = mode;
    return true;
}

} // namespace

QSqlDatabase _BriskoConfig::database()
{
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (QSqlDatabase::contains(connectionName())) {
        QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
        if (!db.isOpen())
            reportOpen(db, openShared(db));
        return db;
    }
    const QString path = databasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
    db.setDatabaseName(path);
    // Never a long wait on the thread that asks: the mailbox tries again later.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    reportOpen(db, openShared(db));
    return db;
}
