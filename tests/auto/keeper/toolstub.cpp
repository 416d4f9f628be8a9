// Stands in for an outside program (7z, psql, pg_dump, netsh, ...): appends one record of its
// name and arguments to $TOOLSTUB_RECORD (fields split by 0x1f, records by newline), prints
// $TOOLSTUB_OUTPUT_<name> and exits with $TOOLSTUB_EXIT_<name> (0 when unset), or with 1 when
// an argument holds $TOOLSTUB_FAIL_ARGUMENT. $TOOLSTUB_MODE_<name> "hang" never ends, "flood"
// prints without end; one with an argument that holds $TOOLSTUB_HANG_ARGUMENT never ends.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    if (const char *record = std::getenv("TOOLSTUB_RECORD")) {
        if (FILE *file = std::fopen(record, "a")) {
            std::fputs(name.c_str(), file);
            for (int i = 1; i < argc; ++i) {
                std::fputc(0x1f, file);
                std::fputs(argv[i], file);
            }
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
    if (const char *failing = std::getenv("TOOLSTUB_FAIL_ARGUMENT")) {
        for (int i = 1; i < argc && *failing; ++i) {
            if (std::strstr(argv[i], failing))
                return 1;
        }
    }
    bool hangs = false;
    if (const char *hanging = std::getenv("TOOLSTUB_HANG_ARGUMENT")) {
        for (int i = 1; i < argc && *hanging; ++i)
            hangs = hangs || std::strstr(argv[i], hanging);
    }
    std::string suffix;
    for (char c : name)
        suffix += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const char *mode = std::getenv(("TOOLSTUB_MODE_" + suffix).c_str());
    if (hangs || (mode && std::strcmp(mode, "hang") == 0)) {
        for (;;)
            pause();
    }
    if (mode && std::strcmp(mode, "flood") == 0) {
        for (;;)
            std::fputs("Everything is fine, there is just a lot to say about it.\n", stdout);
    }
    if (const char *output = std::getenv(("TOOLSTUB_OUTPUT_" + suffix).c_str())) {
        std::fputs(output, stdout);
        std::fflush(stdout);
    }
    const char *code = std::getenv(("TOOLSTUB_EXIT_" + suffix).c_str());
    return code ? std::atoi(code) : 0;
}
