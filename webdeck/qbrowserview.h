#pragma once

#include "webdeck_export.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace Ui { class QBrowserView; }

class QNetworkReply;
class QNetworkRequest;
class QSocketService;
class QSplashScreen;
class QTcpConnectionHandler;
class QTcpSocket;
class QWebFrame;

// The frameless window that shows one web application and lets its page reach the PC's
// devices through a local TCP command port, handed to the page as the query item
// "localPort". The window deletes itself when closed; its object name is the application key.
class WEBDECK_EXPORT QBrowserView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString sessionId READ getSessionId WRITE setSessionId)
public:
    explicit QBrowserView(QWidget *parent = nullptr);
    ~QBrowserView() override;

    // Binds the command port (the first free one from 10000) and loads the page with
    // localPort and sessionId appended. Each call binds anew.
    void setUrl(QString url);
    void setSessionId(QString sessionId);
    QString getSessionId();
    void setNoQuitConfirm(bool noQuitConfirm);
    // Shows the refresh/minimise/close strip at the top right; a resize hides it again.
    void showCommandButtons();
    // Hides the pointer when both the embedded catalogue ":/others/brisko.ini" (group = the
    // window's object name) and config.ini's briskohq/hide_cursor say so.
    void updateCursor();
    // Kills a foreign program that listens on the port (never one of ours, never another
    // user's process).
    void killprocessListenerOnPort(short port);
    // Writes "code|text" (or "code" alone) in Latin-1 to a command socket.
    void sendResponse(QTcpSocket *socket, int code, QString text);

    // The printer model of config.ini (group printer, key model).
    static QString model();
    // Fills the template of a print command for the given copies; empty when no template,
    // or when the job would take more bytes than config.ini's printer/max_job_bytes (8 MiB
    // when unset) allows; such a job is refused before it is built.
    QByteArray preparePrintData(QByteArray cmd, QByteArray payload, int copies, double amount);
    // Writes one spool file of the filled template.
    void printBill(QByteArray cmd, QByteArray payload, int copies, double amount);

    // The process-wide socket-policy service on port 843, made by the first window.
    static QSocketService *policySocketService;

signals:
    void closed();

public slots:
    void changeIme();
    void executeProgram();
    void killProgram();
    void readIntegratedCircuitCard(QTcpSocket *socket);
    void writeIntegratedCircuitCard(QTcpSocket *socket, QByteArray data);
    void closeWindow();
    void minimizedWindow();
    void refresh();
    void saveConfig(QByteArray codeField, QByteArray payload);
    void printData(QTcpSocket *socket, QByteArray codeField, QByteArray payload);
    void kitchenPrint(QByteArray codeField, QByteArray payload);
    void playSound();
    void barcodePrint(QByteArray codeField, QByteArray payload);
    void cardPrint(QByteArray codeField, QByteArray payload);
    void sendCustomerDisplay(QByteArray text, QString port, int baud);
    void socketConnected(QTcpConnectionHandler *handler);

private slots:
    void on_bt_system_close_clicked();
    void on_bt_system_min_clicked();
    void on_bt_refresh_clicked();
    void downloadRequested(QNetworkRequest request);
    void unsupportedContent(QNetworkReply *reply);
    void printRequested(QWebFrame *frame);
    void urlClick(QUrl url);
    void loadFinished(bool ok);
    void loadProgress(int progress);
    void loadStarted();
    void settingsPrinter();
    void openCashDrawer();
    void urlChanged(QUrl url);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class tst_QBrowserView;
    friend class tst_Printing;
    friend class tst_CommandDispatch;
    friend class tst_Devices;
    friend class tst_BlockingDevices;

    void readModelMap();
    // A reply as sendResponse writes it.
    static QByteArray responseBytes(int code, const QString &text);
    // preparePrintData(); *refused tells a job above the limit (already warned about) apart.
    QByteArray fillTemplate(const QByteArray &cmd, const QByteArray &payload, int copies, double amount,
                            bool *refused);
    // The file name a Content-Disposition header proposes, reduced to a base name.
    static QString proposedFileName(const QByteArray &contentDisposition);

    Ui::QBrowserView *ui;
    QSplashScreen *splash = nullptr;
    QString sessionId;
    QSocketService *commandService = nullptr;
    QMap<QString, QString> modelMap;
    QString pageUrl;
    bool cursorHidden = false;
    bool noQuitConfirm = false;
    // Modal loops of the window's own dialogs on its stack (save dialog, print preview).
    int nestedLoops = 0;
};
