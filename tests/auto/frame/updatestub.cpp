// Stands in for the updater: leaves a note beside itself that it was started, and how.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile note(QCoreApplication::applicationDirPath() + QStringLiteral("/update.started"));
    if (!note.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    note.write(QCoreApplication::arguments().mid(1).join(QLatin1Char(' ')).toUtf8() + "|started\n");
    return 0;
}
