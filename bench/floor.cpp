// floor FROM TO: the least a gateway run can cost. For every article of FROM
// (in number order): open, one read of the whole file, close; then create
// TO/N.MSG, one write of 190 header bytes and the article with CR dropped and
// LF as CR LF, close. No parsing. Ends with the same flush of the message
// area's file system that the gateway makes (--no-sync leaves it out, to
// show what it costs). Six system calls an article.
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
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "--no-sync") == 0)) {
        std::printf("usage: floor FROM TO [--no-sync]\n");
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
    }
    if (argc == 4) return 0;
    int dir = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (dir < 0 || syncfs(dir) != 0) return 1;
    close(dir);
    return 0;
}
