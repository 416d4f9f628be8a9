// Pictures of the shop dialogs telling how a request failed, for people to look at, against a
// stand-in LAN server: an error status, a transfer that broke off, a refusal of megabytes (shown
// cut). Run under a display: dialogscreens <folder>.
#include "qchangeshopinfo.h"
#include "qchangeshoppassword.h"
#include "qcleandata.h"
#include "qcloudlogin.h"
#include "qcommandlistwidget.h"
#include "qequipmentauthorization.h"
#include "qinputshoppassword.h"
#include "screenshot.h"
#include "shopserver.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

QString out;

void shoot(QWidget *w, const QString &name)
{
    shootWindow(w, QStringLiteral("%1/dialogs-%2.png").arg(out, name));
}

// Shoots the message box that the action opens once it has settled, then answers it.
void shootBox(const QString &name, const std::function<void()> &action)
{
    auto *timer = new QTimer;
    auto seenTicks = std::make_shared<int>(0);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, name, seenTicks] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QMessageDialog") && ++*seenTicks > 8) {
                timer->stop();
                timer->deleteLater();
                // Rendered by itself: the screen of a display without compositing shows the
                // translucent box black.
                top->grab().save(QStringLiteral("%1/dialogs-%2.png").arg(out, name));
                top->findChild<QPushButton *>("bt_yes")->click();
                return;
            }
        }
    });
    timer->start();
    action();
}

HttpStandIn::Response failing(int status, const QByteArray &body, int partialBytes = -1)
{
    HttpStandIn::Response response;
    response.status = status;
    response.body = body;
    response.partialBytes = partialBytes;
    response.resetAfterPartial = partialBytes >= 0;
    return response;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    ShopServer server;
    if (!server.isValid())
        return 1;
    const auto route = [&](const QString &path, const HttpStandIn::Response &response) {
        server.http().route("POST", server.url(path), response);
    };
    QByteArray megabytes = "Refused: ";
    while (megabytes.size() < 8 * 1024 * 1024)
        megabytes += "the server says no ";

    // The cloud shop login: an error status, then a refusal of 8 MB.
    route("productcenter/shop-login.action", failing(503, R"({"success":true,"shop":{"customerKind":2}})"));
    auto *login = new QCloudLogin;
    login->setShopCode("S001");
    login->findChild<QLineEdit *>("edit_password")->setText("secret");
    login->move(40, 40);
    login->show();
    settle();
    shootBox("cloud-login-error-status", [&] { login->findChild<QPushButton *>("bt_dialog_ok")->click(); });
    route("productcenter/shop-login.action", failing(200, R"({"success":false,"message":")" + megabytes + R"("})"));
    shootBox("cloud-login-long-message", [&] { login->findChild<QPushButton *>("bt_dialog_ok")->click(); });
    delete login;

    // The shop password gate: the check broke off.
    route("productcenter/check-shop-password.action", failing(200, R"({"success":true})" + QByteArray(500, ' '), 8));
    QCommandListWidget menu;
    menu.show();
    whenShown<QInputShopPassword>([](QInputShopPassword *gate) {
        gate->findChild<QLineEdit *>("edit_password")->setText("secret");
        gate->findChild<QPushButton *>("bt_dialog_ok")->click();
        settle();
        shoot(gate, "gate-broke-off");
        gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
    });
    menu.findChild<QCommandLinkButton *>("cmd_clean_data")->click();
    menu.hide();

    // The shop details: the load refused at length, the save answered with an error status.
    route("productcenter/pdt-shop-update!find.action",
          failing(200, R"({"success":false,"message":")" + megabytes + R"("})"));
    route("productcenter/pdt-shop-update.action", failing(500, R"({"error":"database down"})"));
    auto *info = new QChangeShopInfo;
    info->move(40, 40);
    info->show();
    settle();
    shoot(info, "shop-info-long-message");
    info->findChild<QLineEdit *>("lineEdit_name")->setText("Tea House");
    shootBox("shop-info-save-error-status", [&] { info->findChild<QPushButton *>("bt_dialog_save")->click(); });

    // The shop password: the change broke off.
    route("productcenter/pdt-edit-entity-password.action", failing(200, R"({"success":true})" + QByteArray(500, ' '), 8));
    auto *password = new QChangeShopPassword;
    password->setPassword("secret");
    password->setShopName("Tea House");
    password->setShopCode("S001");
    password->move(40, 40);
    password->show();
    for (const char *field : {"edit_old_password", "edit_new_password", "edit_confirm_password"})
        password->findChild<QLineEdit *>(field)->setText("pw");
    password->findChild<QPushButton *>("bt_dialog_ok")->click();
    settle();
    shoot(password, "shop-password-broke-off");
    password->close();

    // Cleaning data and the deauthorization: their failure boxes, with the reason below.
    route("productcenter/pdt-data-clear.action", failing(502, "{}"));
    auto *clean = new QCleanData;
    clean->setPassword("secret");
    clean->move(40, 40);
    clean->show();
    settle();
    shootBox("clean-data-error-status", [&] { clean->findChild<QPushButton *>("bt_dialog_clean")->click(); });
    clean->close();
    route("productcenter/pdt-cancel-shop-bind.action", failing(404, R"({"success":false,"message":"This PC is not the authorized device"})"));
    auto *deauthorize = new QEquipmentAuthorization;
    deauthorize->setPassword("secret");
    deauthorize->move(40, 40);
    deauthorize->show();
    settle();
    shootBox("deauthorization-message", [&] { deauthorize->findChild<QPushButton *>("bt_dialog_deauthorize")->click(); });
    delete deauthorize;
    return 0;
}
