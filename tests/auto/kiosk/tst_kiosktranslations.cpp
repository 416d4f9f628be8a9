/*
 * Checks that each language's built translation file reaches the texts a user or a page sees. For
 * each row, loaded() copies the file into a temporary install, loads it as start-up does, then
 * compares panel texts, a payout status and an error event. The event travels through the
 * database: a request row goes in, the controller's poll finds it and writes an error row. One
 * install and database serve all rows, so each row clears what an earlier one may have left.
 */
#include "cfgcore.h"
#include "mailbox.h"
#include "qpaylink.h"
#include "qreservemainwindow.h"
#include "tempinstall.h"

#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The station's translation files, built into the build tree's i18n folder, loaded the way
// start-up loads them: loadTranslator() with the version file's language.
class tst_KioskTranslations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void loaded_data();
    void loaded();

private:
    // Lives from initTestCase() to the end of the run, because the database the rows share lies
    // inside it.
    std::unique_ptr<TempInstall> m_install;
};

void tst_KioskTranslations::initTestCase()
{
    m_install.reset(new TempInstall);
    // Has to be set before Mailbox first opens the database, or the tables would not land in the
    // temporary install.
    qputenv("BRISKO_DATABASE", m_install->path("data/brisko.db").toLocal8Bit());
    QVERIFY(Mailbox().createTables());
}

// Runs after each row, so the next language starts with no translator installed and the C locale.
void tst_KioskTranslations::cleanup()
{
    // Deleting a translator takes it out of the application.
    qDeleteAll(qApp->findChildren<QTranslator *>());
    QLocale::setDefault(QLocale::c());
}

void tst_KioskTranslations::loaded_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("coinIn");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("error");   // the controller's event while the driver is not open
    QTest::addColumn<QString>("payout");  // a payout status text (context QObject)
    QTest::newRow("en_US") << "en_US" << QLocale(QLocale::English, QLocale::UnitedStates)
                           << "Reserve cash" << "Coins in" << "Unit(US Dollar)"
                           << "90|ERROR|The device could not be loaded. Verify that the driver is installed correctly."
                           << "The dispenser is empty.";
    QTest::newRow("zh_CN") << "zh_CN" << QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
                           << QString::fromUtf8("备用金管理") << QString::fromUtf8("硬币存入")
                           << QString::fromUtf8("金额(人民币)")
                           << QString::fromUtf8("90|ERROR|无法加载设备，请检查驱动程序是否正确安装。")
                           << QString::fromUtf8("出币器已空。");
}

void tst_KioskTranslations::loaded()
{
    QFETCH(QString, language);
    QFETCH(QLocale, locale);
    QFETCH(QString, title);
    QFETCH(QString, coinIn);
    QFETCH(QString, unit);
    QFETCH(QString, error);
    QFETCH(QString, payout);

    const QString qm = QStringLiteral("kiosk_%1.qm").arg(language);
    // QFile::copy() refuses to overwrite, so a file left from an earlier run of the row has to go
    // first.
    QFile::remove(m_install->path("i18n/" + language + "/" + qm));
    QVERIFY(QDir().mkpath(m_install->path("i18n/" + language)));
    QVERIFY(QFile::copy(QStringLiteral(BRISKO_BIN_DIR "/../i18n/%1/%2").arg(language, qm),
                        m_install->path("i18n/" + language + "/" + qm)));
    m_install->writeVersion(language);
    QLocale::setDefault(locale);
    QCOMPARE(loadTranslator(), 1);

    // Built after the translator is loaded, since texts set through tr() during construction keep
    // the language of that moment.
    QReserveMainWindow panel;
    QCOMPARE(panel.windowTitle(), title);
    QCOMPARE(panel.findChild<QPushButton *>("btn_register_coin_in")->text(), coinIn);
    QCOMPARE(panel.findChild<QLabel *>("label_unit")->text(), unit);
    QCOMPARE(QObject::tr("The dispenser is empty."), payout);

    // A request while the driver is not open: the controller's poll answers with its error.
    QSqlQuery query(_BriskoConfig::database());
    // Old events would otherwise satisfy the wait below and be taken for this row's answer.
    QVERIFY(query.exec("delete from message_send"));
    QPaylink paylink;
    QVERIFY(query.exec("insert into message_recived(source, value) values('7', '90|STATUS')"));
    auto events = [] {
        QStringList values;
        QSqlQuery rows(_BriskoConfig::database());
        rows.exec("select value from message_send where target = '0' order by id");
        while (rows.next())
            values << rows.value(0).toString();
        return values;
    };
    // The wait keeps the event loop turning, which the controller's poll timer needs to fire at
    // all.
    QTRY_VERIFY_WITH_TIMEOUT(!events().isEmpty(), 10000);
    QCOMPARE(events().first(), error);
    // A request stays in the mailbox while the driver is not open; the next row's controller would
    // find it again.
    QVERIFY(query.exec("delete from message_recived"));
}

// The panel is made of widgets, which need a full QApplication.
QTEST_MAIN(tst_KioskTranslations)
#include "tst_kiosktranslations.moc"
