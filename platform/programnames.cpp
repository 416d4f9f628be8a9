/*
 * Strips the folder and ".exe" from Windows program names and looks the result up, first in
 * appDir() and then on PATH.
 */
#include "programnames.h"

#include "briskopaths.h"

#include <QFileInfo>
#include <QStandardPaths>

QString ProgramNames::linuxName(const QString &windowsName)
{
    // QFileInfo splits only at '/' here, so a caller with backslashes must cut the folder off
    // first.
    return linuxProgram(QFileInfo(windowsName).fileName());
}

QString ProgramNames::linuxProgram(const QString &windowsProgram)
{
    QString program = windowsProgram;
    if (program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        program.chop(4);
    return program;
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
