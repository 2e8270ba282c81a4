// The tests' file helpers, written with the standard library alone so that
// they serve the tests on every host.
#include "testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
    // TMPDIR when it names an absolute path of this host (under wine a Linux
    // one would not be).
    const char *base = std::getenv("TMPDIR");
    fs::path parent = base && *base && fs::path(base).is_absolute() ? fs::path(base) : fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int tries = 0; tries < 100; ++tries) {
        char name[40];
        std::snprintf(name, sizeof name, "peltrake-test-%012llx",
                      static_cast<unsigned long long>(pick() & 0xffffffffffffULL));
        fs::path p = parent / name;
        std::error_code ec;
        // create_directory is false, without an error, when the name is taken.
        if (fs::create_directory(p, ec)) {
            path_ = p.generic_string();
            return;
        }
        if (ec) break;
    }
    throw std::runtime_error("cannot make a temporary directory in " + parent.string());
}

TempDir::~TempDir() { RemoveTree(path_); }

namespace {
// Opens up every directory below p (not following links), so that all of it
// can be removed.
void OpenUp(const fs::path &p) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec))) return;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) OpenUp(it->path());
}
}  // namespace

void RemoveTree(const std::string &path) {
    OpenUp(path);
    std::error_code ec;
    fs::remove_all(path, ec);
}

void MakeDir(const std::string &path) {
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec && !fs::exists(fs::symlink_status(path, ec))) throw std::runtime_error("mkdir " + path);
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw std::runtime_error("write " + path);
}

std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> List(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string DosPath(const std::string &path) {
    // A Windows path keeps its drive letter out: drive C is the root.
    bool lettered = path.size() >= 2 && path[1] == ':';
    return "c:\\" + (lettered ? path.substr(2) : path);
}

bool IsUtcDateBetween(const std::string &text, long long before, long long after) {
    for (long long t = before; t <= after; ++t) {
        std::time_t when = static_cast<std::time_t>(t);
        const std::tm *tm = std::gmtime(&when);
        char want[32];
        std::strftime(want, sizeof want, "%d %b %y  %H:%M:%S", tm);
        if (text == want) return true;
    }
    return false;
}

bool Emulated() {
    const char *emulator = std::getenv("PELTRAKE_TEST_EMULATOR");
    return emulator != nullptr && *emulator != '\0';
}

bool NamedWorkingFiles() {
    const char *hook = std::getenv("PELTRAKE_TEST_NAMED_WORKING_FILES");
    return Emulated() || (hook != nullptr && std::strcmp(hook, "1") == 0);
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
