/*
 * Carries an update offer from the shown details to the started installer. setUpdateInfo() must
 * come first, as it fixes the link, size and save path that the OK button uses. A download then
 * runs on signals: arriving data is written and restarts the stall timer, a stall starts the file
 * again from its first byte, and one deadline spans all these attempts. When the current reply
 * finishes, the file must pass its digest or https check and an archive test before it is unpacked
 * and its installer started. Each outcome is reported through ended(), 0 for success or a user's
 * choice and 1 for failure.
 */
#include "qupdatedialog.h"
#include "ui_qupdatedialog.h"

#include "qdownloadfileprogressdialog.h"

#include "boundedaccessmanager.h"
#include "briskopaths.h"
#include "childprocess.h"
#include "logkit.h"
#include "programnames.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDesktopWidget>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The widget needs its final size first, since half of it is subtracted. With 1920x1080 available
// at the origin, a 390x200 widget goes to (959-194, 539-99) = (765, 440). Without a screen it
// stays where it is.
void centre(QWidget *widget)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        widget->move(screen->availableGeometry().center() - widget->rect().center());
}

// The limit of a download whose size was not announced.
const qint64 MaxPackageBytes = qint64(1) << 30;
// What the network layer may hold of a download before it is written to the file.
const qint64 ReadBufferBytes = 256 * 1024;
// Paths logged with a name taken from the update reply.
const int LoggedPathChars = 1024;

void applyWindowSettings(QWidget *widget)
{
    widget->setWindowOpacity(1.0);
    widget->setWindowFlags(Qt::WindowFlags(0x4080F));
    widget->setWindowModality(Qt::ApplicationModal);
    widget->setAttribute(Qt::WA_TranslucentBackground);
}

// Empties (or makes) the extraction folder: nothing of an earlier package may stay in it.
bool freshFolder(const QString &path)
{
    QDir dir(path);
    // A link is removed by itself first; otherwise exists() and the recursive removal would follow
    // it and empty the folder it points to.
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    if (dir.exists() && !dir.removeRecursively())
        return false;
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QUpdateDialog::QUpdateDialog(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QUpdateDialog)
    , m_network(new BoundedAccessManager(this))
{
    // setupUi() also connects the on_<object>_<signal> slots by name, so renaming one of them or
    // its widget silently breaks the connection.
    ui->setupUi(this);
    applyWindowSettings(this);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &QUpdateDialog::handleTimeOut);
    m_downloadDeadline.setSingleShot(true);
    connect(&m_downloadDeadline, &QTimer::timeout, this, &QUpdateDialog::downloadDeadlinePassed);
}

QUpdateDialog::~QUpdateDialog()
{
    // The progress window is created without a parent, so nothing else deletes it.
    delete m_progress;
    delete ui;
}

// Both comparisons are strict, so an exact boundary stays in the smaller unit: 1048576 gives
// "1024.0 KB" and 1024 gives "1024 B", while 1572864 is cut to "1.0 MB".
QString QUpdateDialog::sizeText(qint64 size)
{
    // Whole-number quotients, written with one decimal: always ".0".
    if (size > 1048576)
        return tr("File Size: %1 MB").arg(QString::number(double(size / 1048576), 'f', 1));
    if (size > 1024)
        return tr("File Size: %1 KB").arg(QString::number(double(size / 1024), 'f', 1));
    return tr("File Size: %1 B").arg(size);
}

QString QUpdateDialog::stagingFolder()
{
    const QString path = QDir::tempPath() + QStringLiteral("/briskohq-%1").arg(::getuid());
    const QByteArray encoded = QFile::encodeName(path);
    ::mkdir(encoded.constData(), 0700);
    // The result of mkdir() is not needed: a folder left by an earlier run is normal, and this
    // check decides for both cases. lstat() does not follow a link, so a link fails the folder
    // test; a mode of 0755 fails too, as 0755 & 0077 is 0055.
    struct stat st;
    // Another user could have made it first: only a real folder of ours, closed to others.
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0) {
        qWarning().noquote() << "Staging folder refused: " + path;
        return QString();
    }
    return path;
}

QString QUpdateDialog::saveName(const QString &updateFile)
{
    const QString name = QUrl(updateFile).fileName();
    // Names with a leading dot are replaced as well, which rules out ".." and keeps the package
    // from taking the name of the ".briskohq.update" extraction folder beside it.
    return name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("update.7z") : name;
}

void QUpdateDialog::setUpdateInfo(QString version, qint64 fileSize, QString updateFile, QString changeLog)
{
    m_updateFile = updateFile;
    m_size = fileSize;
    const QString folder = stagingFolder();
    // An empty path records that the staging folder was refused; startDownload() then fails before
    // it opens anything.
    m_savePath = folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder + QLatin1Char('/') + saveName(updateFile));
    // The name comes from the reply's link.
    qDebug().noquote() << "FileName: " + LogKit::excerpt(m_savePath, LoggedPathChars);
    ui->label_version->setText(version);
    ui->label_size->setText(sizeText(fileSize));
    // Both links come from the reply, so they are escaped: a quote in one would otherwise end the
    // href attribute and let the rest act as markup.
    ui->label_changeLog->setText(
        tr("<html><head/><body><p>View <a href=\"%1\"><span style=\" text-decoration: underline; color:#0000ff;\">Change Log</span></a></p></body></html>")
            .arg(changeLog.toHtmlEscaped()));
    ui->label_download->setText(
        tr("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: underline; color:#0000ff;\">Manually download</span></a></p></body></html>")
            .arg(updateFile.toHtmlEscaped()));
}

bool QUpdateDialog::isWebLink(const QString &link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

qint64 QUpdateDialog::downloadDeadlineMs(qint64 size, int baseMs)
{
    // A size of 0 or less leaves just the base. With the default base, 32 MiB gives 60000 +
    // 33554432 * 1000 / 32768 = 1084000 ms. The cap keeps the largest result at 131132000 ms,
    // which still fits the int the timer takes.
    return baseMs + qBound(qint64(0), size, SizeCap) * 1000 / SlowestBytesPerSecond;
}

void QUpdateDialog::on_bt_cancel_clicked()
{
    close();
    emit ended(0);
}

void QUpdateDialog::on_label_download_linkActivated(QString link)
{
    if (isWebLink(link))
        QDesktopServices::openUrl(QUrl(link));
}

void QUpdateDialog::on_label_changeLog_linkActivated(QString link)
{
    // Once the change log has been opened the program ends with status 0 a second later, whereas
    // the manual download link leaves the offer open.
    if (isWebLink(link) && QDesktopServices::openUrl(QUrl(link)))
        QTimer::singleShot(1000, this, [this] { emit ended(0); });
}

void QUpdateDialog::on_bt_ok_clicked()
{
    hide();
    if (!m_manifestTrusted) {
        qWarning().noquote() << "Refused: the update reply came over plain http from another host";
        // failed() shows its text only in an existing progress window, and no download has made
        // one yet.
        showProgressDialog();
        failed(tr("The update file failed its check."));
        return;
    }
    // Restarts after stalls count in it: a server that drips or stalls over and over ends here.
    m_downloadDeadline.start(int(downloadDeadlineMs(m_size, m_downloadBaseMs)));
    if (!startDownload(m_updateFile, m_savePath))
        failed();
}

bool QUpdateDialog::startDownload(const QString &url, const QString &savePath)
{
    const QUrl address(url);
    if (!isWebLink(url) || savePath.isEmpty())
        return false;
    // Each attempt begins with an empty file, as truncation drops what an earlier one wrote;
    // nothing is resumed.
    if (m_saveFile.isOpen())
        m_saveFile.close();
    m_saveFile.setFileName(savePath);
    if (!m_saveFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The former reply must be detached before m_reply is replaced, or its late signals would be
    // taken for those of the new download.
    abandonReply();
    m_reply = m_network->get(QNetworkRequest(address));
    m_reply->setReadBufferSize(ReadBufferBytes);
    // Connected, timed and shown before any event runs: a reply whose answer came in whole
    // meanwhile (the network has a thread of its own) ends in those events, and it must be
    // heard then, not restarted by the stall timer as a silent one.
    connect(m_reply.data(), &QNetworkReply::finished, this, &QUpdateDialog::finished);
    connect(m_reply.data(), &QNetworkReply::readyRead, this, &QUpdateDialog::readyRead);
    connect(m_reply.data(), QOverload<QNetworkReply::NetworkError>::of(&QNetworkReply::error), this,
            &QUpdateDialog::networkError);
    connect(m_reply.data(), &QNetworkReply::downloadProgress, this, &QUpdateDialog::downloadProgress);
    m_stallTimer.start(m_stallMs);
    showProgressDialog();
    // The slots can run inside this call, even finished() with the whole unpacking, so m_reply and
    // m_progress may have changed when it returns. True means only that the attempt was started.
    QCoreApplication::processEvents();
    return true;
}

void QUpdateDialog::showProgressDialog()
{
    // A new window for each attempt also clears the error text of the one before. While the size
    // is 0 the range is 0 to 0, which a progress bar shows as busy.
    delete m_progress;
    m_progress = new QDownloadFileProgressDialog;
    m_progress->setRange(0, int(m_size));
    m_progress->resize(390, 200);
    centre(m_progress);
    m_progress->show();
}

// The limit is tested before writing, so the file never grows past it: with a size of 1000 and 900
// bytes written, 101 more are refused. On false the file is gone and failed() has been called, so
// the caller just returns. With the file already closed, as after a network error, it does nothing
// and returns true.
bool QUpdateDialog::writeReceived()
{
    if (!m_reply || !m_saveFile.isOpen())
        return true;
    const QByteArray data = m_reply->readAll();
    const qint64 limit = m_size > 0 ? m_size : MaxPackageBytes;
    if (m_saveFile.pos() + data.size() <= limit) {
        m_saveFile.write(data);
        return true;
    }
    qWarning().noquote() << QStringLiteral("Refused: the download runs past its size of %1 bytes").arg(limit);
    // Left running, this timer would later start the refused download again.
    m_stallTimer.stop();
    abandonReply();
    m_saveFile.close();
    m_saveFile.remove();
    failed(tr("The update file failed its check."));
    return false;
}

void QUpdateDialog::abandonReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Cleared and disconnected before abort(), which itself emits finished(). Deletion is deferred
    // because this can run inside one of the reply's own signals.
    m_reply = nullptr;
    // Its signals no longer reach the dialog, and it writes nothing more.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void QUpdateDialog::downloadDeadlinePassed()
{
    if (!m_reply)
        return;
    qWarning().noquote() << QStringLiteral("download not complete within %1 ms: given up")
                                .arg(downloadDeadlineMs(m_size, m_downloadBaseMs));
    m_stallTimer.stop();
    abandonReply();
    if (m_saveFile.isOpen())
        m_saveFile.close();
    m_saveFile.remove();
    // failed() needs a window for its text; one that was merely closed still exists and is shown
    // again there.
    if (!m_progress)
        showProgressDialog();
    failed(tr("Error:NetworkError code: %1").arg(int(QNetworkReply::TimeoutError)));
}

void QUpdateDialog::readyRead()
{
    if (!m_reply)
        return;
    // Accepted data alone earns more time. With the default 30000 ms, one byte every 29 seconds
    // would keep this timer quiet for good, which is why the overall deadline exists.
    if (writeReceived())
        m_stallTimer.start(m_stallMs);
}

void QUpdateDialog::downloadProgress(qint64 received, qint64 total)
{
    if (!m_progress)
        return;
    // The network reports an unknown total as -1, and the bar then falls back to its busy state.
    m_progress->setRange(0, int(total));
    m_progress->setValue(int(received));
}

void QUpdateDialog::handleTimeOut()
{
    qDebug() << "time out..";
    m_stallTimer.stop();
    if (m_progress)
        m_progress->close();
    if (m_saveFile.isOpen())
        m_saveFile.close();
    // The number of restarts is not counted; m_downloadDeadline, started once in
    // on_bt_ok_clicked(), is what ends them.
    if (!startDownload(m_updateFile, m_savePath))
        failed();
}

void QUpdateDialog::networkError(QNetworkReply::NetworkError code)
{
    if (m_progress)
        m_progress->setErrorMessage(tr("Error:NetworkError code: %1").arg(int(code)));
    qDebug() << "Error:NetworkError code:" << int(code);
    if (m_saveFile.isOpen())
        m_saveFile.close();
    if (m_progress)
        m_progress->close();
    // A time-out is retried at once, and the replaced reply's finished() is no longer heard. For
    // other codes nothing more happens here: finished() follows the error and decides by what is
    // in the file.
    if (code == QNetworkReply::TimeoutError && !startDownload(m_updateFile, m_savePath))
        failed();
}

void QUpdateDialog::finished()
{
    // Ignores a reply that is no longer the current one.
    if (sender() != m_reply)
        return;
    m_stallTimer.stop();
    m_downloadDeadline.stop();
    // Takes the bytes still in the reply; this must come before the file is closed.
    if (!writeReceived())
        return;
    if (m_saveFile.isOpen()) {
        m_saveFile.flush();
        m_saveFile.close();
    }
    // A missing file also counts as size 0, so both cases end here.
    const qint64 size = QFileInfo(m_savePath).size();
    if (size == 0) {
        qDebug() << "Nothing be downloaded.";
        failed(tr("Nothing be downloaded."));
        return;
    }
    qDebug() << "finished";
    if (m_progress)
        m_progress->setMessage(tr("File downloaded."));
    if (!checkDownload()) {
        failed(tr("The update file failed its check."));
        return;
    }

    const QString sevenZip = ProgramNames::resolve(QStringLiteral("7z.exe"));
    ChildProcess::Options options;
    options.outputReceiver = this;
    options.outputMember = SLOT(ReadStandardOutput());
    // The archive is tested as a whole before the extraction folder is touched, so a damaged
    // package leaves nothing unpacked.
    const ChildProcess::Result test = ChildProcess::run(sevenZip, {QStringLiteral("t"), m_savePath}, options);
    if (!test.started) {
        failed(tr("Test integrity of archive"));
        return;
    }
    if (!test.ok()) {
        failed(tr("The update file failed its check."));
        return;
    }

    const QString target = QFileInfo(m_savePath).absolutePath() + QStringLiteral("/.briskohq.update");
    if (!freshFolder(target)) {
        failed();
        return;
    }
    const QStringList arguments = {QStringLiteral("x"), QStringLiteral("-y"),
                                   QStringLiteral("-o") + QDir::toNativeSeparators(target), m_savePath};
    qDebug().noquote() << sevenZip << LogKit::excerpt(arguments.join(QLatin1Char(' ')), LoggedPathChars);
    const ChildProcess::Result extract = ChildProcess::run(sevenZip, arguments, options);
    if (!extract.ok()) {
        // Nothing half-unpacked may stay for a later run.
        freshFolder(target);
        failed();
        return;
    }

    const QString installer = target + QLatin1Char('/') + ProgramNames::linuxName(QStringLiteral("update.exe"));
    QFileInfo installerInfo(installer);
    // An archive need not carry the execute bit, so it is added for the owner. A link is left
    // alone, since the change would reach the file it points to.
    if (installerInfo.isFile() && !installerInfo.isSymLink() && !installerInfo.isExecutable())
        QFile::setPermissions(installer, QFile::permissions(installer) | QFile::ExeOwner);
    const QString root = QDir::toNativeSeparators(BriskoPaths::root());
    if (installerInfo.isFile() && !installerInfo.isSymLink() && ChildProcess::startDetached(installer, {root}, target)) {
        emit ended(0);
        return;
    }
    failed(tr("Start update program error!"));
}

bool QUpdateDialog::checkDownload()
{
    // The digest is compared as lower-case hex, the form setChecksum() stores. Whether the digest
    // itself may be relied on was settled earlier by m_manifestTrusted.
    if (m_sha256.isEmpty()) {
        // Without a digest only a package that came over https is taken.
        const bool https = QUrl(m_updateFile).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (!https)
            qWarning().noquote() << "Refused: no digest for a package that did not come over https";
        return https;
    }
    QFile file(m_savePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    const bool same = QString::fromLatin1(hash.result().toHex()) == m_sha256;
    if (!same)
        qWarning().noquote() << "Refused: the package does not match its digest";
    return same;
}

void QUpdateDialog::failed(const QString &text)
{
    // Stopped first, so that the deadline cannot report a second failure while the text is on
    // show.
    m_downloadDeadline.stop();
    if (!text.isEmpty() && m_progress) {
        m_progress->setErrorMessage(text);
        m_progress->show();
    }
    // A shown text stays for a while; a silent stop ends at once.
    const int delay = text.isEmpty() || !m_progress ? 0 : m_failureDelayMs;
    // ended(1) always comes later from the event loop, even with a delay of 0, so the caller
    // finishes first. The dialog is the timer's context: if it is destroyed meanwhile, nothing is
    // emitted.
    QTimer::singleShot(delay, this, [this] { emit ended(1); });
}

void QUpdateDialog::ReadStandardOutput()
{
    auto *process = qobject_cast<QProcess *>(sender());
    if (!process)
        return;
    // Both streams are emptied before other events run, so a nested call finds only newer output
    // and no line is logged twice.
    const QByteArray text = process->readAllStandardOutput() + process->readAllStandardError();
    QCoreApplication::processEvents();
    // 7-Zip names what the downloaded package holds: one bounded, escaped line per line.
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            qDebug().noquote() << LogKit::excerpt(trimmed, LoggedPathChars);
    }
}
