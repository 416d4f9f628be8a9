// A service program for the tests: writes the ready file the service manager names, then
// waits for its stop signal.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main()
{
    if (const char *ready = std::getenv("BRISKO_READY_FILE")) {
        if (FILE *file = std::fopen(ready, "w"))
            std::fclose(file);
    }
    for (;;)
        pause();
}
