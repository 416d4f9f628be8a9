/*
 * Runs one LanLauncher with a key and codec switch set at build time.
 */
#include "lanlauncher.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LanLauncher launcher(QStringLiteral(LAUNCHER_KEY), LAUNCHER_LOCAL_CODEC);
    return launcher.exec();
}
