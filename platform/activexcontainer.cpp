/*
 * Turns a LoadMovie call into one counted network fetch and paints its address and result as text.
 * setControl() has to accept the class id first, because dynamicCall() turns everything away while
 * m_control is empty. loadMovie() then resets the movie fields and starts the request with a
 * deadline timer. The finished handler writes the status, size and outcome, asks for a repaint and
 * emits movieFetched(). paintEvent() only reads these fields.
 */
#include "activexcontainer.h"

#include "boundedaccessmanager.h"
#include "boundedreply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QTimer>

#include <memory>

const char ActiveXContainer::FlashClassId[] = "{d27cdb6e-ae6d-11cf-96b8-444553540000}";

namespace {

// Lets an id match with or without braces and in either case: " D27CDB6E-..." and "{d27cdb6e-...}"
// compare equal. An empty id becomes "{}", which matches nothing.
QString normalisedId(QString id)
{
    id = id.trimmed().toLower();
    if (!id.startsWith(QLatin1Char('{')))
        id = QLatin1Char('{') + id + QLatin1Char('}');
    return id;
}

// Unset, non-numeric, zero and negative values fall back to the built-in 60000; "1500" gives 1500
// ms.
int movieDeadlineMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRISKO_MOVIE_DEADLINE_MS", &ok);
    return ok && ms > 0 ? ms : ActiveXContainer::MovieDeadlineMs;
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
        // A failed call also takes away a control set earlier. The movie fields stay, but
        // paintEvent() tests m_control first, so the repaint leaves plain black.
        m_control.clear();
        update();
        return false;
    }
    m_control = QLatin1String(FlashClassId);
    return true;
}

QVariant ActiveXContainer::dynamicCall(const char *function, const QVariant &var1, const QVariant &var2)
{
    // Normalising removes spaces, so "LoadMovie(long, string)" matches the name compared below.
    const QByteArray name = QMetaObject::normalizedSignature(function);
    if (m_control.isEmpty()) {
        qWarning("ActiveXContainer: %s: no control", name.constData());
        return QVariant();
    }
    if (name == "LoadMovie(long,string)") {
        // The call returns before anything is fetched; the empty result says nothing of success,
        // which is known once movieFetched() arrives.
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
        m_network = new BoundedAccessManager(this);
    // The braces matter: with parentheses this line would declare a function.
    QNetworkRequest request{QUrl(url)};
    BoundedReply::prepare(request);
    QNetworkReply *reply = m_network->get(request);
    // Only its size is shown: the movie is counted as it comes and never held whole, and the
    // network layer holds back what has not been counted yet. Past the budget it is refused.
    BoundedReply::count(reply);
    // The whole fetch has a deadline, as every request to the server has.
    const int deadlineMs = movieDeadlineMs();
    // Shared by the two handlers, which run after this function has returned. It lets the finished
    // handler tell a missed deadline from any other aborted reply.
    auto late = std::make_shared<bool>(false);
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, late, deadlineMs] {
        // The timer lives until the reply is deleted, so it can still fire after the reply has
        // finished.
        if (!reply->isRunning())
            return;
        qWarning().noquote() << QStringLiteral("Request: %1 not complete within %2 ms: given up")
                                    .arg(reply->url().toString(QUrl::RemoveUserInfo))
                                    .arg(deadlineMs);
        *late = true;
        // abort() can emit finished() before it returns, so the flag has to be set by now.
        reply->abort();
    });
    deadline->start(deadlineMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, late, deadlineMs] {
        reply->deleteLater();
        // The fields already belong to the newer address, so an older reply leaves them alone and
        // emits nothing.
        if (url != m_movieUrl)
            return; // a later movie replaced this one
        m_bytes = BoundedReply::received(reply);
        const bool refused = BoundedReply::refused(reply);
        // A refused or late reply may have brought a 200 already; 0 keeps movieStatus() from
        // reporting it as answered. A 404 stays 404 and is shown with its size.
        m_status = refused || *late ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*late)
            m_outcome = tr("No complete answer from the server within %1 s.").arg(deadlineMs / 1000.0);
        else if (refused)
            m_outcome = tr("The movie is larger than %1 MB: it is not loaded.").arg(BoundedReply::MaxBytes / (1024 * 1024));
        else if (m_status > 0)
            m_outcome = tr("HTTP %1, %2 bytes (no Flash player on this system)").arg(m_status).arg(m_bytes);
        else
            m_outcome = reply->errorString();
        if (m_status <= 0)
            qWarning().noquote() << "LoadMovie failed:" << m_outcome;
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
    // A height of 1080 gives 36 px; one of 300 would give 10 and is raised to 16.
    font.setPixelSize(qMax(16, height() / 30));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // At 1920 x 1080 this leaves 96 px at each side, 216 above and 108 below. Wrapping anywhere is
    // needed because an address may have no spaces to break at.
    const QRect area = rect().adjusted(width() / 20, height() / 5, -width() / 20, -height() / 10);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                     m_movieUrl + QStringLiteral("\n\n") + m_outcome);
}
