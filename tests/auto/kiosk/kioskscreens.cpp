// Pictures of the operator panel's four pages: kioskscreens <folder> [<language>]. Run under a
// real X server (xvfb-run) so the fonts and pictures are those a station shows. A language
// (en_US, zh_CN) loads the station's translation from the build's i18n folder.
#include "qreservemainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QTemporaryDir data;
    // data is declared before panel, so the folder outlives the panel that uses it and is deleted
    // when main returns.
    qputenv("BRISKO_DATABASE", (data.path() + "/brisko.db").toLocal8Bit());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
    QTranslator translator;
    if (argc > 2) {
        const QString language = QString::fromLocal8Bit(argv[2]);
        // With zh_CN both %2 places are filled, giving ../i18n/zh_CN/kiosk_zh_CN.qm beside the
        // program's folder. The translator is installed before the panel is built.
        if (!translator.load(QStringLiteral("%1/../i18n/%2/kiosk_%2.qm").arg(app.applicationDirPath(), language))
            || !app.installTranslator(&translator))
            return 3;
    }
    QReserveMainWindow panel;
    panel.setAttribute(Qt::WA_TranslucentBackground, false);
    panel.show();
    // Called by name through the meta-object system. Each group is kind, face value and sum in
    // cents, so C,100,2300 stands for 23 coins of 100.
    QMetaObject::invokeMethod(&panel, "reciveMessage", Q_ARG(QString, "90|STATUS|N,10000,50000|N,5000,15000|C,100,2300|C,50,700|C,10,90"));
    const QString out = QString::fromLocal8Bit(argv[1]);
    auto *stack = panel.findChild<QStackedWidget *>("top_stackedWidget");
    auto shoot = [&](const QString &name) {
        // Several rounds, because handling one event can post further layout or paint events that
        // the picture needs.
        for (int i = 0; i < 5; ++i)
            app.processEvents();
        return panel.grab().save(out + "/" + name + ".png");
    };
    bool ok = shoot("panel_coins_list");
    panel.findChild<QPushButton *>("btn_register_coin_out")->click();
    // shoot stands before ok so that the remaining pictures are still taken after one could not be
    // saved.
    ok = shoot("panel_select_coin") && ok;
    panel.findChild<QPushButton *>("btn_selection_coin_item1")->click();
    // The four keys enter 12.5.
    for (const char *key : {"btn_register_num1", "btn_register_num2", "btn_register_dot", "btn_register_num5"})
        panel.findChild<QPushButton *>(key)->click();
    ok = shoot("panel_input_amount") && ok;
    panel.findChild<QPushButton *>("btn_register_coin_clear")->click();
    panel.findChild<QPushButton *>("btn_selection_coin_item3")->click();
    ok = shoot("panel_message") && ok;
    return ok && stack ? 0 : 1;
}
