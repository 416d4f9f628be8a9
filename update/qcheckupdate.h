#pragma once

#include "qupdatedialog.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTranslator;


// Asks the update service whether a newer package exists for this installation and offers it.
class QCheckUpdate : public QObject
{
    Q_OBJECT

public:
    explicit QCheckUpdate(QObject *parent = nullptr);

    // BRISKO_UPDATE_URL, else the address the build was made with.
    static QString serviceUrl();
    // The request for this installation: type, version and language.
    static QUrl requestUrl();
    // The manifest's fileSize: a number or numeric text; anything else is 0.
    static qint64 fileSizeOf(const QVariant &value);
    // A reply from this URL can be trusted: it came over https or from this machine.
    static bool trustedSource(const QUrl &url);
    // Loads the embedded translation of the locale's language ("zh_CN" -> update_zh.qm),
    // else the Chinese one; true when the locale's own was found.
    static bool loadTranslator(QTranslator &translator, const QString &localeName);

    QUpdateDialog *dialog() const { return m_dialog; }

    // From the request to the end of the reply, a dripping one included: past it the check
    // ends as when no answer came. BRISKO_UPDATE_DEADLINE_MS sets another one.
    static constexpr int DeadlineMs = 30000;
    static int deadlineMs();
    void setDeadline(int ms) { m_deadlineMs = ms; }

signals:
    // The program ends with this status.
    void ended(int status);

public slots:
    void check();
    void on_ok_click();
    void on_cancel_click();
    void replyFinished(QNetworkReply *reply);

private:
    void deadlinePassed();

    QNetworkAccessManager *m_network;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    int m_deadlineMs;
    QPointer<QUpdateDialog> m_dialog;
};
