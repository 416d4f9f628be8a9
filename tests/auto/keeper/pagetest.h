#pragma once

#include "../dialogs/dialogtest.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QSettings>
#include <QTranslator>
#include <QUrl>
#include <QWidget>
#include <QtTest>


// Translates every text of every context, so that re-applied form texts show the mark.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char * = nullptr, int = -1) const override
    {
        return QStringLiteral("T:") + QString::fromUtf8(source);
    }
};

// Installs the marking translator and delivers the language change.
inline void changeLanguage(QTranslator *translator)
{
    QCoreApplication::installTranslator(translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// Takes the desktop's URL openings for the web schemes and file, instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher()
    {
        for (const char *scheme : {"http", "https", "file", "smb", "ftp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char *scheme : {"http", "https", "file", "smb", "ftp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

// The sign-up page address in the per-user store.
inline void setRegisterUrl(const QString &url)
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("briskohq"), QStringLiteral("brisko"));
    store.setValue(QStringLiteral("briskohq/register"), url);
    store.sync();
}
