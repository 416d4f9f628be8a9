#include "qcommandlistwidget.h"
#include "ui_qcommandlistwidget.h"

#include "qchangeshopinfo.h"
#include "qchangeshoppassword.h"
#include "qcleandata.h"
#include "qequipmentauthorization.h"
#include "qinputshoppassword.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>

namespace {

// Ends a wait when the watched window is hidden (closed by any means).
class HideWatcher : public QObject
{
public:
    HideWatcher(QWidget *watched, QEventLoop *loop, bool *ended)
        : QObject(loop), m_loop(loop), m_ended(ended)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            *m_ended = true;
            m_loop->quit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop *m_loop;
    bool *m_ended;
};

}

QCommandListWidget::QCommandListWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QCommandListWidget)
{
    ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

QCommandListWidget::~QCommandListWidget()
{
    delete ui;
}

void QCommandListWidget::changeShopInfo(QString password)
{
    auto *dialog = new QChangeShopInfo(QApplication::activeWindow());
    dialog->setPassword(password);
    dialog->show();
}

void QCommandListWidget::cleanData(QString password)
{
    auto *dialog = new QCleanData(QApplication::activeWindow());
    dialog->setPassword(password);
    dialog->show();
}

void QCommandListWidget::equipmentAuthorization(QString password)
{
    hide();
    auto *dialog = new QEquipmentAuthorization(QApplication::activeWindow());
    dialog->setPassword(password);
    dialog->show();
}

void QCommandListWidget::changeShopPassword(QString password)
{
    auto *dialog = new QChangeShopPassword(QApplication::activeWindow());
    dialog->setPassword(password);
    dialog->show();
}

bool QCommandListWidget::askShopPassword(QString *password)
{
    hide();
    QPointer<QCommandListWidget> self(this);
    QEventLoop loop;
    // Held weakly: the gate dies with the window that was active at the click, which may
    // close while the wait runs; that counts as cancelled.
    QPointer<QInputShopPassword> gate = new QInputShopPassword(QApplication::activeWindow());
    bool accepted = false;
    bool ended = false;
    connect(gate.data(), &QInputShopPassword::ok_button_clicked, &loop, [&] {
        accepted = ended = true;
        loop.quit();
    });
    connect(gate.data(), &QObject::destroyed, &loop, [&] {
        ended = true;
        loop.quit();
    });
    new HideWatcher(gate, &loop, &ended);
    gate->show();
    // Showing may process events, and the gate may already be done with then: a quit()
    // before exec() would be lost.
    if (!ended)
        loop.exec();

    if (!gate)
        return false;
    if (accepted)
        *password = gate->password();
    // No hidden gate keeps a shop password around.
    gate->clearPassword();
    gate->hide();
    delete gate.data();
    return accepted && self;
}

void QCommandListWidget::on_cmd_change_info_clicked()
{
    QString password;
    if (askShopPassword(&password))
        changeShopInfo(password);
}

void QCommandListWidget::on_cmd_clean_data_clicked()
{
    QString password;
    if (askShopPassword(&password))
        cleanData(password);
}

void QCommandListWidget::on_cmd_revoke_device_right_clicked()
{
    QString password;
    if (askShopPassword(&password))
        equipmentAuthorization(password);
}

void QCommandListWidget::on_cmd_change_password_clicked()
{
    hide();
    changeShopPassword(QString());
}
