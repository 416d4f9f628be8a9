/*
 * Runs PadHost and returns its result as the exit code.
 */
#include "padhost.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PadHost host;
    return host.exec();
}
