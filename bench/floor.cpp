// floor FROM TO: the least a gateway run can cost. For every article of FROM
// (in number order): open, one read of the whole file, close; then create
// TO/N.MSG, one write of 190 header bytes and the article with CR dropped and
// LF as CR LF, close. No parsing. Ends with the same flush of the message
// area's file system that the gateway makes (--no-sync leaves it out, to
// show what it costs). Six system calls an article.
// --lines prints a "Copying I into J" line an article to standard output,
// block-buffered; --lines-flushed hands each on before the next article, as
// the gateway does (one write more an article), to show what that costs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

static char in[16 * 1024 * 1024];
static char out[2 * sizeof in + 190];

int main(int argc, char **argv) {
    bool sync = true, lines = false, flushed = false;
    for (int k = 3; k < argc; ++k) {
        if (std::strcmp(argv[k], "--no-sync") == 0) {
            sync = false;
        } else if (std::strcmp(argv[k], "--lines") == 0) {
            lines = true;
        } else if (std::strcmp(argv[k], "--lines-flushed") == 0) {
            lines = flushed = true;
        } else {
            argc = 0;
        }
    }
    if (argc < 3) {
        std::printf("usage: floor FROM TO [--no-sync] [--lines | --lines-flushed]\n");
        return 1;
    }
    std::vector<unsigned long> numbers;
    DIR *d = opendir(argv[1]);
    if (d == nullptr) return 1;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') numbers.push_back(std::strtoul(e->d_name, nullptr, 10));
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    unsigned long j = 1;
    char path[4096];
    for (unsigned long n : numbers) {
        std::snprintf(path, sizeof path, "%s/%lu", argv[1], n);
        int f = open(path, O_RDONLY);
        if (f < 0) continue;
        ssize_t got = read(f, in, sizeof in);
        close(f);
        if (got < 0) return 1;
        std::memset(out, 0, 190);
        std::size_t len = 190;
        for (ssize_t k = 0; k < got; ++k) {
            char c = in[k];
            if (c == '\r') continue;
            if (c == '\n') out[len++] = '\r';
            out[len++] = c;
        }
        std::snprintf(path, sizeof path, "%s/%lu.MSG", argv[2], j++);
        int t = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (t < 0) return 1;
        if (write(t, out, len) != static_cast<ssize_t>(len)) return 1;
        if (close(t) != 0) return 1;
        if (lines) std::printf("Copying %lu into %lu\n", n, j - 1);
        if (flushed && std::fflush(stdout) != 0) return 1;
    }
    if (std::fflush(stdout) != 0) return 1;
    if (!sync) return 0;
    int dir = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (dir < 0 || syncfs(dir) != 0) return 1;
    close(dir);
    return 0;
}
