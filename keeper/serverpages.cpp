/*
 * Paints a page's style sheet look and opens the stored sign-up address once its scheme has passed
 * a check.
 */
#include "serverpages.h"

#include "qremoteservice.h"

#include <QDebug>
#include <QDesktopServices>
#include <QPainter>
#include <QStyleOption>
#include <QUrl>
#include <QWidget>

void ServerPages::paintStyledBackground(QWidget *page)
{
    // A custom widget must draw this itself; the painter on the page needs a running paint event.
    QStyleOption option;
    option.initFrom(page);
    QPainter painter(page);
    page->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, page);
}

bool ServerPages::openRegisterPage(QRemoteService *remote)
{
    const QString text = remote->getRegisterUrl();
    if (text.isEmpty())
        return false;
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    // Text without a scheme is refused too.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning().noquote() << "Register page is not a web address:" << url.scheme();
        return false;
    }
    return QDesktopServices::openUrl(url);
}
