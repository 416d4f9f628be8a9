#include "programnames.h"

#include "briskopaths.h"

#include <QFileInfo>
#include <QStandardPaths>

QString ProgramNames::linuxName(const QString &windowsName)
{
    QString name = QFileInfo(windowsName).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

QString ProgramNames::resolve(const QString &windowsName)
{
    const QString name = linuxName(windowsName);
    if (name.isEmpty())
        return name;
    const QFileInfo local(BriskoPaths::appDir() + QLatin1Char('/') + name);
    if (local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}
