/*
 * Builds DOS paths and numbered message names in the caller's buffers, and turns such paths back
 * into the directory names chosen for display. Text too long for a path is cut, not refused.
 * Append and Decimal return the end without writing a NUL, so their callers chain them and end the
 * string themselves. ShowDirectoriesAs fills the table that Shown searches.
 */
#include "format/dospath.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Copies text to out, at most room - 1 bytes; returns the end.
char *Append(char *out, const char *text, std::size_t room) {
    std::size_t n = std::strlen(text);
    // room counts the NUL the caller adds, so it must be at least 1: at 0, room - 1 would wrap.
    if (n >= room) n = room - 1;
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

char *Decimal(char *out, uint64_t n) {
    // 20 digits hold the largest 64-bit value; they come lowest first and are copied out reversed.
    char digits[20];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) *out++ = digits[--k];
    return out;
}

const char *ToString(uint64_t FromCounter, char *out) {
    *Append(Decimal(out, FromCounter), ".MSG", 5) = '\0';
    return out;
}

const char *ToNString(uint64_t FromCounter, char *out) {
    *Decimal(out, FromCounter) = '\0';
    return out;
}

void DosPath(char *out, const char *dir, const char *name) {
    char *end = out + kPathMax;
    char *p = Append(out, "c:\\", 4);
    p = Append(p, dir, static_cast<std::size_t>(end - p));
    if (name != nullptr && end - p > 1) {
        *p++ = '\\';
        p = Append(p, name, static_cast<std::size_t>(end - p));
    }
    *p = '\0';
}

void MessageNames(const char *ToDirectory, uint64_t j, const char *ext, char *ToFile, char *HostName) {
    char name[kNumberName];
    DosPath(ToFile, ToDirectory, ToString(j, name));
    // name is rewritten only after ToFile has its copy: for j 12 and ext "ABC", ToFile ends in
    // 12.MSG and HostName in 12.ABC.
    char *e = Decimal(name, j);
    *e++ = '.';
    *Append(e, ext, 4) = '\0';
    DosPath(HostName, ToDirectory, name);
}

void ShowDirectoriesAs(ShownPaths *s, const char *FromDirectory, const char *from_shown,
                       const char *ToDirectory, const char *to_shown) {
    const char *dirs[2] = {FromDirectory, ToDirectory}, *shown[2] = {from_shown, to_shown};
    for (int k = 0; k < 2; ++k) {
        s->dirs[k].shown = dirs[k] != nullptr ? shown[k] : nullptr;
        if (s->dirs[k].shown != nullptr) DosPath(s->dirs[k].dos, dirs[k], nullptr);
    }
}

const char *Shown(const ShownPaths *s, const char *path, char *out) {
    if (s == nullptr) return path;
    for (const ShownDirectory &d : s->dirs) {
        std::size_t n = d.shown != nullptr ? std::strlen(d.dos) : 0;
        // The match must stop at a separator or the path's end: c:\area covers c:\area\5.MSG but
        // not c:\area2\5.MSG.
        if (n == 0 || std::strncmp(path, d.dos, n) != 0 || (path[n] != '\\' && path[n] != '\0')) continue;
        char *end = out + kShownMax;
        char *p = Append(out, d.shown, static_cast<std::size_t>(end - out));
        if (path[n] == '\\' && end - p > 1) {
            *p++ = PathSeparator();
            p = Append(p, path + n + 1, static_cast<std::size_t>(end - p));
        }
        *p = '\0';
        return out;
    }
    return path;
}
