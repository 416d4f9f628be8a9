/*
 * Starts a helper program for each row and judges the client by the "key=value" lines it prints.
 * Every test makes a fresh TempInstall, prepares its files first, then calls run() with a locale
 * and arguments and searches the returned output. In three of the tests the first argument is a
 * mode word ("install", "language" or "menu"); lastArgument passes the client's own arguments
 * instead. No state is shared between rows.
 */
#include "childprocess.h"
#include "tempinstall.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

// Start-up translations and the window's language switch, each row in a process of its own
// with its own system locale.
class tst_CloudTranslations : public QObject
{
    Q_OBJECT
private slots:
    void startUp_data();
    void startUp();
    void languageChanged_data();
    void languageChanged();
    void menuCaptionsFit_data();
    void menuCaptionsFit();
    void lastArgument_data();
    void lastArgument();

private:
    static QByteArray run(const TempInstall &install, const QString &locale, const QStringList &arguments,
                          const QStringList &environment = QStringList());
};

QByteArray tst_CloudTranslations::run(const TempInstall &install, const QString &locale, const QStringList &arguments,
                                      const QStringList &environment)
{
    ChildProcess::Options options;
    options.timeoutMs = 60000;
    // The part before the dot goes to LANGUAGE, so "zh_CN.UTF-8" gives "zh_CN". HOME and
    // XDG_CONFIG_HOME point into the install, which keeps settings away from the user's own and
    // lets a test plant them beforehand. The offscreen platform needs no display.
    options.environment << "LC_ALL=" + locale << "LANG=" + locale << "LANGUAGE=" + locale.section('.', 0, 0)
                        << "QT_QPA_PLATFORM=offscreen" << "BRISKO_APP_DIR=" + install.bin()
                        << "HOME=" + install.home() << "XDG_CONFIG_HOME=" + install.home() + "/.config"
                        << environment;
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral(CLOUDLOCALE), arguments, options);
    // A failed child is only reported here. The output is returned all the same, and the caller's
    // search for its expected lines decides the row.
    if (!result.ok())
        qWarning("%s", result.output.constData());
    return result.output;
}

void tst_CloudTranslations::startUp_data()
{
    QTest::addColumn<QString>("version");     // language of the version file; "-" for no file
    QTest::addColumn<QString>("folder");      // <root>/i18n/<folder>
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("label");
    QTest::newRow("en_US folder, en_US locale") << "en_US" << "en_US" << QStringList{"app_en_US.qm"}
                                                << "en_US.UTF-8" << QStringList{"app_en_US.qm"} << "login";
    QTest::newRow("no language, zh_CN locale: folder zh") << "-" << "zh" << QStringList{"app_zh_CN.qm", "qt_zh_CN.qm"}
                                                          << "zh_CN.UTF-8" << QStringList{"app_zh_CN.qm", "qt_zh_CN.qm"}
                                                          << "\xe7\x99\xbb\xe5\xbd\x95";
    // The files are in place but belong to another language than the system locale: nothing may be
    // loaded, and the label keeps its source text.
    QTest::newRow("zh_CN folder, en_US locale") << "zh_CN" << "zh_CN" << QStringList{"app_zh_CN.qm", "qt_zh_CN.qm"}
                                                << "en_US.UTF-8" << QStringList() << "login";
    // The version file names de_DE while the install has a folder for fr_FR alone.
    QTest::newRow("no folder") << "de_DE" << "fr_FR" << QStringList{"app_fr_FR.qm"} << "de_DE.UTF-8"
                               << QStringList() << "login";
}

void tst_CloudTranslations::startUp()
{
    QFETCH(QString, version);
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, locale);
    QFETCH(QStringList, loaded);
    QFETCH(QString, label);
    TempInstall install;
    install.writeVersion(version == "-" ? QString() : version);
    // The name picks the content: anything with "zh_CN", qt_zh_CN.qm included, gets the Chinese
    // file, and the rest, such as app_fr_FR.qm, the English one.
    for (const QString &file : files) {
        // The client's own translations stand in for the package's files.
        QFile qm(file.contains("zh_CN") ? QStringLiteral(CLOUD_QM_DIR "/brisko-cloud_zh_CN.qm")
                                        : QStringLiteral(CLOUD_QM_DIR "/brisko-cloud_en_US.qm"));
        QVERIFY(qm.open(QIODevice::ReadOnly));
        QVERIFY(install.writeFile("i18n/" + folder + "/" + file, qm.readAll()));
    }
    const QByteArray output = run(install, locale, {"install"});
    QVERIFY(output.contains("locale=" + locale.section('.', 0, 0).toUtf8()));
    // The count catches translators loaded beyond the expected ones, which the loop below cannot
    // see. For rows with an empty list it is the one check on loading.
    QCOMPARE(output.count("loaded translator: "), loaded.size());
    for (const QString &file : loaded)
        QVERIFY2(output.contains("[MAIN] src\\main:") && output.contains("loaded translator: " + file.toUtf8()),
                 output.constData());
    // The closing line break makes the label match to its end, so a longer text starting with
    // "login" does not pass.
    QVERIFY2(output.contains("label=" + label.toUtf8() + "\n"), output.constData());
}

void tst_CloudTranslations::languageChanged_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    // An empty code falls back to the system locale's name for the stored value, while the caption
    // stays English.
    QTest::newRow("empty under de_DE") << "de_DE.UTF-8" << "" << "de_DE" << "Brisko Merchant Log";
    QTest::newRow("en_US under de_DE") << "de_DE.UTF-8" << "en_US" << "en_US" << "Brisko Merchant Log";
    // A code other than the two offered languages is not stored as given: fr_FR ends up as en_US.
    QTest::newRow("other code under en_US") << "en_US.UTF-8" << "fr_FR" << "en_US" << "Brisko Merchant Log";
    QTest::newRow("zh_CN") << "en_US.UTF-8" << "zh_CN" << "zh_CN"
                           << QString::fromUtf8("Brisko \xe5\x95\x86\xe6\x88\xb7\xe7\x99\xbb\xe5\xbd\x95");
}

void tst_CloudTranslations::languageChanged()
{
    QFETCH(QString, locale);
    QFETCH(QString, lang);
    QFETCH(QString, stored);
    QFETCH(QString, label);
    TempInstall install;
    const QByteArray output = run(install, locale, {"language", lang});
    // The constructor stores the system locale's name at every start.
    QVERIFY2(output.contains("start=" + locale.section('.', 0, 0).toUtf8() + "\n"), output.constData());
    QVERIFY2(output.contains("stored=" + stored.toUtf8() + "\n"), output.constData());
    QVERIFY2(output.contains("label_login=" + label.toUtf8() + "\n"), output.constData());
    // The retranslation leaves the capacity label as it was.
    QVERIFY(output.contains("label_capacity_status=625.2M*/1.0G*\n"));
}

void tst_CloudTranslations::menuCaptionsFit_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("revoke");
    QTest::addColumn<QString>("clean");
    // The C locale has no language of its own and reads the English file.
    QTest::newRow("C") << "C.UTF-8" << "Deauthorize" << "Clear data";
    QTest::newRow("en_US") << "en_US.UTF-8" << "Deauthorize" << "Clear data";
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << QString::fromUtf8("\xe5\x8f\x96\xe6\xb6\x88\xe8\xae\xbe\xe5\xa4\x87\xe6\x8e\x88\xe6\x9d\x83")
                           << QString::fromUtf8("\xe6\xb8\x85\xe9\x99\xa4\xe8\x90\xa5\xe4\xb8\x9a\xe6\x95\xb0\xe6\x8d\xae");
}

void tst_CloudTranslations::menuCaptionsFit()
{
    QFETCH(QString, locale);
    QFETCH(QString, revoke);
    QFETCH(QString, clean);
    TempInstall install;
    const QByteArray output = run(install, locale, {"menu"});
    // The child appends its verdict after the caption, since the widget exists only in its
    // process. Text and fit are thus checked in one search.
    QVERIFY2(output.contains("cmd_revoke_device_right=" + revoke.toUtf8() + "|fits\n"), output.constData());
    QVERIFY2(output.contains("cmd_clean_data=" + clean.toUtf8() + "|fits\n"), output.constData());
}

void tst_CloudTranslations::lastArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shop");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("shop code") << QStringList{"S0009"} << "S0009" << true;
    QTest::newRow("the last of several") << QStringList{"x", "S0010"} << "S0010" << true;
    // An empty last argument still counts: it overrides both the earlier S0009 and the remembered
    // R0001, and leaves the field editable.
    QTest::newRow("empty last argument") << QStringList{"S0009", ""} << "" << false;
    QTest::newRow("no argument keeps the remembered shop") << QStringList() << "R0001" << false;
}

void tst_CloudTranslations::lastArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, shop);
    QFETCH(bool, readOnly);
    TempInstall install;
    {
        // A remembered shop without a password: no login is attempted.
        QSettings store(install.home() + "/.config/briskohq/brisko.ini", QSettings::IniFormat);
        // The enclosing block matters: the QSettings destructor writes the file, and that has to
        // be done before the child starts. The path lies under the XDG_CONFIG_HOME that run()
        // sets.
        store.setValue("briskohq/selected", true);
        store.setValue("briskohq/entity.name", "R0001");
    }
    // These arguments are no mode words, and this is the one test that passes an extra environment
    // variable along with them.
    const QByteArray output = run(install, "en_US.UTF-8", arguments, {"CLOUD_WINDOW_ARGUMENTS=1"});
    QVERIFY2(output.contains("shop=" + shop.toUtf8() + "\n"), output.constData());
    // QByteArray around the first literal makes + join text; two plain literals cannot be added.
    QVERIFY2(output.contains(QByteArray("readOnly=") + (readOnly ? "1" : "0") + "\n"), output.constData());
}

QTEST_MAIN(tst_CloudTranslations)
#include "tst_cloudtranslations.moc"
