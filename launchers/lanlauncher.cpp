#include "lanlauncher.h"

#include "cfgcore.h"
#include "qbrowserview.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QPixmap>
#include <QSplashScreen>
#include <QTextCodec>
#include <QTimer>

#include <memory>

LanLauncher::LanLauncher(const QString &key, bool localCodec)
    : m_key(key)
    , m_localCodec(localCodec)
{
}

QPair<QString, int> LanLauncher::splitAddress(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char(':'));
    return qMakePair(parts.first(), parts.last().toInt());
}

QBrowserView *LanLauncher::open()
{
    if (m_localCodec)
        QTextCodec::setCodecForLocale(QTextCodec::codecForLocale());
    loadTranslator();

    auto splash = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/images/img_start.png")));
    splash->setAttribute(Qt::WA_TranslucentBackground);
    splash->show();

    QRemoteService service;
    QString address;
    while ((address = service.ip()).isEmpty()) {
        // A search can end at once (nothing to probe from): wait before the next one.
        QEventLoop pause;
        QTimer::singleShot(RetryPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    qDebug().noquote() << "Server address: " << address;

    if (service.isMultiServer()) {
        splash.reset();
        QMessageDialog::information(nullptr, QObject::tr("Message"),
                                    QObject::tr("LAN detects multiple service side, turn off or remove "
                                                "unnecessary services side, then try to open the application."),
                                    QString(), QString(), false);
        return nullptr;
    }

    const QPair<QString, int> server = splitAddress(address);
    m_shell = std::make_unique<QBriskoShell>();
    QBrowserView *view = m_shell->findAndShowView(server.first, server.second, m_key);
    qDebug().noquote() << "Width: " << view->width() << " Height: " << view->height();
    splash->finish(view);
    return view;
}

int LanLauncher::exec()
{
    if (!open())
        return 0;
    return QApplication::exec();
}
