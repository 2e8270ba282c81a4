// spoolgen DIR COUNT [SEED [FIRST]]: writes a synthetic news spool.
#include <cstdio>
#include <cstdlib>

#include "spoolgen.h"

int main(int argc, char **argv) {
    if (argc < 3 || argc > 5) {
        std::printf("usage: spoolgen DIR COUNT [SEED [FIRST]]\n");
        return 1;
    }
    unsigned long count = std::strtoul(argv[2], nullptr, 10);
    // Seed and first number default to 1, so DIR 200 alone gives files 1 to 200 with the text that
    // text_bench makes in memory on the same day.
    unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    unsigned long first = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;
    if (!MakeSpool(argv[1], static_cast<uint32_t>(first), static_cast<uint32_t>(count), seed)) {
        std::printf("spoolgen: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
