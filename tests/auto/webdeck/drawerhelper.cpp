// Stands in for the cash-drawer program: leaves a mark in its working folder and ends.
#include <cstdio>
#include <unistd.h>

int main(int argc, char **)
{
    FILE *mark = std::fopen("drawer-opened", "w");
    if (!mark)
        return 1;
    std::fprintf(mark, "arguments:%d\n", argc - 1);
    std::fclose(mark);
    return 0;
}
