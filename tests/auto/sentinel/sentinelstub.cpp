// Stands in, by the name it is started under, for the programs the watchdog calls:
// sc (appends its arguments to $SENTINELSTUB_RECORD and answers success), pg_dump ($SENTINELSTUB_DUMP: write,
// empty, nothing, cut = write then exit 1, sleep = never ends; it first appends "dump" to
// $SENTINELSTUB_RECORD) and tomcat7 (runs until killed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void record(int argc, char **argv, const char *name)
{
    const char *path = std::getenv("SENTINELSTUB_RECORD");
    if (!path)
        return;
    if (FILE *file = std::fopen(path, "a")) {
        std::fputs(name, file);
        for (int i = 1; i < argc; ++i) {
            std::fputc(' ', file);
            std::fputs(argv[i], file);
        }
        std::fputc('\n', file);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    if (name == "sc") {
        record(argc, argv, "sc");
        // The opening of sc's answer when it succeeds.
        std::printf("\nSERVICE_NAME: %s\n", argc > 2 ? argv[2] : "");
        return 0;
    }
    if (name == "pg_dump") {
        record(argc, argv, "dump");
        const char *mode = std::getenv("SENTINELSTUB_DUMP");
        const std::string how = mode ? mode : "write";
        const char *output = nullptr;
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "-f") == 0)
                output = argv[i + 1];
        }
        if (how == "sleep") {
            for (;;)
                pause();
        }
        if (how == "nothing" || !output)
            return 0;
        FILE *file = std::fopen(output, "w");
        if (!file)
            return 1;
        if (how != "empty")
            std::fputs("INSERT INTO shop (id, name) VALUES (1, 'one');\n", file);
        std::fclose(file);
        return how == "cut" ? 1 : 0;
    }
    for (;;)
        pause();
}
