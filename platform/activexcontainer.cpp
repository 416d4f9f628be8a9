#include "activexcontainer.h"

#include "boundedreply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>

#include <memory>

const char ActiveXContainer::FlashClassId[] = "{d27cdb6e-ae6d-11cf-96b8-444553540000}";

namespace {

QString normalisedId(QString id)
{
    id = id.trimmed().toLower();
    if (!id.startsWith(QLatin1Char('{')))
        id = QLatin1Char('{') + id + QLatin1Char('}');
    return id;
}

} // namespace

ActiveXContainer::ActiveXContainer(QWidget *parent)
    : QWidget(parent)
{
}

ActiveXContainer::ActiveXContainer(const QString &classId, QWidget *parent)
    : QWidget(parent)
{
    setControl(classId);
}

ActiveXContainer::~ActiveXContainer() = default;

bool ActiveXContainer::setControl(const QString &classId)
{
    if (normalisedId(classId) != QLatin1String(FlashClassId)) {
        qWarning("ActiveXContainer: cannot create control %s: class not registered", qPrintable(classId));
        m_control.clear();
        update();
        return false;
    }
    m_control = QLatin1String(FlashClassId);
    return true;
}

QVariant ActiveXContainer::dynamicCall(const char *function, const QVariant &var1, const QVariant &var2)
{
    const QByteArray name = QMetaObject::normalizedSignature(function);
    if (m_control.isEmpty()) {
        qWarning("ActiveXContainer: %s: no control", name.constData());
        return QVariant();
    }
    if (name == "LoadMovie(long,string)") {
        loadMovie(var1.toInt(), var2.toString());
        return QVariant();
    }
    qWarning("ActiveXContainer: %s: no such method", name.constData());
    return QVariant();
}

void ActiveXContainer::loadMovie(int layer, const QString &url)
{
    m_movieLayer = layer;
    m_movieUrl = url;
    m_status = 0;
    m_bytes = 0;
    m_outcome = tr("Loading…");
    update();

    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url)};
    BoundedReply::prepare(request);
    QNetworkReply *reply = m_network->get(request);
    // Only its size is shown: the movie is counted as it comes and never held whole, and the
    // network layer holds back what has not been counted yet.
    reply->setReadBufferSize(256 * 1024);
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, this, [reply, received] { *received += reply->readAll().size(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, received] {
        reply->deleteLater();
        if (url != m_movieUrl)
            return; // a later movie replaced this one
        *received += reply->readAll().size();
        m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_bytes = *received;
        m_outcome = m_status > 0 ? tr("HTTP %1, %2 bytes (no Flash player on this system)").arg(m_status).arg(m_bytes)
                                 : reply->errorString();
        update();
        emit movieFetched();
    });
}

void ActiveXContainer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_control.isEmpty() || m_movieUrl.isEmpty())
        return;
    QFont font = painter.font();
    font.setPixelSize(qMax(16, height() / 30));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect area = rect().adjusted(width() / 20, height() / 5, -width() / 20, -height() / 10);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                     m_movieUrl + QStringLiteral("\n\n") + m_outcome);
}
