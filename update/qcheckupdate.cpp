#include "qcheckupdate.h"

#include "qupdatedialog.h"

#include "boundedaccessmanager.h"
#include "boundedreply.h"
#include "briskopaths.h"
#include "logkit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScreen>
#include <QSettings>
#include <QTranslator>

#ifndef BRISKO_UPDATE_URL
#define BRISKO_UPDATE_URL "https://update.brisko.example"
#endif

namespace {

QString logPrefix(int line)
{
    return QStringLiteral("[%1] %2:%3").arg(QStringLiteral("SERVICE"), QStringLiteral("qcheckupdate")).arg(line);
}

// A manifest is a few hundred characters: one shows whole, a larger reply is cut.
constexpr int LoggedReplyChars = 2048;

} // namespace

QCheckUpdate::QCheckUpdate(QObject *parent)
    : QObject(parent)
    , m_network(new BoundedAccessManager(this))
    , m_deadlineMs(deadlineMs())
{
    connect(m_network, &QNetworkAccessManager::finished, this, &QCheckUpdate::replyFinished);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &QCheckUpdate::deadlinePassed);
}

int QCheckUpdate::deadlineMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariable("BRISKO_UPDATE_DEADLINE_MS").toInt(&ok);
    return ok && ms > 0 ? ms : DeadlineMs;
}

QString QCheckUpdate::serviceUrl()
{
    const QByteArray fromEnvironment = qgetenv("BRISKO_UPDATE_URL");
    return fromEnvironment.isEmpty() ? QStringLiteral(BRISKO_UPDATE_URL) : QString::fromUtf8(fromEnvironment);
}

QUrl QCheckUpdate::requestUrl()
{
    const QString root = BriskoPaths::root();
    QString type = QStringLiteral("client");
    bool server = true;
    for (const char *folder : {"data", "tomcat", "pgsql", "kvsoft"})
        server = server && QFileInfo(root + QLatin1Char('/') + QLatin1String(folder)).isDir();
    if (server)
        type = QStringLiteral("server");
    QString version = QCoreApplication::applicationVersion();
    QString language = QLocale::system().name();
    QSettings file(BriskoPaths::versionFile(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("briskohq"));
    const QString fileVersion = file.value(QStringLiteral("version")).toString();
    const QString fileLanguage = file.value(QStringLiteral("language")).toString();
    if (!fileVersion.isEmpty())
        version = fileVersion;
    if (!fileLanguage.isEmpty())
        language = fileLanguage;
    return QUrl(serviceUrl() + QStringLiteral("/update?type=%1&version=%2&lang=%3").arg(type, version, language));
}

qint64 QCheckUpdate::fileSizeOf(const QVariant &value)
{
    bool ok = false;
    qint64 size = 0;
    if (value.type() == QVariant::String)
        size = value.toString().trimmed().toLongLong(&ok);
    else if (value.type() == QVariant::Double || value.type() == QVariant::Int || value.type() == QVariant::LongLong)
        size = value.toLongLong(&ok);
    return ok ? size : 0;
}

bool QCheckUpdate::trustedSource(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

bool QCheckUpdate::loadTranslator(QTranslator &translator, const QString &localeName)
{
    if (translator.load(QStringLiteral(":/language/update_%1.qm").arg(localeName.section(QLatin1Char('_'), 0, 0)))) {
        qDebug().noquote() << "loaded translator: " + localeName;
        return true;
    }
    translator.load(QStringLiteral(":/language/update_zh.qm"));
    return false;
}

void QCheckUpdate::check()
{
    m_url = requestUrl();
    qDebug().noquote() << m_url.toString();
    QNetworkRequest request(m_url);
    BoundedReply::prepare(request);
    m_reply = m_network->get(request);
    BoundedReply::watch(m_reply);
    m_deadline.start(m_deadlineMs);
    QCoreApplication::processEvents();
}

void QCheckUpdate::deadlinePassed()
{
    if (!m_reply || m_reply->isFinished())
        return;
    qDebug().noquote() << logPrefix(__LINE__)
                       << QStringLiteral("no complete answer within %1 ms: the check ends").arg(m_deadlineMs);
    // Ends the reply as cancelled: replyFinished then ends the program as after any failed request.
    m_reply->abort();
}

void QCheckUpdate::on_ok_click()
{
    emit ended(0);
}

void QCheckUpdate::on_cancel_click()
{
    emit ended(0);
}

void QCheckUpdate::replyFinished(QNetworkReply *reply)
{
    m_deadline.stop();
    bool offered = false;
    qDebug().noquote() << logPrefix(__LINE__) << reply->error();
    QStringList headerNames;
    for (const QByteArray &name : reply->rawHeaderList())
        headerNames.append(QString::fromLatin1(name));
    qDebug().noquote() << logPrefix(__LINE__)
                       << LogKit::excerpt(headerNames.join(QStringLiteral(", ")), LoggedReplyChars);
    qDebug().noquote() << logPrefix(__LINE__) << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray body = BoundedReply::readAll(reply);
        qDebug().noquote() << logPrefix(__LINE__) << LogKit::excerpt(QString::fromUtf8(body), LoggedReplyChars);
        if (body.isEmpty()) {
            QMessageBox::critical(nullptr, QStringLiteral("ERROR"), m_url.toString(), QMessageBox::Ok);
        } else {
            // Read as data only: the body is never run as script.
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(body, &error);
            if (error.error != QJsonParseError::NoError)
                qDebug().noquote() << logPrefix(__LINE__) << error.errorString();
            const QJsonObject manifest = document.object();
            if (!document.isObject()) {
                qDebug().noquote() << logPrefix(__LINE__)
                                   << LogKit::excerpt(manifest.value(QStringLiteral("message")).toString(), LoggedReplyChars);
            } else if (manifest.contains(QStringLiteral("version"))) {
                const QString version = manifest.value(QStringLiteral("version")).toVariant().toString();
                const qint64 size = fileSizeOf(manifest.value(QStringLiteral("fileSize")).toVariant());
                const QString updateFile = manifest.value(QStringLiteral("updateFile")).toString();
                if (size > 0 && !QUpdateDialog::isWebLink(updateFile)) {
                    // A file: or other link would read whatever the service names on this PC.
                    qDebug().noquote() << logPrefix(__LINE__) << "update file refused, not http or https: "
                                              + LogKit::excerpt(updateFile, LoggedReplyChars);
                } else if (size > 0) {
                    auto *dialog = new QUpdateDialog;
                    m_dialog = dialog;
                    connect(dialog, &QUpdateDialog::ended, this, &QCheckUpdate::ended);
                    dialog->resize(390, 200);
                    if (const QScreen *screen = QGuiApplication::primaryScreen())
                        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
                    dialog->setChecksum(manifest.value(QStringLiteral("sha256")).toString());
                    dialog->setManifestTrusted(trustedSource(reply->url()));
                    dialog->setUpdateInfo(version, size, updateFile,
                                          manifest.value(QStringLiteral("changeLog")).toString());
                    dialog->show();
                    QCoreApplication::processEvents();
                    offered = true;
                }
            }
        }
    }
    reply->close();
    reply->deleteLater();
    if (!offered)
        emit ended(0);
}
