#include "testutil.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testutil {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/peltrake-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

namespace {
int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
    chmod(path, 0700);
    remove(path);
    return 0;
}
int OpenUp(const char *path, const struct stat *st, int flag, struct FTW *) {
    if (flag == FTW_D || flag == FTW_DNR || (st && S_ISDIR(st->st_mode))) chmod(path, 0700);
    return 0;
}
}  // namespace

void RemoveTree(const std::string &path) {
    nftw(path.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeDir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("write " + path);
}

std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Program() {
    const char *other = std::getenv("PELTRAKE_TEST_PROGRAM");
    return other != nullptr && *other != '\0' ? other : PELTRAKE_PROGRAM;
}

namespace {
// Appends what one read of fd gives to *into; false at the end of the data.
bool Drain(int fd, std::string *into) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into->append(buf, static_cast<std::size_t>(n));
    return n > 0;
}
}  // namespace

Proc Start(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra, const std::vector<std::string> &prefix, Stdout sink) {
    return StartProgram(Program(), drive, args, extra, prefix, sink);
}

Proc StartProgram(const std::string &program, const std::string &drive, const std::vector<std::string> &args,
                  const std::vector<std::string> &extra, const std::vector<std::string> &prefix, Stdout sink) {
    // The parent's environment, less what the run sets itself.
    std::vector<std::string> names = {"PELTRAKE_DRIVE_C=", "TZ="};
    for (const auto &x : extra) names.push_back(x.substr(0, x.find('=') + 1));
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        bool set_here = false;
        for (const auto &n : names) set_here = set_here || std::strncmp(*e, n.c_str(), n.size()) == 0;
        if (!set_here) env.push_back(*e);
    }
    // extra first, so that what it sets is what the run sees.
    for (const auto &x : extra) env.push_back(x);
    env.push_back("PELTRAKE_DRIVE_C=" + drive);
    env.push_back("TZ=UTC0");
    std::vector<char *> envp, argv;
    for (auto &x : env) envp.push_back(&x[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = prefix;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    for (auto &x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (sink == Stdout::kFull) {
        close(out[1]);
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out[1] < 0) throw std::runtime_error("open /dev/full");
    }
    if (sink != Stdout::kPipe) {
        // Closed before the run exists, so that its first write finds no reader.
        close(out[0]);
        out[0] = -1;
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // execvpe so that a prefix command is found on PATH.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    return Proc{pid, out[0], err[0]};
}

namespace {
// Hands every whole line of *text to out_line and keeps only the rest.
void PassLines(std::string *text, const std::function<void(const std::string &)> &out_line) {
    std::size_t from = 0;
    for (std::size_t lf = text->find('\n'); lf != std::string::npos; lf = text->find('\n', from)) {
        out_line(text->substr(from, lf + 1 - from));
        from = lf + 1;
    }
    text->erase(0, from);
}
}  // namespace

Result Finish(Proc p, const std::function<void(const std::string &)> &out_line) {
    Result r{0, "", ""};
    struct pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
    int open_fds = p.out < 0 ? 1 : 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) {
                std::string *into = k == 0 ? &r.out : &r.err;
                bool more = Drain(fds[k].fd, into);
                if (k == 0 && out_line) PassLines(into, out_line);
                if (!more) {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    if (out_line && !r.out.empty()) {
        out_line(r.out);
        r.out.clear();
    }
    int status = 0;
    waitpid(p.pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Result Run(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra, Stdout sink) {
    return Finish(Start(drive, args, extra, {}, sink));
}

bool IsUtcDateBetween(const std::string &text, long long before, long long after) {
    for (long long t = before; t <= after; ++t) {
        std::time_t when = static_cast<std::time_t>(t);
        struct tm tm;
        gmtime_r(&when, &tm);
        char want[32];
        std::strftime(want, sizeof want, "%d %b %y  %H:%M:%S", &tm);
        if (text == want) return true;
    }
    return false;
}

bool NamedWorkingFiles() {
    const char *hook = std::getenv("PELTRAKE_TEST_NAMED_WORKING_FILES");
    return hook != nullptr && std::strcmp(hook, "1") == 0;
}

std::string Padded(const std::string &text, std::size_t width) {
    return text + std::string(width - text.size(), '\0');
}

std::string Hex(const std::string &pairs) {
    std::string s;
    std::istringstream in(pairs);
    std::string p;
    while (in >> p) s.push_back(static_cast<char>(std::stoi(p, nullptr, 16)));
    return s;
}

std::string ToHex(const std::string &s) {
    std::string h;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, h.empty() ? "%02X" : " %02X", c);
        h += buf;
    }
    return h;
}

}  // namespace testutil
