/*
 * Shows a web page in a frameless window and carries out the commands that reach it over a TCP
 * port. setUrl() opens the port, adds it and the session id to the page address and loads the
 * page; socketConnected() then ties the signals of a connection's handler to the slots here. Print
 * commands end either as a job on a device thread (printData) or as a filled template in the spool
 * (printBill with fillTemplate). Some slots run nested event loops, so event() puts off the
 * window's deletion until they have returned.
 */
#include "qbrowserview.h"
#include "ui_qbrowserview.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "commandchannel.h"
#include "configini.h"
#include "cursorvisibility.h"
#include "devicequeue.h"
#include "logkit.h"
#include "pageaddress.h"
#include "perusersettings.h"
#include "portowners.h"
#include "printeraddress.h"
#include "printertext.h"
#include "printspool.h"
#include "programnames.h"
#include "qmessagedialog.h"
#include "qprintersettingswidget.h"
#include "qprintthread.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopWidget>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QResizeEvent>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QSoundEffect>
#include <QSplashScreen>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTextStream>
#include <QTimer>
#include <QVector>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QXmlStreamReader>

#include <cmath>
#include <unistd.h>

// Shared by all windows; the constructor creates it and sets its port under policyMutex().
QSocketService *QBrowserView::policySocketService = nullptr;

namespace {

constexpr quint16 PolicyPort = 843;
constexpr quint16 FirstCommandPort = 10000;
// Upper bound for the wait in playSound(), for a sound whose end is not reported.
constexpr int SoundMaxMs = 5000;
constexpr int DefaultLabelCopiesLimit = 10000;
constexpr int DeferredDeleteRetryMs = 50;
// Fields past the twentieth are never printed.
constexpr int PrintedFields = 20;
constexpr int DefaultMaxJobBytes = 8 * 1024 * 1024;
// QByteArray and QString stay far below their own limits.
constexpr int MaxJobBytesCeiling = 256 * 1024 * 1024;

QMutex &policyMutex()
{
    static QMutex mutex;
    return mutex;
}

// The wrapper placeholder of a field position: "$00" ... "$09", "$10" ...
QString placeholder(int index)
{
    // Index 3 gives "$03" and 12 gives "$12". Two digits throughout the printed range mean that no
    // marker is the beginning of another.
    return index <= 9 ? QStringLiteral("$0%1").arg(index) : QStringLiteral("$%1").arg(index);
}

// A positive whole number of config.ini; anything else gives the default, and a value that is
// set but unusable is logged once, not on every job.
int positiveSetting(const QString &key, int defaultValue)
{
    const QVariant value = ConfigIni::value(key);
    if (!value.isValid())
        return defaultValue;
    // A hand-written "10,000" reads as a list.
    const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                               : value.toString();
    // "10,000" fails here because toInt() takes no group separators; it is then reported and the
    // default used.
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (ok && number > 0)
        return number;
    // Key and text together, so a different bad value of the same key is reported again. The set
    // has no lock, which ties this function to one thread.
    static QSet<QString> reported;
    if (!reported.contains(key + QLatin1Char('=') + text)) {
        reported.insert(key + QLatin1Char('=') + text);
        qWarning("config.ini %s is not a positive whole number: \"%s\"; %d is used", qPrintable(key),
                 qPrintable(text), defaultValue);
    }
    return defaultValue;
}

// The bytes one print job may take (config.ini printer/max_job_bytes).
qint64 maxJobBytes()
{
    // Larger settings are cut to the ceiling. Even twice the ceiling, 512 MiB, still fits the int
    // sizes of QByteArray, which the work limit in fillTemplate() relies on.
    return qMin(positiveSetting(QStringLiteral("printer/max_job_bytes"), DefaultMaxJobBytes), MaxJobBytesCeiling);
}

// Non-overlapping occurrences, as replace() finds them.
template <typename Text>
qint64 occurrences(const Text &text, const Text &what)
{
    // The searched text must not be empty: the position would then not advance and the loop would
    // not end.
    qint64 count = 0;
    for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.size()))
        ++count;
    return count;
}

int decimalDigits(int number)
{
    // Predicts the length of a copy number before it is written: 9 gives 1, 10 gives 2. Meant for
    // numbers from 1 up.
    int digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

QByteArray readTemplate(const QString &path, bool *opened = nullptr)
{
    // A file that cannot be opened and an empty one both give empty bytes; callers that need the
    // difference pass opened.
    QFile file(QDir::toNativeSeparators(path));
    const bool open = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = open;
    return open ? file.readAll() : QByteArray();
}

// The programs of this installation: every executable beside the running program.
QStringList ownPrograms()
{
    QStringList own;
    const QFileInfoList files = QDir(BriskoPaths::appDir()).entryInfoList(QDir::Files | QDir::Executable);
    // Canonical paths resolve symbolic links, so a program started through a link is still
    // recognised when its path is compared. The running program is added separately in case it
    // lies outside that folder.
    for (const QFileInfo &file : files)
        own.append(file.canonicalFilePath());
    own.append(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    return own;
}

// A listener there keeps a bind on `bind` from succeeding.
bool blocksBind(const QHostAddress &listener, const QHostAddress &bind)
{
    // A wildcard on either side covers the other's address too. Two specific addresses clash only
    // when equal, where the tolerant comparison also matches an IPv4 address with its IPv6-mapped
    // form.
    const auto isAny = [](const QHostAddress &a) {
        return a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6)
               || a == QHostAddress(QHostAddress::Any);
    };
    if (isAny(listener) || isAny(bind))
        return true;
    return listener.isEqual(bind, QHostAddress::TolerantConversion);
}

// A file name that may come from a server's proposal.
QString pathForLog(const QString &path)
{
    return LogKit::excerpt(path, QTcpConnectionHandler::LoggedLinkChars);
}

// Counts a modal dialog of the window while it runs: the window must outlive it.
class NestedLoop
{
public:
    // Keeps a reference to the counter, so the counted window has to outlive this object. The
    // destructor takes the count back on whichever way the scope is left.
    explicit NestedLoop(int &depth) : m_depth(depth) { ++m_depth; }
    ~NestedLoop() { --m_depth; }
    NestedLoop(const NestedLoop &) = delete;
    NestedLoop &operator=(const NestedLoop &) = delete;

private:
    int &m_depth;
};

} // namespace

// Prepares the window without loading anything; setUrl() does that. The shared policy service
// comes first, then the web settings, the widgets and the signal connections that need them.
QBrowserView::QBrowserView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QBrowserView)
{
    // No debug privilege to ask for on this platform.
    qInfo("Call adjust Privileges: %d", 1);

    {
        QMutexLocker locker(&policyMutex());
        if (!policySocketService)
            policySocketService = new QSocketService(nullptr); // lives as long as the process
        // Once the service listens, further windows leave it and the port alone. If the bind
        // failed, the next window to be created tries again.
        if (!policySocketService->isListening()) {
            // Has to run before the bind, which a foreign listener on this port would make fail.
            killprocessListenerOnPort(short(PolicyPort));
            policySocketService->setServerPort(PolicyPort);
        }
    }

    PrintSpool::makeFolder();

    // Global settings: they apply to the web views of the whole process, not just to this window.
    QWebSettings *web = QWebSettings::globalSettings();
    for (QWebSettings::WebAttribute attribute :
         {QWebSettings::JavascriptEnabled, QWebSettings::PluginsEnabled,
          QWebSettings::AcceleratedCompositingEnabled, QWebSettings::LocalContentCanAccessFileUrls,
          QWebSettings::LocalContentCanAccessRemoteUrls, QWebSettings::JavascriptCanAccessClipboard,
          QWebSettings::JavascriptCanOpenWindows})
        web->setAttribute(attribute, true);

    ui->setupUi(this);

    QWebPage *page = ui->webView->page();
    // The page no longer follows a clicked link by itself; it emits linkClicked, and urlClick()
    // does the loading.
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    // Without this the page does not emit unsupportedContent, and the save dialog for downloads
    // would not appear.
    page->setForwardUnsupportedContent(true);

    connect(page->mainFrame(), &QWebFrame::urlChanged, this, &QBrowserView::urlChanged);
    commandService = new QSocketService(this);
    connect(page, &QWebPage::unsupportedContent, this, &QBrowserView::unsupportedContent);
    connect(page, &QWebPage::downloadRequested, this, &QBrowserView::downloadRequested);
    connect(page, &QWebPage::printRequested, this, &QBrowserView::printRequested);
    connect(ui->webView, &QWebView::linkClicked, this, &QBrowserView::urlClick);
    connect(ui->webView, &QWebView::loadStarted, this, &QBrowserView::loadStarted);
    connect(ui->webView, &QWebView::loadProgress, this, &QBrowserView::loadProgress);
    connect(ui->webView, &QWebView::loadFinished, this, &QBrowserView::loadFinished);
    connect(commandService, &QSocketService::socketConnected, this, &QBrowserView::socketConnected);

    ui->frame_system_command->lower();
    readModelMap();

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // close() then schedules the deletion, which arrives in event() as DeferredDelete. The window
    // must therefore be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
}

QBrowserView::~QBrowserView()
{
    delete ui;
}

// Fills the wrappers for printed fields. A line "21_$03=[$03]" makes fillTemplate() print field 3
// of command 21 in brackets. Lines that do not split into exactly two parts at "=" are skipped, a
// repeated key replaces the earlier one, and without the file values are printed unwrapped.
void QBrowserView::readModelMap()
{
    QFile file(QDir::toNativeSeparators(BriskoPaths::configDir() + QStringLiteral("/model.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setCodec(PrinterText::codec());
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().trimmed().split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            modelMap.insert(parts.at(0), parts.at(1));
    }
}

void QBrowserView::setUrl(QString url)
{
    // Matches in any letter case, but not at the very start of the address.
    if (url.toLower().indexOf(QLatin1String("frontpos")) > 0)
        commandService->startQCC301();
    // The order matters: the service gets its port first, because serverPort() becomes part of the
    // page address. The session id is read here as well, so setSessionId() has to be called before
    // this method.
    commandService->setStartServerPort(FirstCommandPort);
    pageUrl = PageAddress::withCommandPort(url, commandService->serverPort(), sessionId);
    qInfo("Load url: %s",
          qPrintable(LogKit::excerpt(PageAddress::forLog(pageUrl), QTcpConnectionHandler::LoggedLinkChars)));
    ui->webView->load(QUrl(pageUrl));
    ui->webView->setFocus();
}

void QBrowserView::setSessionId(QString id)
{
    sessionId = id;
}

QString QBrowserView::getSessionId()
{
    return sessionId;
}

void QBrowserView::setNoQuitConfirm(bool value)
{
    noQuitConfirm = value;
}

void QBrowserView::showCommandButtons()
{
    ui->frame_system_command->show();
    ui->frame_system_command->raise();
}

// Hides the pointer only when the built-in list names this window by its objectName() and
// config.ini asks for it too. The object name must therefore be set before the call. cursorHidden
// then makes changeEvent() follow the window's state.
void QBrowserView::updateCursor()
{
    QSettings catalogue(QStringLiteral(":/others/brisko.ini"), QSettings::IniFormat);
    catalogue.setIniCodec(QTextCodec::codecForName("UTF-8"));
    const bool listed = catalogue.value(objectName() + QStringLiteral("/hide_cursor"), false).toBool();
    const bool configured = ConfigIni::number(QStringLiteral("briskohq/hide_cursor")) == 1;
    if (listed && configured) {
        cursorHidden = true;
        ui->webView->setCursor(Qt::BlankCursor);
        setCursor(Qt::BlankCursor);
    }
}

void QBrowserView::killprocessListenerOnPort(short port)
{
    // The port arrives as a signed short: 40000 comes in as -25536, and the cast restores it.
    const quint16 p = quint16(port);
    const QHostAddress bind = QSocketService::listenAddress();
    const QStringList own = ownPrograms();
    const auto listeners = PortOwners::listeners(p);
    for (const PortOwners::Listener &l : listeners) {
        // Listeners that do not stand in the way of our bind are spared, and so is this process.
        // Process ids below 1 would address whole groups, and 1 is the init process.
        if (!blocksBind(l.address, bind) || l.pid <= 1 || l.pid == qint64(::getpid()))
            continue;
        if (l.uid != ::geteuid()) {
            qWarning("port %u is held by process %lld of another user; left alone", unsigned(p), l.pid);
            continue;
        }
        // A listener whose executable is not known counts as our own: in doubt it stays alive.
        if (l.executable.isEmpty() || own.contains(l.executable)) {
            qInfo("port %u is held by our own %s (%lld); left alone", unsigned(p),
                  qPrintable(l.executable), l.pid);
            continue;
        }
        const bool killed = PortOwners::kill(l.pid);
        qInfo("Call kill -KILL %lld (%s)\t result: %d", l.pid, qPrintable(l.executable), killed);
    }
}

void QBrowserView::sendResponse(QTcpSocket *socket, int code, QString text)
{
    if (!socket)
        return;
    CommandChannel::send(socket, responseBytes(code, text));
}

QByteArray QBrowserView::responseBytes(int code, const QString &text)
{
    // The wire form of a reply: code 0 without text is "0", code 1 with text "x" is "1|x".
    const QString reply = text.isEmpty() ? QString::number(code) : QStringLiteral("%1|%2").arg(code).arg(text);
    return reply.toLatin1();
}

// --- window control ---------------------------------------------------------------------

void QBrowserView::changeIme() {}
void QBrowserView::executeProgram() {}
void QBrowserView::killProgram() {}
void QBrowserView::readIntegratedCircuitCard(QTcpSocket *) {}
void QBrowserView::writeIntegratedCircuitCard(QTcpSocket *, QByteArray) {}

void QBrowserView::closeWindow()
{
    close();
}

void QBrowserView::minimizedWindow()
{
    showMinimized();
}

void QBrowserView::refresh()
{
    ui->webView->reload();
}

void QBrowserView::on_bt_system_close_clicked()
{
    close();
}

void QBrowserView::on_bt_system_min_clicked()
{
    showMinimized();
}

void QBrowserView::on_bt_refresh_clicked()
{
    ui->webView->reload();
}

void QBrowserView::saveConfig(QByteArray codeField, QByteArray payload)
{
    qInfo("Command: \"%s\"\tData: \"%s\"", qPrintable(QTcpConnectionHandler::codeForLog(codeField)),
          qPrintable(QTcpConnectionHandler::textForLog(PageAddress::forLog(QString::fromUtf8(payload)))));
    // Field names are not compared: "a=U|b=C" stores U as the url and C as the code. A single
    // field stores an empty code, and a first field without "=" saves nothing.
    const QStringList fields = QString::fromUtf8(payload).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    const QStringList first = fields.first().split(QLatin1Char('='), Qt::KeepEmptyParts);
    if (first.size() < 2)
        return;
    const QString url = first.last();
    const QString code = fields.size() == 1 ? QString() : fields.last().split(QLatin1Char('=')).last();

    // Taken before the store is opened, so the store is destroyed first and the mutex is released
    // last. sync() writes the values out while the lock is still held.
    QMutexLocker locker(&PerUserSettings::mutex());
    const auto store = PerUserSettings::open();
    store->beginGroup(objectName());
    store->setValue(QStringLiteral("url"), url);
    store->setValue(QStringLiteral("code"), code);
    store->endGroup();
    store->sync();
}

// Returns only when the sound has ended, failed or reached SoundMaxMs. Meanwhile the local event
// loop keeps the window alive and responsive, so other events, even a close, can be handled inside
// this call.
void QBrowserView::playSound()
{
    QPointer<QBrowserView> self(this);
    QSoundEffect sound;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A "not playing" report before the start must not end the wait; only one after it does.
    bool started = false;
    connect(&sound, &QSoundEffect::playingChanged, &loop, [&] {
        if (sound.isPlaying())
            started = true;
        else if (started)
            loop.quit();
    });
    connect(&sound, &QSoundEffect::statusChanged, &loop, [&] {
        if (sound.status() == QSoundEffect::Error)
            loop.quit();
    });
    sound.setSource(QUrl(QStringLiteral("qrc:/sound/kitchen.wav")));
    sound.play();
    limit.start(SoundMaxMs);
    // An error raised during setSource() or play() has already called quit(), which does nothing
    // to a loop that is not running yet. Entering it now would wait for the full time limit.
    if (sound.status() != QSoundEffect::Error)
        loop.exec();
    sound.stop();
    Q_UNUSED(self)
}

void QBrowserView::settingsPrinter()
{
    auto *dialog = new QPrinterSettingsWidget(this); // deletes itself when closed
    dialog->show();
}

// --- printing ---------------------------------------------------------------------------

QString QBrowserView::model()
{
    return ConfigIni::text(QStringLiteral("printer/model"));
}

void QBrowserView::printData(QTcpSocket *socket, QByteArray codeField, QByteArray payload)
{
    qInfo("Print data command: %s", qPrintable(QTcpConnectionHandler::codeForLog(codeField)));
    // The job finishes later on another thread, when the socket may be gone; the guard then reads
    // as null.
    QPointer<QTcpSocket> guard(socket);
    const QString noAddress = tr("no valid address recived!");
    if (payload.isEmpty()) {
        sendResponse(guard, 1, noAddress);
        return;
    }
    int bar = payload.indexOf('|');
    QByteArray first = bar < 0 ? payload : payload.left(bar);
    // Only the first bar splits, so the data may contain bars itself. "P|x|y" gives address P and
    // data "x|y"; "1|P|x|y" gives the same after the one-byte field is skipped.
    QByteArray data = bar < 0 ? QByteArray() : payload.mid(bar + 1);
    if (first.size() == 1) {
        // A one-byte first field is skipped: the address is the next one.
        if (bar < 0) {
            sendResponse(guard, 1, noAddress);
            return;
        }
        bar = data.indexOf('|');
        first = bar < 0 ? data : data.left(bar);
        data = bar < 0 ? QByteArray() : data.mid(bar + 1);
    }
    // A printer may take seconds to answer, or never take the bytes: the call runs on a device
    // thread, and the connection's next message waits until this one's reply has gone.
    const PrinterAddress printer = PrinterAddress::fromCommand(QString::fromUtf8(first));
    DeviceQueue::instance()->submitHeld(
        DeviceQueue::deviceOf(printer), [data, printer] { return QPrintThread::print(data, printer); },
        CommandChannel::of(socket), this, [guard](bool printed) {
            // A connection that has ended meanwhile gets nothing.
            if (guard)
                CommandChannel::send(guard, responseBytes(printed ? 0 : 1, QString()));
        });
}

void QBrowserView::kitchenPrint(QByteArray codeField, QByteArray payload)
{
    printBill(codeField, payload, 1, 1.0);
}

void QBrowserView::barcodePrint(QByteArray codeField, QByteArray payload)
{
    const int bar = payload.indexOf('|');
    const QByteArray quantity = bar < 0 ? payload : payload.left(bar);
    const QByteArray rest = bar < 0 ? QByteArray() : payload.mid(bar + 1);
    bool ok = false;
    const double q = quantity.toDouble(&ok);
    if (!ok || !std::isfinite(q) || std::ceil(q) < 1)
        return;
    const int limit = positiveSetting(QStringLiteral("printer/barcode_copies_limit"), DefaultLabelCopiesLimit);
    // Compared as a double, before the conversion to int below: a huge quantity would not fit an
    // int.
    if (std::ceil(q) > limit) {
        qWarning("barcode quantity %s above the limit of %d: not printed",
                 qPrintable(QTcpConnectionHandler::codeForLog(quantity)), limit);
        return;
    }
    // Quantity 2.5 prints three copies, while the amount handed on stays 2.5.
    printBill(codeField, rest, int(std::ceil(q)), q);
}

void QBrowserView::cardPrint(QByteArray codeField, QByteArray payload)
{
    const int bar = payload.indexOf('|');
    const QByteArray type = bar < 0 ? payload : payload.left(bar);
    const QByteArray rest = bar < 0 ? QByteArray() : payload.mid(bar + 1);
    bool ok = false;
    const int t = type.toInt(&ok);
    if (!ok || t < 1 || t > 3)
        return;
    // The type becomes part of the command: type 2 turns "30" into "30_2", which selects its own
    // template files and its own wrappers in model.txt.
    printBill(codeField + '_' + type, rest, 1, 1.0);
}

void QBrowserView::printBill(QByteArray cmd, QByteArray payload, int copies, double amount)
{
    bool refused = false;
    const QByteArray data = fillTemplate(cmd, payload, copies, amount, &refused);
    // fillTemplate() has already logged the refusal; the warning below is for a result that is
    // empty for another reason.
    if (refused)
        return;
    if (data.isEmpty()) {
        qWarning("printBill prefix: %s\tdata: %s\tcount: %d\tnumber: %g",
                 qPrintable(QTcpConnectionHandler::codeForLog(cmd)),
                 qPrintable(QTcpConnectionHandler::textForLog(payload)), copies, amount);
        return;
    }
    const QString path = PrintSpool::write(data);
    if (!path.isEmpty())
        qInfo("File name: %s", qPrintable(path));
}

// A refused job and an empty template look the same to this caller: both give empty bytes.
QByteArray QBrowserView::preparePrintData(QByteArray cmd, QByteArray payload, int copies, double amount)
{
    return fillTemplate(cmd, payload, copies, amount, nullptr);
}

// Builds the bytes of a print job. The payload is split into values, the template is read, the
// field markers are filled once, and the result is repeated for the copies with "$I", "$T" and
// "$DATE" replaced. Sizes are worked out before the text is built; a job that would be too large
// gives empty bytes and sets refused when the caller passed it.
QByteArray QBrowserView::fillTemplate(const QByteArray &cmd, const QByteArray &payload, int copies, double amount,
                                      bool *refused)
{
    if (refused)
        *refused = false;
    qInfo("preparePrintData: %s", qPrintable(QTcpConnectionHandler::textForLog(payload)));
    // A page names the copies and the fields, model.txt the wrappers: every step's size is
    // known before it is built, so no job grows past the limit.
    const qint64 limit = maxJobBytes();
    // While the fields go in, markers such as "$I" still take their two bytes and may pass
    // the limit by a little: twice the limit bounds that work; the whole job is measured
    // exactly before the copies are made.
    const qint64 workLimit = 2 * limit;
    // The size is reported as "at least" because the measuring stops at the first step that passes
    // the limit.
    const auto refuse = [&](qint64 needed) {
        qWarning("print job %s (%d copies) needs at least %lld bytes, above the limit of %lld bytes: not printed",
                 qPrintable(QTcpConnectionHandler::codeForLog(cmd)), copies, needed, limit);
        if (refused)
            *refused = true;
        return QByteArray();
    };

    // Only the first PrintedFields values can reach a template.
    struct Value
    {
        QString text;
        // The marker of the field's place in the payload. It is looked for in the wrapper only;
        // the template marker follows from the position in values, which can be lower.
        QString mark;
        bool wrapped = false;
        QString wrapper;
    };
    QVector<Value> values;
    const QString command = QString::fromUtf8(cmd);
    // i counts the fields of the payload, values.size() those kept. They part when a command
    // starting with "13" drops empty fields: "a||c" keeps a and c, so c fills "$01" in the
    // template while its wrapper is looked up under "$02".
    for (int i = 0, from = 0; values.size() < PrintedFields; ++i) {
        const int bar = payload.indexOf('|', from);
        Value value;
        // A length of -1 takes everything up to the end, for the last field.
        value.text = QString::fromUtf8(payload.mid(from, bar < 0 ? -1 : bar - from));
        if (!(cmd.startsWith("13") && value.text.isEmpty())) {
            value.mark = placeholder(i);
            const auto wrapper = modelMap.constFind(QStringLiteral("%1_%2").arg(command, value.mark));
            value.wrapped = wrapper != modelMap.constEnd();
            if (value.wrapped)
                value.wrapper = *wrapper;
            values.append(value);
        }
        if (bar < 0)
            break;
        from = bar + 1;
    }

    const QString config = BriskoPaths::configDir();
    // The template for the configured model wins, then the common one of the command, then
    // default.dat. An empty file counts as missing, so it leads on to the next choice.
    QByteArray filled = readTemplate(QStringLiteral("%1/%2_%3.dat").arg(config, command, model()));
    if (filled.isEmpty())
        filled = readTemplate(QStringLiteral("%1/%2_COMMON.dat").arg(config, command));
    if (filled.isEmpty()) {
        const QString fallback = QStringLiteral("%1/default.dat").arg(config);
        bool opened = false;
        filled = readTemplate(fallback, &opened);
        // Only the last choice is reported; a missing model or common template is an ordinary
        // case.
        if (!opened)
            qWarning("Open file error: %s", qPrintable(QDir::toNativeSeparators(fallback)));
    }
    if (filled.isEmpty())
        return QByteArray();

    // The fields are the same in every copy: fill them once.
    for (int k = 0; k < PrintedFields; ++k) {
        const QByteArray mark = PrinterText::encode(placeholder(k));
        const qint64 count = occurrences(filled, mark);
        if (count == 0)
            continue;
        // Stays empty for a marker beyond the values given, which removes that marker from the
        // print.
        QByteArray value;
        if (k < values.size()) {
            const Value &v = values.at(k);
            if (v.wrapped) {
                // Counted in characters: none of them encodes to less than a byte.
                const qint64 chars =
                    v.wrapper.size() + occurrences(v.wrapper, v.mark) * (v.text.size() - v.mark.size());
                // With a wrapper of 10 characters that holds its 3-character marker twice and a
                // text of 8, this is 10 + 2 * (8 - 3) = 20. Checked before replace() so that a
                // wrapper full of markers cannot multiply a long text first.
                if (chars > workLimit)
                    return refuse(chars);
                value = PrinterText::encode(QString(v.wrapper).replace(v.mark, v.text));
            } else {
                value = PrinterText::encode(v.text);
            }
        }
        // The exact size after the replacement: 100 bytes with the 3-byte marker three times and a
        // 5-byte value become 100 + 3 * (5 - 3) = 106.
        const qint64 size = filled.size() + count * (value.size() - mark.size());
        if (size > workLimit)
            return refuse(size);
        filled.replace(mark, value);
    }
    if (filled.isEmpty())
        return QByteArray();

    // The default number format drops needless decimals: 1.0 becomes "1", 2.5 stays "2.5".
    const QByteArray total = QStringLiteral("%1").arg(amount).toLatin1();
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toLatin1();
    const bool numbered = filled.indexOf("$I") > 0;
    const qint64 numbers = numbered ? occurrences(filled, QByteArray("$I")) : 0;
    // Each "$I" is taken out with its two bytes, since its replacement varies by copy. A "$T"
    // changes the size by the amount's length less 2, and a "$DATE" adds 11 bytes, as the
    // 16-character time replaces 5. This sum must be kept in step with the replacements in the
    // copy loop below.
    const qint64 sameInEveryCopy = filled.size() - numbers * 2
                                   + occurrences(filled, QByteArray("$T")) * (total.size() - 2)
                                   + occurrences(filled, QByteArray("$DATE")) * (now.size() - 5);
    qint64 size = 0;
    for (int c = 1; c <= copies; ++c) {
        // For three copies of 100 bytes with one "$I" and the amount 2.5, the copies take 98 + 1,
        // 98 + 1 and 98 + 3 bytes, 299 in all. Adding copy by copy lets the loop stop as soon as
        // the limit is passed.
        size += sameInEveryCopy + numbers * (c == copies ? total.size() : decimalDigits(c));
        if (size > limit)
            return refuse(size);
    }

    QByteArray result;
    // size has passed the limit check, so the cast cannot overflow, and the copies are appended
    // without the buffer being moved.
    result.reserve(int(size));
    for (int c = 1; c <= copies; ++c) {
        QByteArray copy = filled;
        // The last copy carries the amount in place of its number: for 2.5 the copies read 1, 2
        // and 2.5. For a whole quantity the two are the same.
        if (numbered)
            copy.replace("$I", c == copies ? total : QByteArray::number(c));
        copy.replace("$T", total);
        copy.replace("$DATE", now);
        result += copy;
    }
    int length = -1;
    // One pass turns four line feeds into two, so it is repeated until the length no longer
    // changes. This removes empty lines inside the copies and where they meet; lines ending in
    // "\r\n" are not touched.
    while (length != result.size()) {
        length = result.size();
        result.replace("\n\n", "\n");
    }
    return result;
}

// --- devices ----------------------------------------------------------------------------

void QBrowserView::sendCustomerDisplay(QByteArray text, QString port, int baud)
{
    // Both byte sequences are read as C strings, which end at the first zero byte, so neither may
    // contain one.
    QByteArray frame("\x1b\x40\x0c\x1b\x51\x41");
    frame += text;
    frame += "\x0d\x1b\x73\x30\x1b\x73\x33";
    // On a device thread, as a print: a display that takes nothing holds its job only. The
    // connection's next command waits for the write, so a page's texts show in the order sent.
    DeviceQueue::instance()->submitHeld(
        DeviceQueue::serialDevice(port), [frame, port, baud] { return QPrintThread::comPrint(frame, port, baud); },
        CommandChannel::handlingNow(), this, [](bool) {});
}

// Starts the program named by the cash drawer's plugin.xml. Without the file nothing happens; a
// description with an error, or one that lacks the process or the directory, starts nothing
// either.
void QBrowserView::openCashDrawer()
{
    QFile file(BriskoPaths::pluginsDir() + QStringLiteral("/cash-drawer/plugin.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader xml(&file);
    QString process;
    QString directory;
    // Enters the root element and looks at its direct children only. Tag names do not matter, just
    // the "key" attribute, and a repeated key replaces the earlier value.
    if (xml.readNextStartElement()) {
        while (xml.readNextStartElement()) {
            const QStringRef key = xml.attributes().value(QLatin1String("key"));
            // An item holds its text only: an element inside it is an error of the description
            // (and is never read recursively, however deep it goes).
            if (key == QLatin1String("process"))
                process = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            else if (key == QLatin1String("directory"))
                directory = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            else
                xml.skipCurrentElement();
        }
    }
    // Reads on to the end, so that an error behind the last item, such as a file cut short, is
    // found before a program is started.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        const QString why = xml.error() == QXmlStreamReader::UnexpectedElementError
                                ? QStringLiteral("an item holds an element, not its text")
                                : xml.errorString();
        qWarning("cash drawer: %s line %lld: %s", qPrintable(file.fileName()), xml.lineNumber(), qPrintable(why));
        return;
    }
    if (process.isEmpty() || directory.isEmpty())
        return;
    ChildProcess::startDetached(ProgramNames::linuxProgram(process), {}, directory);
}

// --- page -------------------------------------------------------------------------------

void QBrowserView::socketConnected(QTcpConnectionHandler *handler)
{
    using H = QTcpConnectionHandler;
    // Direct calls run the slot inside the handler's emit, while the message is still being
    // handled. sendCustomerDisplay() depends on that: it asks CommandChannel::handlingNow() for
    // the channel, and printData() holds the channel during the call.
    const auto direct = Qt::DirectConnection;
    connect(handler, &H::changeIme, this, &QBrowserView::changeIme, direct);
    connect(handler, &H::executeProgram, this, &QBrowserView::executeProgram, direct);
    connect(handler, &H::killProgram, this, &QBrowserView::killProgram, direct);
    connect(handler, &H::readIntegratedCircuitCard, this, &QBrowserView::readIntegratedCircuitCard, direct);
    connect(handler, &H::writeIntegratedCircuitCard, this, &QBrowserView::writeIntegratedCircuitCard, direct);
    connect(handler, &H::closeWindow, this, &QBrowserView::closeWindow, direct);
    connect(handler, &H::minimizedWindow, this, &QBrowserView::minimizedWindow, direct);
    connect(handler, &H::refresh, this, &QBrowserView::refresh, direct);
    connect(handler, &H::saveConfig, this, &QBrowserView::saveConfig, direct);
    connect(handler, &H::printData, this, &QBrowserView::printData, direct);
    connect(handler, &H::kitchenPrint, this, &QBrowserView::kitchenPrint, direct);
    connect(handler, &H::playSound, this, &QBrowserView::playSound, direct);
    connect(handler, &H::barcodePrint, this, &QBrowserView::barcodePrint, direct);
    connect(handler, &H::cardPrint, this, &QBrowserView::cardPrint, direct);
    // The signal is overloaded, so the wanted signature has to be named.
    connect(handler, QOverload<QByteArray, QString, int>::of(&H::sendCustomerDisplay), this,
            &QBrowserView::sendCustomerDisplay, direct);
    connect(handler, &H::settingsPrinter, this, &QBrowserView::settingsPrinter, direct);
    connect(handler, &H::openCashDrawer, this, &QBrowserView::openCashDrawer, direct);
}

void QBrowserView::downloadRequested(QNetworkRequest request)
{
    qInfo("download requested: %s",
          qPrintable(QTcpConnectionHandler::textForLog(request.rawHeader("Content-Disposition"))));
}

// Takes the text between the first and second "=" of the header. From filename="..\a\b.pdf" the
// quotes go, backslashes become slashes, and "b.pdf" is left. A header without "=" gives an empty
// name.
QString QBrowserView::proposedFileName(const QByteArray &contentDisposition)
{
    const QString header = QString::fromUtf8(contentDisposition);
    if (header.indexOf(QLatin1Char('=')) <= 0)
        return QString();
    QString name = header.split(QLatin1Char('=')).value(1);
    name.remove(QLatin1Char('"'));
    // A name from outside never picks the folder.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = QFileInfo(name).fileName();
    // These two are left over by fileName() but mean folders, not files.
    if (name == QLatin1String("..") || name == QLatin1String("."))
        name.clear();
    return name.trimmed();
}

void QBrowserView::unsupportedContent(QNetworkReply *reply)
{
    if (!reply)
        return;
    const QString name = proposedFileName(reply->rawHeader("Content-Disposition"));
    QFileDialog dialog(this, tr("Save File"), QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(name);
    dialog.setNameFilter(tr("All Files(*.%1)").arg(QFileInfo(name).completeSuffix()));
    int answer = QDialog::Rejected;
    {
        // Counted only while the dialog is open: the inner block ends the count before the
        // transfer is set up.
        NestedLoop running(nestedLoops);
        answer = dialog.exec();
    }
    // A transfer nobody saves is not left running into memory.
    const auto release = [reply] {
        reply->abort();
        reply->deleteLater();
    };
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        release();
        return;
    }

    // Written under a temporary name and renamed only when whole: a transfer cut off, or
    // ended with its window, leaves nothing under the chosen name.
    auto *file = new QSaveFile(dialog.selectedFiles().first(), reply);
    // The reply is the file's parent, so deleting the reply also discards a file that has not been
    // committed.
    if (!file->open(QIODevice::WriteOnly)) {
        qWarning("cannot save download to %s: %s", qPrintable(pathForLog(file->fileName())),
                 qPrintable(file->errorString()));
        delete file;
        release();
        return;
    }
    const auto save = [file, reply] { file->write(reply->readAll()); };
    const auto finish = [file, reply] {
        file->write(reply->readAll());
        // After cancelWriting(), commit() fails and the temporary file is dropped, so a broken
        // transfer ends in the warning below, which then names the network error and not the
        // file's.
        if (reply->error() != QNetworkReply::NoError)
            file->cancelWriting();
        if (file->commit()) {
            qInfo("download saved: %s", qPrintable(pathForLog(file->fileName())));
        } else {
            qWarning("download to %s failed: %s", qPrintable(pathForLog(file->fileName())),
                     qPrintable(reply->error() != QNetworkReply::NoError
                                    ? QTcpConnectionHandler::textForLog(reply->errorString())
                                    : file->errorString()));
        }
        reply->deleteLater();
    };
    // Stores what arrived while the dialog was open; no readyRead has been connected for it.
    save();
    // The transfer may have ended during the dialog. Its finished signal has then gone by and
    // would not come again, so the end is handled directly.
    if (reply->isFinished()) {
        finish();
        return;
    }
    // With the file as context, both connections end with it, and the lambdas cannot write to a
    // deleted file.
    connect(reply, &QNetworkReply::readyRead, file, save);
    connect(reply, &QNetworkReply::finished, file, finish);
}

void QBrowserView::printRequested(QWebFrame *frame)
{
    if (!frame)
        return;
    QPrintPreviewDialog preview(this);
    preview.setWindowTitle(frame->title() + tr("Print Preview"));
    // The preview asks for its pages again whenever it must redraw them, and the frame prints into
    // the printer it is given.
    connect(&preview, &QPrintPreviewDialog::paintRequested, frame, &QWebFrame::print);
    preview.resize(800, 600);
    const QRect desktop = QApplication::desktop()->availableGeometry(this);
    preview.move(desktop.center() - preview.rect().center());
    // The dialog has no accessor for its preview widget, hence the search among its children; if
    // none is found, the dialog keeps its own view settings.
    if (auto *widget = preview.findChild<QPrintPreviewWidget *>()) {
        widget->setCurrentPage(1);
        widget->setViewMode(QPrintPreviewWidget::SinglePageView);
        widget->setZoomMode(QPrintPreviewWidget::CustomZoom);
    }
    // The preview is a stack object with this window as parent. Destroying the window during
    // exec() would delete it as a child, which the count prevents through event().
    NestedLoop running(nestedLoops);
    preview.exec();
}

void QBrowserView::urlClick(QUrl url)
{
    // Writing the "url" property of the web view loads the link in that same view. Without a
    // sender, when called directly, nothing happens.
    if (QObject *view = sender())
        view->setProperty("url", url);
}

void QBrowserView::urlChanged(QUrl url)
{
    qInfo("Url changed: %s", qPrintable(LogKit::excerpt(PageAddress::forLog(url.toString()),
                                                        QTcpConnectionHandler::LoggedLinkChars)));
}

void QBrowserView::loadStarted()
{
    splash = new QSplashScreen(QPixmap(QStringLiteral(":/browser-images/img_start_02.jpg")));
    // The flags are passed along because setParent() alone would turn the splash into an embedded
    // child instead of a window of its own.
    splash->setParent(this, splash->windowFlags());
    splash->setAttribute(Qt::WA_TranslucentBackground);
    // close() in loadFinished() thereby deletes the splash, so its pointer is cleared there.
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->setObjectName(QStringLiteral("%1_%1").arg(objectName()));
    const QPixmap picture = splash->pixmap();
    QPalette palette = splash->palette();
    palette.setBrush(splash->backgroundRole(), QBrush(picture));
    splash->setPalette(palette);
    splash->setMask(picture.mask());
    splash->setAutoFillBackground(true);
    splash->show();
}

void QBrowserView::loadProgress(int progress)
{
    if (splash)
        splash->showMessage(tr("Loadding ... %1").arg(progress), Qt::AlignLeft, Qt::black);
}

// A failed load returns early and leaves the splash and the connections in place for another
// attempt. After the first success they are removed, so later pages load without a splash.
void QBrowserView::loadFinished(bool ok)
{
    qInfo("Load finished: %d", ok);
    if (!ok)
        return;
    if (splash) {
        splash->close();
        splash = nullptr;
    }
    ui->webView->setFocus();
    disconnect(ui->webView, &QWebView::loadStarted, this, &QBrowserView::loadStarted);
    disconnect(ui->webView, &QWebView::loadProgress, this, &QBrowserView::loadProgress);
    disconnect(ui->webView, &QWebView::loadFinished, this, &QBrowserView::loadFinished);
}

// --- window events ----------------------------------------------------------------------

bool QBrowserView::event(QEvent *event)
{
    // A close accepted inside a nested event loop of a command (the quit question, the sound)
    // or of the window's own save dialog or print preview would destroy the window, its
    // handlers and sockets (and the dialog) under the code still running.
    if (event->type() == QEvent::DeferredDelete && (QTcpConnectionHandler::isDispatching() || nestedLoops > 0)) {
        // The event is swallowed, so the deletion has to be asked for again. The delay lets the
        // running command or dialog go on in between; the request repeats until nothing is running
        // any more.
        QTimer::singleShot(DeferredDeleteRetryMs, this, &QObject::deleteLater);
        return true;
    }
    return QWidget::event(event);
}

void QBrowserView::resizeEvent(QResizeEvent *event)
{
    const QSize size = event->size();
    ui->widget->setGeometry(0, 0, size.width(), size.height());
    QFrame *strip = ui->frame_system_command;
    // Keeps the strip one pixel from the top right corner: a window 1000 wide and a strip of 90
    // give x = 909. It is also hidden on a resize, until showCommandButtons() shows it again.
    strip->move(size.width() - strip->width() - 1, 1);
    strip->hide();
}

// Asks only when config.ini wants it and setNoQuitConfirm() has not switched it off. closed() is
// emitted only for a close that goes through, after the event was accepted.
void QBrowserView::closeEvent(QCloseEvent *event)
{
    const bool confirm = ConfigIni::number(QStringLiteral("briskohq/quit_confirm")) == 1;
    if (confirm && !noQuitConfirm) {
        const int answer = QMessageDialog::critical(nullptr, QObject::tr("Confirm"),
                                                    QObject::tr("You to confirm to exit the %1?").arg(windowTitle()),
                                                    QString(), QString());
        // 0 keeps the window open; other answers let the close go on.
        if (answer == 0) {
            event->ignore();
            return;
        }
    }
    // Deletion comes later, possibly after several delays in event(), so the page is replaced now
    // and does not stay loaded until then.
    ui->webView->load(QUrl(QStringLiteral("about:blank")));
    event->accept();
    emit closed();
}

void QBrowserView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
    } else if (event->type() == QEvent::WindowStateChange && cursorHidden) {
        // States are flags that can be combined: a minimized window may still carry the maximized
        // one. Minimized is therefore tested first, so the pointer comes back while the window is
        // out of sight.
        const Qt::WindowStates state = windowState();
        if (state & Qt::WindowMinimized)
            CursorVisibility::setHidden(false);
        else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowActive))
            CursorVisibility::setHidden(true);
    }
}
