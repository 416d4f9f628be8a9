/*
 * Runs the client's main window, from sign-in through status polling to opening the web
 * applications. The constructor calls logout(), which shows the login form and tries to sign in
 * again when fields were remembered. on_bt_login_clicked() asks the server, then login() stores
 * the fields and connects the two timers that logout() disconnects. Both timed checks ask the same
 * ServerBackoff whether they are due. shopCode, set at sign-in, names the shop in later requests
 * and addresses. The per-user settings are used only under their mutex, which is released before
 * any wait for the server.
 */
#include "cloudmainwindow.h"
#include "ui_cloudmainwindow.h"

#include "cloudlog.h"
#include "dataprotection.h"
#include "outsidepicture.h"
#include "perusersettings.h"
#include "qapplicationsettings.h"
#include "qbriskoshell.h"
#include "qbrowserview.h"
#include "qchangepassword.h"
#include "qcleandata.h"
#include "qequipmentauthorization.h"
#include "qmessagedialog.h"
#include "qprintthread.h"
#include "qremoteservice.h"
#include "serverbackoff.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int StatusIntervalMs = 5000;
constexpr int DefaultSessionIntervalMs = 60000;
// A press less than this many pixels below the top of the window frame starts a drag, so offsets 0
// to 89 count.
constexpr int DragZoneHeight = 90;
// This many failed checks in a row are tolerated; the next one logs out.
constexpr int FailuresBeforeLogout = 3;

const char Group[] = "briskohq";

// The environment variable counts only when it is a whole number above zero; unset, "abc", "0" and
// "-5" all give 60000.
int sessionInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRISKO_SESSION_CHECK_MS", &ok);
    return ok && ms > 0 ? ms : DefaultSessionIntervalMs;
}

// Ends a dialog's wait when the dialog hides.
class HideWatcher : public QObject
{
public:
    // The loop is not owned and must outlive the time the filter is installed; execDialog() keeps
    // both on its stack.
    explicit HideWatcher(QEventLoop *loop) : m_loop(loop) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop *m_loop;
};

// The host window hides its command buttons on every resize; the resize that maximizing
// causes may arrive after the buttons were shown, so they are shown once more after it.
class ButtonsAfterResize : public QObject
{
public:
    explicit ButtonsAfterResize(QBrowserView *view) : QObject(view), m_view(view) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::Resize) {
            // An event filter runs before the view handles the resize itself. The zero timer puts
            // the call off until that handling, which hides the buttons, is over.
            QTimer::singleShot(0, m_view, &QBrowserView::showCommandButtons);
            // One resize is enough. Deletion is deferred because the object is still inside its
            // own event filter; if no resize comes, the view deletes it as its child.
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QBrowserView *m_view;
};

} // namespace

CloudMainWindow::CloudMainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::CloudMainWindow)
{
    ui->setupUi(this);

    remote = new QRemoteService(this);
    // Must exist before logout() below, because a remembered login can reach updateCloudStatus()
    // while the constructor still runs.
    backoff = std::make_unique<ServerBackoff>(remote, QStringLiteral("Cloud checks"));
    sessionFailures = 0;
    user = engine.newObject();
    shop = engine.newObject();

    ui->frame_top->setGeometry(1, 1, 800, 88);
    ui->frame_login->setGeometry(465, 60, 300, 360);
    ui->context_stacked_widget->setGeometry(1, 88, 800, 512);
    ui->frame_pop_menu->hide();

    QFile styleSheet(QStringLiteral(":/qss/default.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    // Both timers run from here on, but their ticks do nothing until login() connects them. The
    // first check after a login can therefore come sooner than a full interval.
    statusTimer = new QTimer(this);
    statusTimer->setInterval(StatusIntervalMs);
    sessionTimer = new QTimer(this);
    sessionTimer->setInterval(sessionInterval());
    statusTimer->start();
    sessionTimer->start();

    ui->frame_18->lower();
    ui->label_3->hide();

    // An empty name is neither of the two accepted languages, so this selects the system's.
    languageChanged(QString());

    printThread = new QPrintThread(this);
    printThread->start(QThread::InheritPriority);

    ui->bt_change_language->hide();

    // Follows languageChanged(), because retranslateUi() sets the label texts from the form again
    // and would undo the replacements.
    fillLinkLabels(QStringLiteral(":/config/url.txt"));

    // Connected before logout(), so that an error from a remembered login already reaches the
    // label.
    connect(remote, &QRemoteService::error, this, &CloudMainWindow::errorMessage);

    // With remembered fields this signs in at once, and the constructor goes on only after the
    // login and the first status refresh have ended.
    logout();

    const QStringList arguments = QCoreApplication::arguments();
    // The last argument is taken as the shop code: started with "S100", the field shows S100 and
    // is locked. An empty argument blanks the field but leaves it editable.
    if (arguments.size() > 1) {
        const QString code = arguments.last();
        ui->edit_shop_name->setText(code);
        ui->edit_shop_name->setReadOnly(!code.isEmpty());
    }

    ui->label_gorgot_password->hide();
    ui->bt_register->hide();
    ui->frame_login_buttons_label_line->hide();
    QRect buttons = ui->frame_login_buttons->geometry();
    buttons.setHeight(50);
    ui->frame_login_buttons->setGeometry(buttons);

    for (QWidget *hidden : {static_cast<QWidget *>(ui->space_progress_bar), static_cast<QWidget *>(ui->cmd_change_info),
                            static_cast<QWidget *>(ui->cmd_change_password), static_cast<QWidget *>(ui->line_3),
                            static_cast<QWidget *>(ui->frame_27), static_cast<QWidget *>(ui->frame_35)})
        hidden->hide();
}

CloudMainWindow::~CloudMainWindow()
{
    statusTimer->stop();
    sessionTimer->stop();
    // The printing thread finishes its current file and stops in its destructor.
    delete printThread;
    // Deleting the thread also took it off this window's list of children, so the base destructor
    // does not delete it a second time.
    printThread = nullptr;
    delete ui;
}

// Stores and loads a language. Names other than zh_CN and en_US are replaced by the system
// locale's name, so an empty string on a German system may become "de_DE" and that name goes into
// the file names below. The settings block closes first, so that slots run by processEvents() can
// take the mutex.
void CloudMainWindow::languageChanged(QString lang)
{
    {
        QMutexLocker lock(&PerUserSettings::mutex());
        std::unique_ptr<QSettings> settings = PerUserSettings::open();
        qDebug().noquote() << CLOUD_WINDOW_PREFIX << settings->fileName();
        settings->beginGroup(QLatin1String(Group));
        if (lang != QLatin1String("zh_CN") && lang != QLatin1String("en_US"))
            lang = QLocale::system().name();
        settings->setValue(QStringLiteral("lang"), lang);
        settings->endGroup();
        settings->sync();
    }
    qtTranslator.load(QStringLiteral(":/lang/qt_%1.qm").arg(lang));
    QCoreApplication::installTranslator(&qtTranslator);
    appTranslator.load(QStringLiteral(":/lang/brisko-cloud_%1.qm").arg(lang));
    // Qt searches the translator installed last first, so the application's texts take precedence
    // over Qt's own.
    QCoreApplication::installTranslator(&appTranslator);
    // Delivers the posted language change events now, so changeEvent() has retranslated the form
    // before this method returns.
    QCoreApplication::processEvents();
    qDebug().noquote() << CLOUD_WINDOW_PREFIX << lang;
}

void CloudMainWindow::errorMessage(QString text)
{
    ui->label_error_message->setText(text);
}

// Like the two checks after it, this overwrites the label either way: a filled field clears
// whatever message stood there.
void CloudMainWindow::checkShop()
{
    ui->label_error_message->setText(ui->edit_shop_name->text().isEmpty() ? tr("Shop name must not null!") : QString());
}

void CloudMainWindow::checkUser()
{
    ui->label_error_message->setText(ui->edit_user_name->text().isEmpty() ? tr("User name must not null!") : QString());
}

void CloudMainWindow::checkPassword()
{
    ui->label_error_message->setText(ui->edit_password->text().isEmpty() ? tr("Password must not null!") : QString());
}

void CloudMainWindow::on_edit_shop_name_returnPressed()
{
    ui->edit_user_name->setFocus(Qt::OtherFocusReason);
}

void CloudMainWindow::on_edit_user_name_returnPressed()
{
    ui->edit_password->setFocus(Qt::OtherFocusReason);
}

void CloudMainWindow::on_edit_password_returnPressed()
{
    // QLineEdit emits editingFinished right after returnPressed. By then click() has run the whole
    // login and the password field is empty, so the flag tells on_edit_password_editingFinished()
    // to skip that one check and keep the login's message.
    returnStartedLogin = true;
    ui->bt_login->click();
}

void CloudMainWindow::on_edit_shop_name_editingFinished()
{
    // Focus moves during a login too, and the check would then overwrite the server's error
    // message.
    if (!loggingIn)
        checkShop();
}

void CloudMainWindow::on_edit_user_name_editingFinished()
{
    if (!loggingIn)
        checkUser();
}

void CloudMainWindow::on_edit_password_editingFinished()
{
    if (loggingIn)
        return;
    if (returnStartedLogin) {
        returnStartedLogin = false;
        return;
    }
    checkPassword();
}

void CloudMainWindow::on_bt_login_clicked()
{
    checkShop();
    // The label serves as the result of the checks. The next one runs only while it is empty, as
    // it would otherwise erase the earlier message.
    if (ui->label_error_message->text().isEmpty())
        checkUser();
    if (ui->label_error_message->text().isEmpty())
        checkPassword();
    if (!ui->label_error_message->text().isEmpty())
        return;

    // Kept apart from the field, so later typing there does not change which shop is polled or
    // opened.
    shopCode = ui->edit_shop_name->text();
    ui->bt_login->setEnabled(false);
    // Stays set until the password is cleared and the focus moved, since both steps can trigger
    // the editingFinished handlers.
    loggingIn = true;
    const bool ok = remote->login(ui->edit_shop_name->text(), ui->edit_user_name->text(), ui->edit_password->text(),
                                  &user, &shop);
    entityId = shop.property(QStringLiteral("entityId")).toString();
    shopName = shop.property(QStringLiteral("name")).toString();
    // Must come before the password field is cleared, because login() reads the field to store it.
    login(ok);
    ui->edit_password->clear();
    ui->edit_shop_name->setFocus(Qt::OtherFocusReason);
    ui->bt_login->setEnabled(true);
    loggingIn = false;
}

// Stores or forgets the typed fields whatever the result, then, on success only, switches to the
// signed-in view, refreshes the status once and connects the timers.
void CloudMainWindow::login(bool ok)
{
    {
        QMutexLocker lock(&PerUserSettings::mutex());
        std::unique_ptr<QSettings> settings = PerUserSettings::open();
        qDebug().noquote() << CLOUD_WINDOW_PREFIX << settings->fileName();
        settings->beginGroup(QLatin1String(Group));
        settings->setValue(QStringLiteral("selected"), false);
        if (ui->checkbox_remember_me->isChecked()) {
            settings->setValue(QStringLiteral("entity.name"), ui->edit_shop_name->text());
            settings->setValue(QStringLiteral("user.name"), ui->edit_user_name->text());
            const QString protectedPassword = DataProtection::protect(ui->edit_password->text().toUtf8());
            if (protectedPassword.isEmpty()) {
                // Never in the clear: without protection the password is not remembered.
                settings->remove(QStringLiteral("user.password"));
                qWarning().noquote() << CLOUD_WINDOW_PREFIX << "the password could not be protected and is not remembered";
            } else {
                settings->setValue(QStringLiteral("user.password"), protectedPassword);
            }
            settings->setValue(QStringLiteral("selected"), true);
        } else {
            settings->remove(QStringLiteral("entity.name"));
            settings->remove(QStringLiteral("user.name"));
            settings->remove(QStringLiteral("user.password"));
        }
        // A refused password is not kept, but the names and "selected" are. The next start then
        // fills in both names and stops at the empty password instead of repeating the failed
        // login.
        if (!ok)
            settings->remove(QStringLiteral("user.password"));
        settings->endGroup();
        settings->sync();
    }
    // The store is released first: the refresh below waits for replies and uses it too.
    if (!ok)
        return;
    ui->frame_login->hide();
    for (QWidget *shown : {static_cast<QWidget *>(ui->bt_change_password), static_cast<QWidget *>(ui->bt_logout),
                           static_cast<QWidget *>(ui->bt_settings), static_cast<QWidget *>(ui->label_user_name),
                           static_cast<QWidget *>(ui->label_user_image)})
        shown->show();
    ui->context_stacked_widget->setCurrentIndex(1);
    ui->label_user_name->setText(user.property(QStringLiteral("username")).toString());
    updateCloudStatus();
    // The unique connection keeps a second login without a logout between from running the slot
    // twice per tick.
    connect(statusTimer, &QTimer::timeout, this, &CloudMainWindow::updateCloudStatus, Qt::UniqueConnection);
    connect(sessionTimer, &QTimer::timeout, this, &CloudMainWindow::updateSessionTimeout, Qt::UniqueConnection);
}

// Reads the remembered fields under the mutex, but fills the form and signs in after releasing it,
// because login() takes the same mutex.
void CloudMainWindow::frame_login_content_show()
{
    bool selected = false;
    QString entityName;
    QString userName;
    QString password;
    {
        QMutexLocker lock(&PerUserSettings::mutex());
        std::unique_ptr<QSettings> settings = PerUserSettings::open();
        qDebug().noquote() << CLOUD_WINDOW_PREFIX << settings->fileName();
        ui->checkbox_remember_me->setChecked(false);
        settings->beginGroup(QLatin1String(Group));
        selected = settings->value(QStringLiteral("selected"), false).toBool();
        if (selected) {
            entityName = settings->value(QStringLiteral("entity.name")).toString();
            userName = settings->value(QStringLiteral("user.name")).toString();
            QByteArray plain;
            // If the stored password is absent or cannot be unprotected, the field stays empty and
            // the login below ends at checkPassword() without asking the server.
            if (DataProtection::unprotect(settings->value(QStringLiteral("user.password")).toString(), &plain))
                password = QString::fromUtf8(plain);
        }
        settings->endGroup();
    }
    if (!selected) {
        ui->edit_password->clear();
        return;
    }
    ui->edit_shop_name->setText(entityName);
    ui->edit_user_name->setText(userName);
    ui->edit_password->setText(password);
    ui->checkbox_remember_me->setChecked(true);
    on_bt_login_clicked();
}

// Returns to the login form and then tries the remembered fields. After on_bt_logout_clicked() the
// stored password is gone, so the form just waits for one; after failed session checks it is still
// stored if it was remembered, so a new login is tried at once.
void CloudMainWindow::logout()
{
    sessionFailures = 0;
    ui->edit_user_name->clear();
    ui->edit_password->clear();
    for (QWidget *hidden : {static_cast<QWidget *>(ui->bt_change_password), static_cast<QWidget *>(ui->bt_logout),
                            static_cast<QWidget *>(ui->bt_settings), static_cast<QWidget *>(ui->label_user_image),
                            static_cast<QWidget *>(ui->label_user_name)})
        hidden->hide();
    ui->frame_login->show();
    ui->frame_pop_menu->hide();
    ui->context_stacked_widget->setCurrentIndex(0);
    // A null slot removes every connection from this signal to the window. The timers themselves
    // keep running.
    disconnect(statusTimer, &QTimer::timeout, this, nullptr);
    disconnect(sessionTimer, &QTimer::timeout, this, nullptr);
    frame_login_content_show();
}

void CloudMainWindow::on_bt_logout_clicked()
{
    {
        QMutexLocker lock(&PerUserSettings::mutex());
        std::unique_ptr<QSettings> settings = PerUserSettings::open();
        qDebug().noquote() << CLOUD_WINDOW_PREFIX << settings->fileName();
        settings->beginGroup(QLatin1String(Group));
        // Removing only the password keeps the names for the form, while logout() cannot sign
        // straight back in.
        settings->remove(QStringLiteral("user.password"));
        settings->endGroup();
        settings->sync();
    }
    logout();
}

// Counts failed session checks in a row and logs out when there are too many; a single valid
// answer resets the count.
void CloudMainWindow::updateSessionTimeout()
{
    // A check that comes due while the last one still waits is skipped and counts neither way.
    if (sessionRunning)
        return;
    // While the server does not answer in time, a check that is not due is not sent: it counts
    // as failed, as its time-out would, without holding the window for it.
    bool valid = false;
    if (backoff->due()) {
        sessionRunning = true;
        // The result of ask() is not needed: after a time-out valid is still false, which counts
        // as a failure.
        backoff->ask([&] { valid = remote->sessionValid(); });
        sessionRunning = false;
    }
    if (valid) {
        sessionFailures = 0;
        return;
    }
    // Failures one, two and three keep the session and the fourth ends it, about three minutes
    // after the first at the default interval.
    if (++sessionFailures > FailuresBeforeLogout)
        logout();
}

// Refreshes the capacity and shop labels. No answer in time leaves the labels alone, whereas an
// answer without data clears them.
void CloudMainWindow::updateCloudStatus()
{
    // While the server does not answer in time it is asked only now and then, nothing more
    // after a time-out, and the labels keep what they showed.
    if (statusRunning || !backoff->due())
        return;
    statusRunning = true;
    // Clears the flag on every way out, including the early returns; left set, it would block all
    // later refreshes.
    auto done = qScopeGuard([this] { statusRunning = false; });
    QScriptEngine statusEngine;
    QScriptValue status = statusEngine.newObject();
    bool haveStatus = false;
    if (!backoff->ask([&] { haveStatus = remote->getCloudStatus(&status, shopCode); }))
        return;
    if (haveStatus) {
        const QString capacity = status.property(QStringLiteral("capacityStatus")).toString();
        ui->label_capacity_status->setText(capacity);
        ui->label_capacity_status->setToolTip(OutsidePicture::plainText(capacity));
    } else {
        ui->label_capacity_status->setText(QString());
        ui->label_capacity_status->setToolTip(QString());
    }
    bool haveShop = false;
    if (!backoff->ask([&] { haveShop = remote->getShop(shopCode, &shop); }))
        return;
    if (haveShop) {
        QString name = shop.property(QStringLiteral("name")).toString();
        ui->label_shop_name->setToolTip(OutsidePicture::plainText(name));
        // The label prefers the name from the shop details and falls back to the one in shop when
        // that is empty. The tooltip keeps the name from shop unshortened.
        const QString detailName = remote->shopDetailValue(QStringLiteral("name"));
        if (!detailName.isEmpty())
            name = detailName;
        ui->label_shop_name->setText(fitText(ui->label_shop_name->fontMetrics(), name, ui->label_shop_name->width()));
    } else {
        ui->label_shop_name->setText(QString());
        ui->label_shop_name->setToolTip(QString());
    }
}

// Returns the name unchanged if it fits together with the dots, otherwise a shortened one ending
// in them. With 10 pixels per character and a width of 60, "Shop..." needs 70 and becomes
// "Sho...".
QString CloudMainWindow::fitText(const QFontMetrics &metrics, const QString &name, int width)
{
    const QString dots = QStringLiteral("...");
    QString s = name + dots;
    if (metrics.horizontalAdvance(s) <= width)
        return name;
    // Each round takes off the dots and one character, then puts the dots back. Stopping at bare
    // dots matters when the width is too small even for them, since the loop would never end
    // otherwise.
    while (metrics.horizontalAdvance(s) > width && s != dots) {
        s.chop(4);
        s += dots;
    }
    return s;
}

void CloudMainWindow::on_bt_system_close_clicked()
{
    // Goes through closeEvent(), so the user is asked first.
    close();
}

void CloudMainWindow::on_bt_system_min_clicked()
{
    showMinimized();
}

void CloudMainWindow::on_bt_more_info_clicked()
{
    QRect rect = ui->frame_pop_menu->geometry();
    // The offsets of both frames are added to the button's own position. The +1 makes the menu's
    // last pixel column meet the button's left edge: width 100 and a button at 300 give columns
    // 201 to 300.
    rect.moveTo(ui->bt_more_info->x() - rect.width() + 1 + ui->frame_7->x() + ui->frame_content_left->x(),
                ui->space_progress_bar->geometry().bottom() + ui->frame_7->y() + ui->frame_content_left->y() + 118);
    qDebug().noquote() << CLOUD_WINDOW_PREFIX << rect;
    ui->frame_pop_menu->setGeometry(rect);
    ui->frame_pop_menu->setVisible(!ui->frame_pop_menu->isVisible());
}

void CloudMainWindow::on_cmd_revoke_device_right_clicked()
{
    ui->frame_pop_menu->hide();
    auto *dialog = new QEquipmentAuthorization(this);
    // show() returns at once, so unlike the settings and password dialogs this one does not hold
    // up the handler.
    dialog->show();
}

void CloudMainWindow::on_cmd_clean_data_clicked()
{
    ui->frame_pop_menu->hide();
    auto *dialog = new QCleanData(this);
    dialog->show();
}

// Shows a dialog and returns once it is hidden or destroyed, while events go on being handled. The
// dialog may be gone afterwards, so callers hold it in a QPointer.
void CloudMainWindow::execDialog(QWidget *dialog)
{
    QPointer<QWidget> guard(dialog);
    dialog->show();
    // A dialog that hid or deleted itself while being shown sends no further Hide event, and the
    // loop would wait for good.
    if (!guard || !guard->isVisible())
        return;
    QEventLoop loop;
    HideWatcher watcher(&loop);
    guard->installEventFilter(&watcher);
    // Covers a dialog that is deleted without being hidden first.
    connect(guard, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (guard)
        guard->removeEventFilter(&watcher);
}

void CloudMainWindow::on_bt_settings_clicked()
{
    QPointer<QApplicationSettings> dialog = new QApplicationSettings(nullptr);
    // Set before the dialog is shown, because changing the modality of a visible window takes no
    // effect until it is hidden and shown again.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    connect(dialog, &QApplicationSettings::configChanged, printThread, &QPrintThread::configChanged);
    execDialog(dialog);
    // The dialog has no parent, so it is freed here; if it already deleted itself, the QPointer is
    // null and this does nothing.
    delete dialog;
}

void CloudMainWindow::on_bt_change_password_clicked()
{
    QPointer<QChangePassword> dialog = new QChangePassword(nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    execDialog(dialog);
    delete dialog;
}

// Opens one web application maximized. The pattern takes the root address as %1 and the shop code
// as %2, both filled in one pass, so percent signs in the inserted text are not taken for markers.
// A shop code "a&b" ends up as "code=a%26b".
void CloudMainWindow::openApplication(const QString &pattern, const QString &key, const QString &title, bool buttons)
{
    // The shop code is percent-encoded: typed text must not change the address's query.
    const QString address = pattern.arg(remote->routeRootUrl(),
                                        QString::fromLatin1(QUrl::toPercentEncoding(shopCode)));
    if (!shell)
        shell = new QBriskoShell(this);
    const QString session = remote->getSessionId();
    QBrowserView *view = shell->findAndShowView(QUrl(address), key, session);
    qDebug().noquote() << CLOUD_WINDOW_PREFIX << "Width: " << view->width() << " Height: " << view->height();
    view->setWindowTitle(title);
    // Only a view that is not yet maximized gets a resize from the next step; otherwise the filter
    // would linger until some unrelated one.
    if (buttons && !(view->windowState() & Qt::WindowMaximized))
        view->installEventFilter(new ButtonsAfterResize(view));
    view->setWindowState(Qt::WindowMaximized);
    if (buttons)
        view->showCommandButtons();
}

void CloudMainWindow::on_bt_application_1_clicked()
{
    openApplication(QStringLiteral("%1main.html?appType=1&code=%2"), QStringLiteral("100_300"), ui->label_2->text(), false);
}

void CloudMainWindow::on_bt_application_3_clicked()
{
    openApplication(QStringLiteral("%1main.html?appType=3&code=%2"), QStringLiteral("100_300"), ui->label_4->text(), false);
}

void CloudMainWindow::on_bt_application_4_clicked()
{
    openApplication(QStringLiteral("%1main.html?appType=2&code=%2"), QStringLiteral("100_300"), ui->label_5->text(), false);
}

void CloudMainWindow::on_bt_application_5_clicked()
{
    // The key is the shop's name as received at login; updateCloudStatus() refreshes shop but not
    // shopName.
    openApplication(QStringLiteral("%1report/main.html?code=%2&"), shopName, ui->label_6->text(), true);
}

// Puts addresses into label texts from an INI list. Each group is named after a QLabel's object
// name: with placeholder "@U@" and url "X", the text "See @U@" becomes "See X". Groups without a
// matching label are skipped.
void CloudMainWindow::fillLinkLabels(const QString &listPath)
{
    QSettings list(listPath, QSettings::IniFormat);
    const QStringList groups = list.childGroups();
    qDebug().noquote() << CLOUD_WINDOW_PREFIX << "Count: " << groups.size();
    for (const QString &group : groups) {
        auto *label = ui->centralWidget->findChild<QLabel *>(group);
        if (!label)
            continue;
        qDebug().noquote() << CLOUD_WINDOW_PREFIX << "QLabel: " << group;
        list.beginGroup(group);
        const QString url = list.value(QStringLiteral("url")).toString();
        const QString placeholder = list.value(QStringLiteral("placeholder")).toString();
        list.endGroup();
        QString text = label->text();
        // An empty search text matches at every position, so the address would be inserted between
        // all characters.
        if (!placeholder.isEmpty())
            text.replace(placeholder, url, Qt::CaseSensitive);
        label->setText(text);
    }
}

void CloudMainWindow::mousePressEvent(QMouseEvent *event)
{
    // The distance from the frame's corner to the pointer, kept for the whole drag. With the
    // window at (400,200), a press at (500,240) gives (100,40), and moving to (510,250) puts the
    // window at (410,210).
    dragOffset = event->globalPos() - frameGeometry().topLeft();
    dragging = dragOffset.y() < DragZoneHeight;
    event->accept();
}

void CloudMainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->globalPos() - dragOffset);
    event->accept();
}

void CloudMainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    dragOffset = event->globalPos() - frameGeometry().topLeft();
    // A click on the window outside the menu thus also closes it.
    ui->frame_pop_menu->hide();
}

void CloudMainWindow::closeEvent(QCloseEvent *event)
{
    const int result = QMessageDialog::critical(nullptr, tr("Message"), tr("Are you sure exit the Brisko cloud?"));
    qDebug().noquote() << CLOUD_WINDOW_PREFIX << "QMessageDialog exec: " << result;
    // Only the result 1 closes the window; any other way of ending the question keeps it open.
    if (result == 1)
        event->accept();
    else
        event->ignore();
}

void CloudMainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Reached through the translators that languageChanged() installs.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
