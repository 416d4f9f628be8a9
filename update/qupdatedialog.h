#pragma once

#include "qdownloadfileprogressdialog.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Ui { class QUpdateDialog; }


class QNetworkAccessManager;

// The offer of a newer package: downloads it into the user's own staging folder with a stall
// timer, checks it (digest, 7z test), unpacks it and starts the installer it carries.
class QUpdateDialog : public QWidget
{
    Q_OBJECT

public:
    explicit QUpdateDialog(QWidget *parent = nullptr);
    ~QUpdateDialog() override;

    void setUpdateInfo(QString version, qint64 fileSize, QString updateFile, QString changeLog);
    // The manifest's sha256 of the package; empty when it has none.
    void setChecksum(const QString &sha256) { m_sha256 = sha256.trimmed().toLower(); }
    // Whether the manifest came over https or from this machine. Whoever can change a plain
    // http reply can change the package and its digest together: such an offer installs nothing.
    void setManifestTrusted(bool trusted) { m_manifestTrusted = trusted; }

    static QString sizeText(qint64 size);
    // An http or https address: the only kind the updater downloads or opens.
    static bool isWebLink(const QString &link);
    // How long a download of this size may take in all, restarts included: a base for
    // reaching the server and the bytes at a slow line's rate (sizes above SizeCap count as it).
    static qint64 downloadDeadlineMs(qint64 size, int baseMs = DownloadBaseMs);
    static constexpr int DownloadBaseMs = 60000;
    static constexpr qint64 SlowestBytesPerSecond = 32 * 1024;
    static constexpr qint64 SizeCap = qint64(4) << 30;
    // <temp>/briskohq-<uid>, made 0700; empty when it is not a folder of ours.
    static QString stagingFolder();
    // The file name part of the URL's path, "update.7z" when it has none.
    static QString saveName(const QString &updateFile);

    QString savePath() const { return m_savePath; }
    QDownloadFileProgressDialog *progressDialog() const { return m_progress; }
    void setStallTimeout(int ms) { m_stallMs = ms; }
    void setFailureDelay(int ms) { m_failureDelayMs = ms; }
    void setDownloadBase(int ms) { m_downloadBaseMs = ms; }

signals:
    // The program ends with this status.
    void ended(int status);

private slots:
    void on_bt_ok_clicked();
    void on_bt_cancel_clicked();
    void on_label_download_linkActivated(QString link);
    void on_label_changeLog_linkActivated(QString link);
    void finished();
    void readyRead();
    void networkError(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 received, qint64 total);
    void handleTimeOut();
    void ReadStandardOutput();
    void downloadDeadlinePassed();

private:
    bool startDownload(const QString &url, const QString &savePath);
    void showProgressDialog();
    // Writes what the reply has; false (the download given up) once it runs past its size.
    bool writeReceived();
    bool checkDownload();
    void failed(const QString &text = QString());
    void abandonReply();

    Ui::QUpdateDialog *ui;
    QNetworkAccessManager *m_network;
    QPointer<QDownloadFileProgressDialog> m_progress;
    QPointer<QNetworkReply> m_reply;
    QString m_updateFile;
    QString m_savePath;
    QFile m_saveFile;
    qint64 m_size = 0;
    QTimer m_stallTimer;
    QTimer m_downloadDeadline;
    QString m_sha256;
    bool m_manifestTrusted = false;
    int m_stallMs = 30000;
    int m_failureDelayMs = 30000;
    int m_downloadBaseMs = DownloadBaseMs;
};
