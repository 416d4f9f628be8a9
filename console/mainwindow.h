#pragma once

#include "qbriskoshell.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QUrl>

namespace Ui {
class MainWindow;
}

class QCommandListWidget;
class QLabeledImageButton;
class QPrintThread;
class QRemoteService;
class QSettings;
class QTimer;

// The console's window: navigation strip, the pages of applications, network disk, settings
// and movies, the server column and the system buttons. Frameless; dragged by its top bar.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The version label's text: the application version, else "v" and the product version
    // of the file, else empty.
    QString fileVersion(const QString &filePath);
    QLabeledImageButton *addNavButton(QWidget *parent, const QString &label, const QString &objectName);
    // Where the movies page goes: the per-user "video" address.
    QString movieAddress();

public slots:
    void activeWindow();
    void error(QString text);
    // Opens a web address in the desktop's browser (http and https only).
    void urlClick(QUrl url);

private slots:
    void on_bt_100_clicked();
    void on_bt_200_clicked();
    void on_bt_300_clicked();
    void on_bt_400_clicked();
    void on_bt_700_clicked();
    void on_bt_system_close_clicked();
    void on_bt_system_min_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void labelNavButtons();

    Ui::MainWindow *ui;
    QPrintThread *printThread = nullptr;
    QSettings *appIni = nullptr;
    QPoint dragOffset;
    QRemoteService *remoteService = nullptr;
    QCommandListWidget *commandList = nullptr;
    QTimer *pollTimer = nullptr;
    QBriskoShell shell;
    QString shopCode;
    bool canceled = false;
    bool shopLoggedIn = false;
    bool cloudLoginShown = false;
    QString currentPort;
    QString currentHost;
    bool dragging = false;
};
