// Pictures of the cloud client's windows for people to look at, against the stand-in LAN
// server: logged out, a refused login, logged in with the command menu, the close box, both dialogs, the shop
// dialogs and a host window. Run under a display: cloudscreens <folder>.
#include "cloudmainwindow.h"
#include "cloudserver.h"
#include "qbrowserview.h"
#include "screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Folder the pictures go to. main() sets it once, before the first picture; at namespace scope the
// lambdas that capture nothing can read it too.
QString out;

void shoot(QWidget *w, const QString &name)
{
    // With the folder "screens" the name "menu" gives screens/cloud-menu.png. Both values go into
    // one arg() call, so a "%2" inside the folder's name is not replaced by the picture's name.
    shootWindow(w, QStringLiteral("%1/cloud-%2.png").arg(out, name));
}

QWidget *visibleTop(const char *className)
{
    // The class is compared by its name through the meta-object, so the dialogs' headers are not
    // needed here. The first visible match wins; hidden windows of the class are passed over.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits(className))
            return top;
    }
    return nullptr;
}

// Shoots the dialog that the action opens and lets `done` close it.
void whileOpen(const char *className, const QString &name, const std::function<void(QWidget *)> &steps,
               const std::function<void()> &action)
{
    // Armed before the action runs, because the action may stay in the dialog's own event loop
    // until the dialog closes; this callback then fires inside that loop. The steps therefore have
    // to end with the dialog closed.
    QTimer::singleShot(800, [=] {
        QWidget *dialog = visibleTop(className);
        if (!dialog) {
            qWarning("no %s", className);
            return;
        }
        steps(dialog);
    });
    action();
    Q_UNUSED(name);
}

} // namespace

int main(int argc, char *argv[])
{
    // The window takes a last argument as the shop code: the folder is not handed on.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    TempInstall install;
    install.writeFile("bin/config/printer.mdl", "Epson TM=TM88\nStar SP=SP700\n");
    CloudServer server(install);
    // start() writes the address of the relay into the client's settings, so it has to succeed
    // before the window is made.
    if (!server.start())
        return 1;

    CloudMainWindow window;
    // Set before show(), since changing the flags of a shown widget hides it.
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.move(20, 20);
    window.show();
    settle();
    shoot(&window, "logged-out");

    // Shop and user are filled in and the password is left empty, so this click ends at the
    // window's own field check and shows its message.
    window.findChild<QLineEdit *>("edit_shop_name")->setText(CloudServer::ShopCode);
    window.findChild<QLineEdit *>("edit_user_name")->setText(CloudServer::User);
    window.findChild<QPushButton *>("bt_login")->click();
    settle();
    shoot(&window, "field-check");

    // The server refuses the login without a reason, answers what is no reply, answers with an
    // error status, or refuses at a length of megabytes, in both languages.
    QByteArray megabytes = R"({"success":false,"message":"Refused:)";
    // Each round adds 19 bytes to the 36 of the opening, so the loop stops at 8388612 bytes, 4
    // past the 8 MiB mark. The closing quote and brace added afterwards keep the text valid JSON.
    while (megabytes.size() < 8 * 1024 * 1024)
        megabytes += " the server says no";
    megabytes += R"("})";
    const QList<std::tuple<const char *, int, QByteArray>> replies{
        {"refused", 200, R"({"success":false})"},
        {"unreadable", 200, "null"},
        {"error-status", 500, R"({"success":true,"user":{"username":"boss"}})"},
        {"long-message", 200, megabytes},
    };
    for (const auto &reply : replies) {
        HttpStandIn::Response answer;
        answer.status = std::get<1>(reply);
        answer.body = std::get<2>(reply);
        server.relay.route("POST", "/tabo4/admin/login.action", answer);
        for (const char *lang : {"en_US", "zh_CN"}) {
            window.languageChanged(QLatin1String(lang));
            // Typed anew in each round: the window empties the field after a try, and a click with
            // an empty password would show the field check instead of the server's reply.
            window.findChild<QLineEdit *>("edit_password")->setText("not it");
            window.findChild<QPushButton *>("bt_login")->click();
            settle();
            shoot(&window, QStringLiteral("login-%1-%2").arg(QLatin1String(std::get<0>(reply)), QLatin1String(lang)));
        }
    }
    window.languageChanged(QStringLiteral("en_US"));
    server.relay.route("POST", "/tabo4/admin/login.action", HttpStandIn::Handler());
    window.findChild<QLineEdit *>("edit_password")->setText(QString::fromUtf8(CloudServer::Password));
    window.findChild<QPushButton *>("bt_login")->click();
    settle();
    shoot(&window, "logged-in");
    window.findChild<QPushButton *>("bt_more_info")->click();
    settle();
    shoot(&window, "menu");

    // Answered with No, because the window is needed for the pictures that follow.
    whileOpen("QMessageDialog", "close-box", [](QWidget *box) {
        shoot(box, "close-box");
        box->findChild<QPushButton *>("bt_no")->click();
    }, [&] { window.close(); });

    whileOpen("QChangePassword", "password", [&](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("edit_old_password")->setText("old");
        dialog->findChild<QLineEdit *>("edit_new_password")->setText("n3w");
        dialog->findChild<QLineEdit *>("edit_confirm_password")->setText("n3w");
        settle(300);
        shoot(dialog, "password-tick");
        dialog->findChild<QLineEdit *>("edit_confirm_password")->setText("n3x");
        settle(300);
        shoot(dialog, "password-mismatch");
        // The change answered with an error status: its failure box says why.
        dialog->findChild<QLineEdit *>("edit_confirm_password")->setText("n3w");
        HttpStandIn::Response failing;
        failing.status = 503;
        failing.body = R"({"success":true})";
        server.relay.route("POST", "/tabo4/admin/edit-password.action", failing);
        // Armed before the OK click for the same reason as in whileOpen(): the click may not
        // return until the failure box is answered. Without a box the callback does nothing.
        QTimer::singleShot(800, [] {
            if (QWidget *box = visibleTop("QMessageDialog")) {
                box->grab().save(QStringLiteral("%1/cloud-password-failure.png").arg(out));
                box->findChild<QPushButton *>("bt_yes")->click();
            }
        });
        dialog->findChild<QPushButton *>("bt_dialog_ok")->click();
        server.relay.route("POST", "/tabo4/admin/edit-password.action", HttpStandIn::Handler());
        dialog->close();
    }, [&] { window.findChild<QPushButton *>("bt_change_password")->click(); });

    whileOpen("QApplicationSettings", "settings", [](QWidget *dialog) {
        dialog->findChild<QComboBox *>("comboBox_PrintMode")->setCurrentIndex(1);
        settle(300);
        shoot(dialog, "settings-serial");
        dialog->findChild<QComboBox *>("comboBox_PrintMode")->setCurrentIndex(3);
        settle(300);
        shoot(dialog, "settings-ethernet");
        dialog->close();
    }, [&] { window.findChild<QPushButton *>("bt_settings")->click(); });

    window.findChild<QPushButton *>("bt_more_info")->click();
    // Calls the click slot by name, which works on a plain QWidget pointer without the button's
    // own header.
    window.findChild<QWidget *>("cmd_revoke_device_right")->metaObject()->invokeMethod(
        window.findChild<QWidget *>("cmd_revoke_device_right"), "click");
    settle();
    // Found by object name among the window's children, where visibleTop() goes by class among the
    // top-level windows.
    if (QWidget *dialog = window.findChild<QWidget *>("QEquipmentAuthorization")) {
        shoot(dialog, "deauthorization");
        dialog->close();
    }
    // Opened again because choosing a command hides the menu.
    window.findChild<QPushButton *>("bt_more_info")->click();
    window.findChild<QWidget *>("cmd_clean_data")->metaObject()->invokeMethod(
        window.findChild<QWidget *>("cmd_clean_data"), "click");
    settle();
    if (QWidget *dialog = window.findChild<QWidget *>("QCleanData")) {
        shoot(dialog, "clean-data");
        dialog->close();
    }

    // The host window is a top-level window of its own, so it is looked up by class; the longer
    // wait gives its page time to load.
    window.findChild<QPushButton *>("bt_application_5")->click();
    settle(2500);
    if (QWidget *view = visibleTop("QBrowserView"))
        shoot(view, "host-window");
    // A dialog or host window that does not turn up just leaves its picture out; the exit code 1
    // is kept for a server that did not start.
    return 0;
}
