#include "cloudlauncher.h"

#include "cfgcore.h"
#include "launchersplash.h"
#include "perusersettings.h"
#include "qbrowserview.h"

#include <QApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

const char ChainKey[] = "100_800";

// Only a web page is loaded from the store: any other scheme could open a local file or
// start a handler program.
bool isWebUrl(const QString &url)
{
    const QString scheme = QUrl(url).scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString encoded(const QString &code)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(code));
}

} // namespace

CloudLauncher::CloudLauncher(Kind kind)
    : m_kind(kind)
{
}

QString CloudLauncher::page(Kind kind, const QString &url, const QString &code, const QString &cluster)
{
    if (kind == ChainReport) {
        if (isWebUrl(url))
            return url + QStringLiteral("/report/main.html?code=") + encoded(code);
        return cluster + QStringLiteral("entityRoute.jsp?contextType=4");
    }
    const QString start = isWebUrl(url) ? url : cluster + QStringLiteral("entityRoute.jsp?contextType=3");
    return start + QStringLiteral("&code=") + encoded(code);
}

QString CloudLauncher::storedPage(Kind kind)
{
    QString url;
    QString code;
    QString cluster;
    {
        QMutexLocker lock(&PerUserSettings::mutex());
        const auto store = PerUserSettings::open();
        store->beginGroup(QLatin1String(ChainKey));
        url = store->value(QStringLiteral("url")).toString();
        code = store->value(QStringLiteral("code")).toString();
        store->endGroup();
        cluster = store->value(QStringLiteral("briskohq/cluster")).toString();
        store->sync();
    }
    return page(kind, url, code, cluster);
}

QBrowserView *CloudLauncher::open()
{
    loadTranslator();
    LauncherSplash splash;

    const QString target = storedPage(m_kind);
    m_shell = std::make_unique<QBriskoShell>();
    QPointer<QBrowserView> view = m_shell->findAndShowView(QUrl(target), QString::fromLatin1(ChainKey));
    qDebug().noquote() << "Width: " << view->width() << " Height: " << view->height();
    if (m_kind == ChainReport)
        view->showCommandButtons();
    splash.finish(view);
    return view;
}

int CloudLauncher::exec()
{
    QPointer<QBrowserView> view = open();
    // Closed before the loop ran, the window did not end the program: end it now, through
    // the loop, so the shell still hears of the quit.
    if (!view || view->isHidden())
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}
