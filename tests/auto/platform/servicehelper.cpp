// A service for the service manager's tests. Prints its arguments and user id (to the
// service log), then:
//   --ready-after=<ms>  writes $BRISKO_READY_FILE after this delay (0: at once)
//   --stop-delay=<ms>   on SIGTERM or SIGINT, waits this long before it ends
//   --ignore-stop       ignores SIGTERM and SIGINT (only SIGKILL ends it)
//   --exit-after=<ms>   ends by itself with status 3 after this delay
//   --mark=<file>       appends "start <pid> <uid>" and "signal <n>" lines to the file
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void mark(const char *file, const char *line)
{
    if (!file)
        return;
    if (FILE *f = std::fopen(file, "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

void sleepMs(long long ms)
{
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Stop signals are taken from the start, so a stop never meets the default action.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    long long readyAfter = 0, stopDelay = 0, exitAfter = -1;
    bool ignoreStop = false;
    const char *markFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::printf("arg:%s\n", argv[i]);
        if (std::strncmp(argv[i], "--ready-after=", 14) == 0)
            readyAfter = std::atoll(argv[i] + 14);
        else if (std::strncmp(argv[i], "--stop-delay=", 13) == 0)
            stopDelay = std::atoll(argv[i] + 13);
        else if (std::strncmp(argv[i], "--exit-after=", 13) == 0)
            exitAfter = std::atoll(argv[i] + 13);
        else if (std::strcmp(argv[i], "--ignore-stop") == 0)
            ignoreStop = true;
        else if (std::strncmp(argv[i], "--mark=", 7) == 0)
            markFile = argv[i] + 7;
    }
    std::printf("uid:%u\n", unsigned(getuid()));
    std::fprintf(stderr, "stderr:line\n");
    std::fflush(stdout);
    char line[128];
    std::snprintf(line, sizeof line, "start %d %u\n", int(getpid()), unsigned(getuid()));
    mark(markFile, line);

    const long long begin = nowMs();
    bool ready = false;
    for (;;) {
        const long long elapsed = nowMs() - begin;
        if (!ready && elapsed >= readyAfter) {
            ready = true;
            if (const char *file = std::getenv("BRISKO_READY_FILE")) {
                if (FILE *f = std::fopen(file, "w"))
                    std::fclose(f);
            }
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (exitAfter >= 0 && elapsed >= exitAfter)
            return 3;
        long long wait = 1000;
        if (!ready)
            wait = readyAfter - elapsed;
        if (exitAfter >= 0 && exitAfter - elapsed < wait)
            wait = exitAfter - elapsed;
        if (wait < 1)
            wait = 1;
        const timespec timeout{time_t(wait / 1000), long(wait % 1000) * 1000000};
        const int sig = sigtimedwait(&stops, nullptr, &timeout);
        if (sig <= 0)
            continue;
        std::snprintf(line, sizeof line, "signal %d\n", sig);
        mark(markFile, line);
        if (ignoreStop)
            continue;
        sleepMs(stopDelay);
        return 0;
    }
}
