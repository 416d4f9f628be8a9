#include "consolestartup.h"

#include <QApplication>

// The product version, found in the program file by the version label (no version resources
// on Linux).
[[gnu::used]] static const char productVersionMarker[] = "BRISKO_PRODUCT_VERSION=" BRISKO_PRODUCT_VERSION;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return runConsole();
}
