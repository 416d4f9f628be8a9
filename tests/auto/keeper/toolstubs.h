#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

// While it lives, tells which tools the steps ended ("hang": at the deadline, "flood": beyond
// the output budget) and keeps the stand-ins' floods ("... just a lot to say ...") out of the
// test's log.
class ToolEndings
{
public:
    ToolEndings()
    {
        s_ended.clear();
        s_previous = qInstallMessageHandler(handle);
    }
    ~ToolEndings() { qInstallMessageHandler(s_previous); }
    QStringList ended() const { return s_ended; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QLatin1String(" did not end within ")))
            s_ended << QStringLiteral("hang");
        else if (text.contains(QLatin1String(" wrote more than ")))
            s_ended << QStringLiteral("flood");
        if (!text.contains(QLatin1String("just a lot to say")))
            s_previous(type, context, text);
    }
    static inline QStringList s_ended;
    static inline QtMessageHandler s_previous = nullptr;
};

// Puts the stub program in place of outside programs and reads back what they were called
// with: each call is one record, its program's name first.
class ToolStubs
{
public:
    explicit ToolStubs(const QString &recordFile)
        : m_record(recordFile)
    {
        qputenv("TOOLSTUB_RECORD", QFile::encodeName(recordFile));
    }
    ~ToolStubs()
    {
        qunsetenv("TOOLSTUB_RECORD");
        qunsetenv("TOOLSTUB_FAIL_ARGUMENT");
        qunsetenv("TOOLSTUB_HANG_ARGUMENT");
    }

    // Makes `path` (its folder created) a link to the stub.
    static bool install(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        return QFile::link(QStringLiteral(TOOLSTUB), path);
    }

    static void setExitCode(const QString &name, int code)
    {
        qputenv(variable("TOOLSTUB_EXIT_", name).constData(), QByteArray::number(code));
    }

    // "hang": never ends; "flood": prints without end; empty: records and exits.
    static void setMode(const QString &name, const QByteArray &mode)
    {
        if (mode.isEmpty())
            qunsetenv(variable("TOOLSTUB_MODE_", name).constData());
        else
            qputenv(variable("TOOLSTUB_MODE_", name).constData(), mode);
    }

    // Every stub called with an argument that holds `text` exits with 1 (empty: none).
    static void setFailingArgument(const QString &text) { setOrUnset("TOOLSTUB_FAIL_ARGUMENT", text.toUtf8()); }
    // Every stub called with an argument that holds `text` never ends (empty: none).
    static void setHangingArgument(const QString &text) { setOrUnset("TOOLSTUB_HANG_ARGUMENT", text.toUtf8()); }
    // What the stub prints before it exits (empty: nothing).
    static void setOutput(const QString &name, const QByteArray &output)
    {
        setOrUnset(variable("TOOLSTUB_OUTPUT_", name), output);
    }

    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                out.append(QString::fromUtf8(line).split(QChar(0x1f)));
        }
        return out;
    }

    QStringList programs() const
    {
        QStringList names;
        for (const QStringList &call : calls())
            names << call.first();
        return names;
    }

    void clear() const { QFile::remove(m_record); }

private:
    static void setOrUnset(const QByteArray &name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
    static QByteArray variable(const QByteArray &prefix, const QString &name)
    {
        QByteArray out = prefix;
        for (const QChar c : name)
            out += c.isLetterOrNumber() ? char(c.unicode()) : '_';
        return out;
    }

    QString m_record;
};
