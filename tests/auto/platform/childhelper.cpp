// A second process for the runner's tests: prints its arguments, what it reads on stdin,
// its user id, then sleeps and exits as asked; --mark=<file> creates that file, --print=<n>
// prints n bytes "p" more, --flood prints without end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    int code = 0;
    int sleepMs = 0;
    long printBytes = 0;
    bool flood = false;
    for (int i = 1; i < argc; ++i) {
        std::printf("arg:%s\n", argv[i]);
        if (std::strncmp(argv[i], "--exit=", 7) == 0) {
            code = std::atoi(argv[i] + 7);
        } else if (std::strncmp(argv[i], "--sleep=", 8) == 0) {
            sleepMs = std::atoi(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--print=", 8) == 0) {
            printBytes = std::atol(argv[i] + 8);
        } else if (std::strcmp(argv[i], "--flood") == 0) {
            flood = true;
        } else if (std::strncmp(argv[i], "--mark=", 7) == 0) {
            if (std::FILE *mark = std::fopen(argv[i] + 7, "w"))
                std::fclose(mark);
        }
    }
    char buffer[64];
    const ssize_t n = read(0, buffer, sizeof buffer);
    std::printf("stdin:%zd\n", n);
    std::printf("uid:%u\n", unsigned(getuid()));
    std::fprintf(stderr, "err:line\n");
    for (long i = 0; i < printBytes; ++i)
        std::putchar('p');
    while (flood)
        std::fputs("flood flood flood flood flood flood flood\n", stdout);
    std::fflush(stdout);
    if (sleepMs > 0)
        usleep(useconds_t(sleepMs) * 1000);
    return code;
}
