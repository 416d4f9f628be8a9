// A GUI process of its own for the display-mode tests: reports which backend its platform
// plugin gets and what a change to 1024x768 and a restore give.
#include "displaymode.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const auto size = [](const QSize &s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    out << "platform:" << QGuiApplication::platformName() << '\n';
    out << "simulated:" << (DisplayMode::isSimulated() ? 1 : 0) << '\n';
    out << "current:" << size(DisplayMode::current()) << '\n';
    out << "mode0:" << size(DisplayMode::mode(0)) << '\n';
    out << "change:" << DisplayMode::resultName(DisplayMode::change(QSize(1024, 768))) << '\n';
    out << "current:" << size(DisplayMode::current()) << '\n';
    out << "restore:" << DisplayMode::resultName(DisplayMode::restore()) << '\n';
    return 0;
}
