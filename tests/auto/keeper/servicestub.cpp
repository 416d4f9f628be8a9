// A service program for the tests: writes the ready file the service manager names, then
// waits for its stop signal. With --ready-after=<ms> it is a program that takes that long to
// start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *option = "--ready-after=";
    if (argc > 1 && std::strncmp(argv[1], option, std::strlen(option)) == 0)
        usleep(useconds_t(std::atoi(argv[1] + std::strlen(option))) * 1000);
    if (const char *ready = std::getenv("BRISKO_READY_FILE")) {
        if (FILE *file = std::fopen(ready, "w"))
            std::fclose(file);
    }
    for (;;)
        pause();
}
