#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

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
        QByteArray variable = "TOOLSTUB_EXIT_";
        for (const QChar c : name)
            variable += c.isLetterOrNumber() ? char(c.unicode()) : '_';
        qputenv(variable.constData(), QByteArray::number(code));
    }

    // Every stub called with an argument that holds `text` exits with 1 (empty: none).
    static void setFailingArgument(const QString &text)
    {
        if (text.isEmpty())
            qunsetenv("TOOLSTUB_FAIL_ARGUMENT");
        else
            qputenv("TOOLSTUB_FAIL_ARGUMENT", text.toUtf8());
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
    QString m_record;
};
