/*
 * Runs the simulated machine as a console program: it reads the command line, sets up one machine
 * from the two required options, then hands control to the event loop, whose result becomes the
 * exit code.
 */
#include "cashmachine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Stands in for the coin-and-note machine: cashsim --socket <path> --config <ini>
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("socket"), QStringLiteral("Local socket to listen on."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("config"), QStringLiteral("The machine's units and totals."), QStringLiteral("ini")});
    parser.process(app);
    CashMachine machine;
    QString error;
    if (!parser.isSet(QStringLiteral("socket")) || !parser.isSet(QStringLiteral("config"))) {
        std::fprintf(stderr, "usage: cashsim --socket <path> --config <ini>\n");
        return 2;
    }
    // The || stops at the first failure, so listen is not called after a config that did not load.
    if (!machine.loadConfig(parser.value(QStringLiteral("config")), &error)
        || !machine.listen(parser.value(QStringLiteral("socket")), &error)) {
        std::fprintf(stderr, "cashsim: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
