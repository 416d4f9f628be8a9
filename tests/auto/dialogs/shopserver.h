#pragma once

#include "dialogtest.h"
#include "httpstandin.h"
#include "tempinstall.h"

#include <QApplication>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// A LAN server stand-in for the shop dialogs: one install root and one HTTP stand-in for a
// whole test executable (the server address, once found, is kept for the process), with the
// shop's routes answered from a few settable fields.
class ShopServer
{
public:
    ShopServer();

    bool isValid() const { return m_started && m_install.isValid(); }
    HttpStandIn &http() { return m_http; }
    const TempInstall &install() const { return m_install; }
    QString url(const QString &path) const { return QStringLiteral("/tabo4/") + path; }

    // Back to the defaults: shop S001, shop password "secret", every request forgotten.
    void reset();

    QString shopCode = QStringLiteral("S001");
    QString shopPassword = QStringLiteral("secret");

    // The requests sent to one path of the LAN server's back-office root, as form fields.
    QList<QMap<QString, QString>> forms(const QString &path) const;
    // Form fields in the order they were sent.
    static QList<QPair<QString, QString>> fields(const QByteArray &body);
    static QMap<QString, QString> form(const QByteArray &body);

    // Answers one path with a JSON body.
    void reply(const QString &path, const QByteArray &json);

private:
    TempInstall m_install;
    HttpStandIn m_http;
    bool m_started = false;
};

// Base of the shop dialogs' tests: one stand-in for the executable, reset before each test.
class ShopDialogTest : public QObject
{
    Q_OBJECT
protected:
    std::unique_ptr<ShopServer> server;

private slots:
    void initTestCase()
    {
        server = std::make_unique<ShopServer>();
        QVERIFY(server->isValid());
    }
    void init() { server->reset(); }
};

// Runs an action once a visible top-level widget of type T exists, from the event loop
// (typically inside a dialog's nested wait). Gives up after timeoutMs.
template <typename T>
void whenShown(std::function<void(T *)> action, int timeoutMs = 10000)
{
    auto *timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action, elapsed, timeoutMs] {
        *elapsed += timer->interval();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible()) {
                timer->stop();
                timer->deleteLater();
                action(t);
                return;
            }
        }
        if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

template <typename T>
QList<T *> topLevels()
{
    QList<T *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w))
            found << t;
    return found;
}
