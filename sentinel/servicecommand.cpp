/*
 * Runs sc as a detached child whose output goes to a file, and works out from that text how the
 * call went. start() comes first; the caller then polls isRunning() and asks error(), state() or
 * failure() once it is false. The first of these questions reads the file, and the text is kept
 * until the next start().
 */
#include "servicecommand.h"

#include "childprocess.h"
#include "funprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

ServiceCommand::ServiceCommand() = default;
ServiceCommand::~ServiceCommand() = default;

bool ServiceCommand::start(const QString &verb, const QString &service)
{
    m_text = QStringLiteral("sc %1 %2").arg(verb, service);
    m_pid = 0;
    m_read = false;
    m_answer.clear();
    // A folder of our own: nobody else can put a link where sc writes.
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kvsentinel-XXXXXX"));
    const QString answer = m_folder->isValid() ? m_folder->filePath(QStringLiteral("answer")) : QString();
    if (answer.isEmpty())
        qWarning("[SERVICE] no folder for the answer of %s: %s", qPrintable(m_text), qPrintable(m_folder->errorString()));
    // Only our own sc: another program of that name on PATH does something else.
    m_clock.start();
    m_started = ChildProcess::startDetached(AppPath() + QStringLiteral("sc"), {verb, service}, QDir::currentPath(),
                                            &m_pid, answer);
    return m_started;
}

bool ServiceCommand::isRunning() const
{
    // After LimitMs (300 s) the call counts as ended, though nothing here kills the process.
    return m_started && m_clock.elapsed() < LimitMs && ProcessRunning(m_pid);
}

void ServiceCommand::readAnswer() const
{
    // A question asked too early leaves m_read false, so a half-written answer is never kept.
    if (m_read || !m_folder || !m_folder->isValid() || isRunning())
        return;
    m_read = true;
    QFile file(m_folder->filePath(QStringLiteral("answer")));
    if (file.open(QIODevice::ReadOnly))
        m_answer = file.read(64 * 1024);
}

int ServiceCommand::error() const
{
    if (!m_started)
        return NotStarted;
    readAnswer();
    // "FAILED 1056:" gives 1056. Without a FAILED, only an answer with SERVICE_NAME: is a success;
    // an empty one gives NoAnswer.
    const QRegularExpressionMatch failed = QRegularExpression(QStringLiteral("FAILED (\\d+):")).match(QString::fromLatin1(m_answer));
    if (failed.hasMatch())
        return failed.captured(1).toInt();
    return m_answer.contains("SERVICE_NAME:") ? 0 : int(NoAnswer);
}

int ServiceCommand::state() const
{
    readAnswer();
    // Without a match the captured text is empty and toInt() makes it 0.
    return QRegularExpression(QStringLiteral("STATE\\s*:\\s*(\\d+)")).match(QString::fromLatin1(m_answer)).captured(1).toInt();
}

QString ServiceCommand::text() const
{
    return m_text;
}

QString ServiceCommand::failure() const
{
    switch (error()) {
    case NotStarted:
        return QStringLiteral("sc could not be started");
    case NoAnswer:
        return ProcessRunning(m_pid) ? QStringLiteral("sc did not end within %1 s").arg(LimitMs / 1000)
                                     : QStringLiteral("sc ended without an answer");
    default:
        break;
    }
    // "[SC] StartService FAILED 1056:", a blank line, then the error's text.
    const QList<QByteArray> lines = m_answer.split('\n');
    QByteArray said;
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // The first filled line after the FAILED one is joined to it and ends the search.
        if (!said.isEmpty())
            return QString::fromLocal8Bit(said + ' ' + line.trimmed());
        if (line.contains("FAILED"))
            said = line.trimmed();
    }
    return QString::fromLocal8Bit(said);
}
