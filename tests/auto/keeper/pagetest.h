#pragma once

#include "../dialogs/dialogtest.h"
#include "modaldriver.h"
#include "tempinstall.h"

#include <QFileDialog>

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

// The log lines of the test process, kept for the checks (and passed on).
namespace TestLog {
inline QStringList lines;
inline QtMessageHandler previous = nullptr;
inline void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    lines << message;
    if (previous)
        previous(type, context, message);
}
inline void install() { previous = qInstallMessageHandler(capture); }
}

// A temporary install with a service folder of its own, for each test function.
struct PageInstall
{
    TempInstall install;
    PageInstall() { qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services")))); }
    ~PageInstall() { qunsetenv("BRISKO_SERVICE_DIR"); }
};

// What a file dialog offered before it was cancelled.
struct FileDialogSeen
{
    QString caption;
    QString file;        // the first selected file
    QString directory;
    QString filter;
};

inline void cancelFileDialog(ModalDriver &driver, FileDialogSeen &seen)
{
    driver.answer([&seen](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        QVERIFY(dialog);
        seen = {dialog->windowTitle(), dialog->selectedFiles().value(0), dialog->directory().absolutePath(),
                dialog->selectedNameFilter()};
        dialog->reject();
    });
}

// Base of the page tests that touch the install: the log kept, a fresh install per test.
class PageTest : public QObject
{
    Q_OBJECT
protected:
    PageInstall *fixture = nullptr;
    TempInstall *install = nullptr;

protected slots:
    void initTestCase() { TestLog::install(); }
    void init()
    {
        fixture = new PageInstall;
        install = &fixture->install;
        QVERIFY(install->isValid());
        TestLog::lines.clear();
    }
    void cleanup()
    {
        delete fixture;
        fixture = nullptr;
        install = nullptr;
    }
};
