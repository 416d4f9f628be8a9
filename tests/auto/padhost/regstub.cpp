// Stands in for regsvr32: appends its arguments, one line per run, to regsvr32.log beside
// itself.
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    std::string log = self;
    log = log.substr(0, log.rfind('/')) + "/regsvr32.log";
    FILE *file = std::fopen(log.c_str(), "a");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, i > 1 ? " %s" : "%s", argv[i]);
    std::fputc('\n', file);
    std::fclose(file);
    return 0;
}
