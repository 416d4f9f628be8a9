#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every diagnostic line of the process (and still prints it), so tests can look for
// what must never be logged.
class LogCapture
{
public:
    // Call from initTestCase: the test runner installs its own handler before that. Installed
    // again (by another test function), it keeps the handler it found first.
    void install()
    {
        const QtMessageHandler found = qInstallMessageHandler(&LogCapture::handler);
        if (found != &LogCapture::handler)
            s_previous = found;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }
    QStringList lines(QtMsgType type) const
    {
        QMutexLocker locker(&s_mutex);
        QStringList out;
        for (int i = 0; i < s_lines.size(); ++i) {
            if (s_types.at(i) == type)
                out.append(s_lines.at(i));
        }
        return out;
    }
    QStringList containing(const QString &text) const
    {
        return lines().filter(text);
    }
    void clear()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
        s_types.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker locker(&s_mutex);
            s_lines.append(message);
            s_types.append(type);
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QList<QtMsgType> s_types;
    static inline QtMessageHandler s_previous = nullptr;
};
