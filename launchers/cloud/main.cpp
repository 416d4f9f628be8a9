/*
 * Runs one CloudLauncher of the kind that LAUNCHER_KIND sets at build time.
 */
#include "cloudlauncher.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    CloudLauncher launcher(CloudLauncher::LAUNCHER_KIND);
    return launcher.exec();
}
