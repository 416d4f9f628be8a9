/*
 * Checks the shared database connection and the loading of translations against a temporary
 * install. The database test writes through one handle and reads through another; the translator
 * tests choose the language in the install's version file before they call loadTranslator.
 */
#include "cfgcore.h"
#include "tempinstall.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

class tst_cfgcore : public QObject
{
    Q_OBJECT
private slots:
    void databaseIsOneNamedConnection();
    void translatorFromVersionLanguage();
    void missingLanguageFolderLoadsNothing();
};

void tst_cfgcore::databaseIsOneNamedConnection()
{
    TempInstall install;
    QSqlDatabase db = _BriskoConfig::database();
    QVERIFY(db.isOpen());
    QCOMPARE(db.connectionName(), _BriskoConfig::connectionName());
    QCOMPARE(db.databaseName(), install.root() + "/data/brisko.db");
    QSqlQuery q(db);
    QVERIFY(q.exec("CREATE TABLE t(x)"));
    // The row is a marker: a new, empty database would have no table t, and the SELECT below would
    // fail.
    QVERIFY(q.exec("INSERT INTO t VALUES (7)"));
    // A second call hands out the same connection, not a new database.
    QSqlQuery again(_BriskoConfig::database());
    QVERIFY(again.exec("SELECT x FROM t"));
    QVERIFY(again.next());
    QCOMPARE(again.value(0).toInt(), 7);
    QVERIFY(QFile::exists(install.root() + "/data/brisko.db"));
}

void tst_cfgcore::translatorFromVersionLanguage()
{
    TempInstall install;
    install.writeVersion("de_DE");
    QVERIFY(QDir().mkpath(install.path("i18n/de_DE")));
    const QString qm = QFINDTESTDATA("fixtures/app_de_DE.qm");
    QVERIFY(!qm.isEmpty());
    QVERIFY(QFile::copy(qm, install.path("i18n/de_DE/app_de_DE.qm")));
    QCOMPARE(loadTranslator(), 1);
    // This asks the application, so the translator must be installed there and not merely loaded.
    QCOMPARE(QCoreApplication::translate("QMessageDialog", "Yes"), QString("Ja"));
}

void tst_cfgcore::missingLanguageFolderLoadsNothing()
{
    TempInstall install;
    install.writeVersion("fr_FR");
    QCOMPARE(loadTranslator(), 0);
}

QTEST_GUILESS_MAIN(tst_cfgcore)
#include "tst_cfgcore.moc"
