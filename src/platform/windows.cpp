// The host services on Windows (built with mingw-w64; the UTF-8 code page
// of the program's manifest needs Windows 10 1903 or later). Every path the
// program made goes to the wide API as an absolute "\\?\" path: the narrow
// API fails past 260 characters, and the prefix keeps names such as NUL and
// CON from being devices; both "\" and "/" separate its components. Names
// are UTF-8 in the program and UTF-16 here, converted losslessly both ways.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <initializer_list>

#include <windows.h>

// platform.h's RemoveDirectory, not the Win32 macro.
#undef RemoveDirectory

namespace {

// Why a call failed: a C runtime errno value where Windows' error maps to
// one (the reasons then read as on Linux), else the Windows error code
// itself.
struct Failure {
    int errnum;
    DWORD code;
};
const int kNotRegular = -1;

// errno for the Windows errors the calls here meet, as the C runtime maps
// them (but a write-protected disk is a read-only file system, as on
// Linux); 0 for others.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return 0;
    }
}

void Describe(Failure f, HostFailure *out);

// Tells the caller why its call failed, where it asked: a Windows error, an
// errno value, or the calling thread's last Windows error.
void Keep(HostFailure *f, DWORD code) {
    if (f != nullptr) Describe(Failure{ErrnoOf(code), code}, f);
}
void KeepErrno(HostFailure *f, int errnum) {
    if (f != nullptr) Describe(Failure{errnum, 0}, f);
}
void KeepLast(HostFailure *f) { Keep(f, GetLastError()); }

// Host paths in UTF-16 units; no UTF-8 text converts to more units than it
// has bytes.
const std::size_t kHostPathMax = 4096;

// Open files: the program's handles are indexes into this table, which
// holds a batch of working files besides an article and a few others.
const int kMaxFiles = 2048;
HANDLE files[kMaxFiles];
bool used[kMaxFiles];

int AddFile(HANDLE h, HostFailure *f) {
    for (int k = 0; k < kMaxFiles; ++k) {
        if (!used[k]) {
            used[k] = true;
            files[k] = h;
            return k;
        }
    }
    CloseHandle(h);
    KeepErrno(f, EMFILE);
    return -1;
}

HANDLE FileOf(int handle) {
    if (handle < 0 || handle >= kMaxFiles || !used[handle]) return INVALID_HANDLE_VALUE;
    return files[handle];
}

bool DropFile(int handle, HostFailure *f) {
    HANDLE h = FileOf(handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return false;
    }
    used[handle] = false;
    if (CloseHandle(h)) return true;
    KeepLast(f);
    return false;
}

// UTF-8 text to UTF-16 at out (room units, NUL included); false when the
// text is not valid UTF-8 or does not fit.
bool Widen(const char *text, int bytes, wchar_t *out, std::size_t room) {
    if (bytes == 0) {
        out[0] = L'\0';
        return true;
    }
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, out, static_cast<int>(room - 1));
    if (n <= 0) return false;
    out[n] = L'\0';
    return true;
}

// UTF-16 text to UTF-8 at out (n bytes, NUL included); false when it does
// not convert back unchanged (a lone surrogate) or does not fit.
bool Narrow(const wchar_t *text, char *out, std::size_t n) {
    int got = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(n), nullptr,
                                  nullptr);
    return got > 0;
}

// The absolute "\\?\" form of the Windows path given, without a trailing
// "\" (a drive root keeps its own); false when it does not fit.
bool Absolute(const wchar_t *given, wchar_t *out) {
    wchar_t full[kHostPathMax];
    DWORD n = GetFullPathNameW(given, kHostPathMax, full, nullptr);
    if (n == 0 || n >= kHostPathMax) return false;
    const wchar_t *rest = full;
    const wchar_t *prefix = L"\\\\?\\";
    if (std::wcsncmp(full, L"\\\\?\\", 4) == 0) {
        prefix = L"";
    } else if (std::wcsncmp(full, L"\\\\", 2) == 0) {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    }
    std::size_t p = std::wcslen(prefix), r = std::wcslen(rest);
    if (p + r >= kHostPathMax) return false;
    while (r > 0 && rest[r - 1] == L'\\' && !(r >= 2 && rest[r - 2] == L':')) --r;
    std::wmemcpy(out, prefix, p);
    std::wmemcpy(out + p, rest, r);
    out[p + r] = L'\0';
    return true;
}

// dir followed by "\" and name.
bool Join(const wchar_t *dir, const wchar_t *name, wchar_t *out) {
    std::size_t n = std::wcslen(dir), k = std::wcslen(name);
    if (n > 0 && dir[n - 1] == L'\\') --n;
    if (n + 1 + k >= kHostPathMax) return false;
    std::wmemcpy(out, dir, n);
    out[n] = L'\\';
    std::wmemcpy(out + n + 1, name, k + 1);
    return true;
}

// The "\\?\" form of a path the program made from a drive's root (an
// absolute path: "X:\...", "\\server\share\..." or "\\?\..."); false when it
// is none of these, does not fit or is not UTF-8. "\\?\" paths are taken
// literally by Windows, so the components "." and ".." are resolved here,
// by name, and empty ones dropped; the drive, or the server and share, stay.
bool HostPath(const char *path, wchar_t *out, HostFailure *f) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool lettered = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
    bool literal = separator(path[0]) && separator(path[1]) && path[2] == '?' && separator(path[3]);
    bool unc = !literal && separator(path[0]) && separator(path[1]);
    if (!lettered && !literal && !unc) {
        Keep(f, ERROR_BAD_PATHNAME);
        return false;
    }
    const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?";
    std::size_t n = std::wcslen(prefix), base = 0;
    std::wmemcpy(out, prefix, n);
    // The components that stay: the drive (or the first after "\\?\"), or
    // the server and the share.
    int fixed = unc ? 2 : 1;
    const char *p = literal ? path + 4 : unc ? path + 2 : path;
    while (*p != '\0') {
        const char *end = p;
        while (*end != '\0' && !separator(*end)) ++end;
        int len = static_cast<int>(end - p);
        if (fixed == 0 && len == 2 && p[0] == '.' && p[1] == '.') {
            while (n > base && out[n - 1] != L'\\') --n;
            if (n > base) --n;
        } else if (len > 0 && (fixed > 0 || !(len == 1 && p[0] == '.'))) {
            if (n + 2 >= kHostPathMax) {
                Keep(f, ERROR_FILENAME_EXCED_RANGE);
                return false;
            }
            out[n++] = L'\\';
            if (!Widen(p, len, out + n, kHostPathMax - n)) {
                Keep(f, GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                                   : ERROR_NO_UNICODE_TRANSLATION);
                return false;
            }
            n += std::wcslen(out + n);
            if (fixed > 0 && --fixed == 0) base = n;
        }
        p = *end == '\0' ? end : end + 1;
    }
    if (fixed > 0) {
        Keep(f, ERROR_BAD_PATHNAME);
        return false;
    }
    if (n == base) {
        // The root itself keeps its "\".
        if (n + 2 >= kHostPathMax) {
            Keep(f, ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        out[n++] = L'\\';
    }
    out[n] = L'\0';
    return true;
}

// dir's host path followed by "\" and name.
bool HostPathIn(const char *dir, const wchar_t *name, wchar_t *out, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(dir, host, f)) return false;
    if (Join(host, name, out)) return true;
    Keep(f, ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// Whether the open handle h is a disk file that is not a directory; a FIFO
// under wine opens as a pipe, a link to a device as a character device.
bool IsDiskFile(HANDLE h, long long *size) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (size != nullptr) {
        *size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
    }
    return true;
}

HANDLE OpenForReading(const wchar_t *host) {
    // Sharing write and delete: a news server may be writing or expiring
    // the article meanwhile.
    return CreateFileW(host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The search state lives in ff_reserved, as DOS keeps its own there: the
// search handle, its slot below, and whether data is wanted.
struct Search {
    HANDLE find;
    int slot;
    bool data;
};
static_assert(sizeof(Search) <= sizeof(ffblk::ff_reserved), "search state fits");

// The directory of each search under way, for the look behind a reparse
// point (a whole path does not fit ff_reserved): the process's open
// searches, as files[] holds its open files.
const int kSearches = 16;
wchar_t search_dirs[kSearches][kHostPathMax];
bool search_used[kSearches];

// What is never an ordinary file, whatever else it is.
const DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DEVICE;

long long SizeOf(DWORD high, DWORD low) {
    return static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
}

// FILETIME counts 100 ns from 1601.
long long NanosecondsOf(FILETIME t) {
    unsigned long long n = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (static_cast<long long>(n) - 116444736000000000LL) * 100;
}

// Whether the entry found is a regular file: not a directory, device,
// hidden or system file; a reparse point only when what it leads to is a
// disk file. With data, its size and data time into blk (what a link leads
// to gives them).
bool IsOrdinary(const WIN32_FIND_DATAW &data, bool with_data, const wchar_t *dir, ffblk *blk) {
    if (data.dwFileAttributes & kNotOrdinary) return false;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        blk->ff_fsize = SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
        blk->ff_mtime_ns = NanosecondsOf(data.ftLastWriteTime);
        return true;
    }
    wchar_t host[kHostPathMax];
    if (!Join(dir, data.cFileName, host)) return false;
    HANDLE h = OpenForReading(host);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool disk = IsDiskFile(h, nullptr) && (!with_data || GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    if (disk && with_data) {
        blk->ff_fsize = SizeOf(info.nFileSizeHigh, info.nFileSizeLow);
        blk->ff_mtime_ns = NanosecondsOf(info.ftLastWriteTime);
    }
    return disk;
}

// Fills blk from a search result; false when its name does not convert to
// UTF-8 and back unchanged, or does not fit ff_name: such an entry could
// not be opened again by that name, so it is passed over.
bool TakeEntry(const WIN32_FIND_DATAW &data, const Search &s, ffblk *blk) {
    char name[sizeof blk->ff_name];
    if (!Narrow(data.cFileName, name, sizeof name)) return false;
    bool ordinary = IsOrdinary(data, s.data, search_dirs[s.slot], blk);
    std::memcpy(blk->ff_name, name, std::strlen(name) + 1);
    blk->ff_attrib = ordinary ? kOrdinaryFile : kOtherEntry;
    return true;
}

void EndSearch(ffblk *blk, Search *s) {
    FindClose(s->find);
    s->find = nullptr;
    search_used[s->slot] = false;
    std::memcpy(blk->ff_reserved, s, sizeof *s);
}

int NextEntry(ffblk *blk, HostFailure *f) {
    Search s;
    std::memcpy(&s, blk->ff_reserved, sizeof s);
    if (s.find == nullptr) return kNoMore;
    WIN32_FIND_DATAW data;
    while (FindNextFileW(s.find, &data)) {
        if (TakeEntry(data, s, blk)) return kFound;
    }
    DWORD e = GetLastError();
    int result = e == ERROR_NO_MORE_FILES ? kNoMore : kSearchFailed;
    if (result == kSearchFailed) Keep(f, e);
    EndSearch(blk, &s);
    return result;
}

}  // namespace

int HostFindFirst(const char *dir, ffblk *blk, int want, HostFailure *f) {
    Search s;
    std::memcpy(&s, blk->ff_reserved, sizeof s);
    if (s.find != nullptr) EndSearch(blk, &s);
    s.data = want == kListData;
    s.slot = 0;
    while (s.slot < kSearches && search_used[s.slot]) ++s.slot;
    if (s.slot == kSearches) {
        KeepErrno(f, EMFILE);
        return kSearchFailed;
    }
    wchar_t pattern[kHostPathMax];
    if (!HostPath(dir, search_dirs[s.slot], f) || !HostPathIn(dir, L"*", pattern, f)) return kSearchFailed;
    // Every entry, matched by its long name in the census: Windows patterns
    // also match through 8.3 aliases, and under wine "*." matches anything.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return kNoMore;
        // A file where the directory should be.
        Keep(f, e == ERROR_INVALID_NAME || e == ERROR_DIRECTORY ? ERROR_DIRECTORY : e);
        return kSearchFailed;
    }
    s.find = find;
    search_used[s.slot] = true;
    std::memcpy(blk->ff_reserved, &s, sizeof s);
    if (TakeEntry(data, s, blk)) return kFound;
    return NextEntry(blk, f);
}

int FindNext(ffblk *blk, HostFailure *f) { return NextEntry(blk, f); }

namespace {

// The message area's lock: a handle on the directory that no other run can
// share for writing. It is also the one handle the directory can be flushed
// through while it is held.
HANDLE lock_handle = INVALID_HANDLE_VALUE;
wchar_t lock_dir[kHostPathMax];

const DWORD kDirectoryWrite = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

bool IsDirectory(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int HostLockDirectory(const char *dir, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(dir, host, f)) return -1;
    HANDLE h = CreateFileW(host, kDirectoryWrite, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) return 1;
        KeepLast(f);
        return -1;
    }
    if (!IsDirectory(h)) {
        CloseHandle(h);
        Keep(f, ERROR_DIRECTORY);
        return -1;
    }
    // Held until the process ends. A second lock in the same process is
    // refused by the sharing rule like any other.
    if (lock_handle == INVALID_HANDLE_VALUE) {
        lock_handle = h;
        std::wcscpy(lock_dir, host);
    }
    return 0;
}

namespace {

// OpenRead of a host path.
int OpenReadHost(const wchar_t *host, long long *size, HostFailure *f) {
    HANDLE h = OpenForReading(host);
    if (h == INVALID_HANDLE_VALUE) {
        // Windows opens no directory for reading without backup semantics.
        DWORD e = GetLastError(), a = GetFileAttributesW(host);
        if (e == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
            KeepErrno(f, EISDIR);
        } else {
            Keep(f, e);
        }
        return -1;
    }
    if (!IsDiskFile(h, size)) {
        CloseHandle(h);
        KeepErrno(f, kNotRegular);
        return -1;
    }
    return AddFile(h, f);
}

}  // namespace

int HostOpenRead(const char *path, long long *size, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, f)) return -1;
    return OpenReadHost(host, size, f);
}

long ReadFile(int handle, void *buf, std::size_t n, HostFailure *f) {
    HANDLE h = FileOf(handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return -1;
    }
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), got = 0;
    if (!::ReadFile(h, buf, want, &got, nullptr)) {
        KeepLast(f);
        return -1;
    }
    return static_cast<long>(got);
}

namespace {

// A working file is always named: made under the staging name, then renamed
// to its own, after its handle, so that several can be open at once, and
// made delete-pending, so that a killed run leaves nothing, as an unnamed
// file does on Linux. Its TempFile mode says whether that took.
enum { kKept = 0, kDeletePending = 1 };

// The path in dir of the name given (UTF-8).
bool NamedIn(const char *dir, const char *name, wchar_t *out, HostFailure *f) {
    wchar_t wide[kHostPathMax];
    if (!Widen(name, static_cast<int>(std::strlen(name)), wide, kHostPathMax)) {
        Keep(f, ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return HostPathIn(dir, wide, out, f);
}

// The own name of the working file of handle in dir.
bool WorkingName(const char *dir, const WorkingNames &w, int handle, wchar_t *out, HostFailure *f) {
    char name[256];
    int n = std::snprintf(name, sizeof name, "%s%d%s", w.own_head, handle, w.own_tail);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        Keep(f, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return NamedIn(dir, name, out, f);
}

// Renames the open file h to host, replacing what a killed run may have
// left there.
bool RenameOpen(HANDLE h, const wchar_t *host) {
    // FILE_RENAME_INFO ends in the name; room for the longest host path.
    union {
        FILE_RENAME_INFO info;
        char room[sizeof(FILE_RENAME_INFO) + kHostPathMax * sizeof(wchar_t)];
    } buf;
    std::size_t n = std::wcslen(host);
    std::memset(&buf, 0, sizeof buf);
    buf.info.ReplaceIfExists = TRUE;
    buf.info.FileNameLength = static_cast<DWORD>(n * sizeof(wchar_t));
    std::wmemcpy(buf.info.FileName, host, n + 1);
    return SetFileInformationByHandle(h, FileRenameInfo, &buf, static_cast<DWORD>(sizeof buf)) != 0;
}

bool SetDeletePending(HANDLE h, bool pending) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

HANDLE CreateWorking(const wchar_t *host) {
    // Normal attributes: a file created hidden stays hidden after its
    // rename, and no census would count the message.
    return CreateFileW(host, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether an existing name may be taken by a message: only a reparse point
// (a symbolic link), never a file.
bool Replaceable(const wchar_t *host) {
    DWORD a = GetFileAttributesW(host);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Names the flushed working file to without ever overwriting a file there:
// a hard link fails on an existing name, and is one atomic step. Where
// there are no hard links, a rename without replace, which is a check then
// a rename. Where it fails, *f says why.
bool LinkNoReplace(const wchar_t *temp, const wchar_t *to, bool *moved, HostFailure *f) {
    *moved = false;
    if (CreateHardLinkW(to, temp, nullptr)) return true;
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) {
        if (!Replaceable(to)) {
            Keep(f, e);
            return false;
        }
        if (DeleteFileW(to) && CreateHardLinkW(to, temp, nullptr)) return true;
        KeepLast(f);
        return false;
    }
    if (e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION && e != ERROR_INVALID_PARAMETER) {
        Keep(f, e);
        return false;
    }
    *moved = MoveFileExW(temp, to, MOVEFILE_WRITE_THROUGH) != 0;
    if (!*moved) KeepLast(f);
    return *moved;
}

}  // namespace

bool HostCreateTemp(const char *dir, const WorkingNames &names, TempFile *temp, HostFailure *f) {
    wchar_t host[kHostPathMax], own[kHostPathMax];
    temp->named = true;
    temp->batch = nullptr;
    if (!NamedIn(dir, names.staging, host, f)) return false;
    HANDLE h = CreateWorking(host);
    if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
        // Left behind by a run that lost power or could not remove it.
        if (DeleteFileW(host)) h = CreateWorking(host);
    }
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return false;
    }
    temp->handle = AddFile(h, f);
    if (temp->handle < 0) {
        DeleteFileW(host);
        return false;
    }
    if (!WorkingName(dir, names, temp->handle, own, f) || !RenameOpen(h, own)) {
        KeepLast(f);
        DropFile(temp->handle, nullptr);
        DeleteFileW(host);
        return false;
    }
    temp->mode = SetDeletePending(h, true) ? kDeletePending : kKept;
    return true;
}

bool WriteFile(int handle, const void *buf, std::size_t n, HostFailure *f) {
    HANDLE h = FileOf(handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return false;
    }
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), put = 0;
        if (!::WriteFile(h, p, want, &put, nullptr)) {
            KeepLast(f);
            return false;
        }
        if (put == 0) {
            KeepErrno(f, EIO);
            return false;
        }
        p += put;
        n -= put;
    }
    return true;
}

bool CloseFile(int handle, HostFailure *f) { return DropFile(handle, f); }

bool HostNameFree(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, nullptr)) return true;
    // The lookup matches names as the naming does, without letter case.
    if (GetFileAttributesW(host) == INVALID_FILE_ATTRIBUTES || Replaceable(host)) return true;
    Keep(f, ERROR_FILE_EXISTS);
    return false;
}

bool HostPublishTemp(TempFile temp, const char *dir, const WorkingNames &names, const char *path, bool replace,
                     HostFailure *f) {
    wchar_t staged[kHostPathMax], to[kHostPathMax];
    HANDLE h = FileOf(temp.handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return false;
    }
    // Each file is flushed as it is published, since Windows has no flush
    // of a whole volume without administrator rights (see SyncDirectory).
    bool ok = WorkingName(dir, names, temp.handle, staged, f) && HostPath(path, to, f);
    if (ok && !FlushFileBuffers(h)) {
        KeepLast(f);
        ok = false;
    }
    // The name cannot be opened again while its deletion is pending.
    if (ok && temp.mode == kDeletePending && !SetDeletePending(h, false)) {
        KeepLast(f);
        ok = false;
    }
    if (!ok) {
        HostDiscardTemp(temp, dir, names);
        return false;
    }
    if (replace) {
        // One rename over the old file; it fails, leaving that whole, while
        // another program holds it open.
        ok = DropFile(temp.handle, f);
        if (ok && !MoveFileExW(staged, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            KeepLast(f);
            ok = false;
        }
        if (!ok) DeleteFileW(staged);
        return ok;
    }
    bool moved = false;
    ok = LinkNoReplace(staged, to, &moved, f);
    if (moved) return DropFile(temp.handle, f) && ok;
    // The working name goes; the message keeps the data under its own.
    bool pending = SetDeletePending(h, true);
    CloseHandle(h);
    used[temp.handle] = false;
    if (!pending) DeleteFileW(staged);
    return ok;
}

int RaiseHandleLimit(int n) {
    // The table's size is the limit; a few stay for articles and the rest.
    const int room = kMaxFiles - 16;
    return n < room ? n : room;
}

// Each working file is flushed as it is published (HostPublishTemp), since
// Windows has no flush of a whole volume without administrator rights.
bool HostSyncTemps(const char *, bool, HostFailure *) { return true; }

// Each is named through its own handle, flushed then (HostPublishTemp).
bool HostReadyTemps(const char *, TempFile *, int, TempBatch *, HostFailure *) { return true; }

void HostDiscardTemp(TempFile temp, const char *dir, const WorkingNames &names) {
    // Nothing here is told: the failure that led here is.
    HANDLE h = FileOf(temp.handle);
    bool pending = h != INVALID_HANDLE_VALUE && SetDeletePending(h, true);
    DropFile(temp.handle, nullptr);
    wchar_t host[kHostPathMax];
    if (!pending && WorkingName(dir, names, temp.handle, host, nullptr)) DeleteFileW(host);
}

bool HostSyncDirectory(const char *dir, bool, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(dir, host, f)) return false;
    // The files themselves were flushed as they were published; what is
    // left is the directory, through the lock's handle where it is held (any
    // other open for writing fails then).
    if (lock_handle != INVALID_HANDLE_VALUE && std::wcscmp(host, lock_dir) == 0) {
        if (FlushFileBuffers(lock_handle)) return true;
        KeepLast(f);
        return false;
    }
    HANDLE h = CreateFileW(host, kDirectoryWrite, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return false;
    }
    bool ok = FlushFileBuffers(h) != 0;
    if (!ok) KeepLast(f);
    CloseHandle(h);
    return ok;
}

namespace {

// Whether text is a TZ value in the C runtime's own grammar: three letters,
// a signed offset of hours[:minutes[:seconds]], three optional letters for
// summer time. The runtime takes anything else silently as UTC.
bool RuntimeReadsTz(const char *tz) {
    auto letters = [](const char *p) {
        for (int k = 0; k < 3; ++k) {
            if (!((p[k] >= 'A' && p[k] <= 'Z') || (p[k] >= 'a' && p[k] <= 'z'))) return false;
        }
        return true;
    };
    auto digits = [](const char **p, int most) {
        int k = 0;
        while (k < most && (*p)[0] >= '0' && (*p)[0] <= '9') ++*p, ++k;
        return k > 0;
    };
    if (!letters(tz)) return false;
    const char *p = tz + 3;
    if (*p == '+' || *p == '-') ++p;
    if (!digits(&p, 2)) return false;
    for (int part = 0; part < 2 && *p == ':'; ++part) {
        ++p;
        if (!digits(&p, 2)) return false;
    }
    if (*p == '\0') return true;
    return letters(p) && p[3] == '\0';
}

}  // namespace

void SetTimeZone() {
    // A TZ the runtime cannot read would give UTC without a word: the
    // Windows zone is used instead.
    const char *tz = std::getenv("TZ");
    if (tz != nullptr && !RuntimeReadsTz(tz)) _putenv_s("TZ", "");
    _tzset();
}

long long ClockSeconds() { return static_cast<long long>(_time64(nullptr)); }

long long ClockNanoseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return NanosecondsOf(now);
}

void Pause(int ms) { Sleep(static_cast<DWORD>(ms)); }

bool LocalCalendar(long long seconds, std::tm *tm, int *utc_offset, HostFailure *) {
    __time64_t now = static_cast<__time64_t>(seconds);
    if (_localtime64_s(tm, &now) != 0) return false;
    // The local calendar time read as UTC, less the instant: the zone's
    // offset then.
    std::tm as_utc = *tm;
    __time64_t shifted = _mkgmtime64(&as_utc);
    *utc_offset = shifted == -1 ? 0 : static_cast<int>((shifted - now) / 60);
    return true;
}


// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails.
void IgnoreBrokenPipe() {}

namespace {

// Why a stdio call on standard output failed: Windows' error where it maps
// to an errno value (the C runtime gives EINVAL for a pipe whose reader has
// gone), else the C runtime's errno.
void OutputFailed(HostFailure *f) {
    DWORD code = GetLastError();
    int mapped = ErrnoOf(code);
    if (f != nullptr) Describe(mapped != 0 ? Failure{mapped, code} : Failure{errno != 0 ? errno : EIO, 0}, f);
}

}  // namespace

bool WriteStandardOutput(const char *text, std::size_t n, HostFailure *f) {
    errno = 0;
    if (std::fwrite(text, 1, n, stdout) == n) return true;
    OutputFailed(f);
    return false;
}

bool FlushStandardOutput(HostFailure *f) {
    errno = 0;
    if (std::fflush(stdout) == 0) return true;
    OutputFailed(f);
    return false;
}

bool CloseStandardOutput(HostFailure *f) {
    bool ok = FlushStandardOutput(f);
    errno = 0;
    if (std::fclose(stdout) != 0 && ok) {
        OutputFailed(f);
        ok = false;
    }
    return ok;
}

namespace {

// A "\\?\" path as a user writes it: "C:\x" for "\\?\C:\x", "\\server\x"
// for "\\?\UNC\server\x".
const wchar_t *Shown(wchar_t *path) {
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        path[6] = L'\\';
        return path + 6;
    }
    return std::wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path;
}

// The failure f as the calls tell it: the C runtime's text, as on
// Linux, where there is an errno value; else the system's message, without
// its line end.
void Describe(Failure f, HostFailure *out) {
    out->kind = f.errnum == kNotRegular ? kNotRegularFailure : kSystemFailure;
    out->text[0] = '\0';
    if (f.errnum == kNotRegular) return;
    if (f.errnum != 0) {
        std::snprintf(out->text, sizeof out->text, "%s", std::strerror(f.errnum));
        return;
    }
    wchar_t text[512];
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, f.code, 0, text,
                               sizeof text / sizeof text[0], nullptr);
    while (len > 0 && (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' ' ||
                       text[len - 1] == L'.')) {
        --len;
    }
    text[len] = L'\0';
    if (len == 0 || !Narrow(text, out->text, sizeof out->text)) {
        std::snprintf(out->text, sizeof out->text, "Windows error %lu", static_cast<unsigned long>(f.code));
    }
}

}  // namespace

bool HostDirectoryReached(const char *dir, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(dir, host, f)) return false;
    DWORD a = GetFileAttributesW(host);
    if (a == INVALID_FILE_ATTRIBUTES) {
        KeepLast(f);
        return false;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
    KeepErrno(f, ENOTDIR);
    return false;
}

bool HostShownPath(const char *path, char *out, std::size_t n) {
    wchar_t host[kHostPathMax];
    return HostPath(path, host, nullptr) && Narrow(Shown(host), out, n);
}

const char *DefaultDriveC() { return "C:\\"; }

bool DriveRootPath(const char *host_dir, char *out, std::size_t n, HostFailure *f) {
    wchar_t given[kHostPathMax], full[kHostPathMax];
    if (!Widen(host_dir, static_cast<int>(std::strlen(host_dir)), given, kHostPathMax) || !Absolute(given, full) ||
        !Narrow(Shown(full), out, n)) {
        Keep(f, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

void PathRefused(int why, HostFailure *f) {
    Keep(f, why == kNoSuchDrive ? ERROR_INVALID_DRIVE : ERROR_FILENAME_EXCED_RANGE);
}

void WriteStandardError(const char *text, std::size_t n) {
    if (n > 0) std::fwrite(text, 1, n, stderr);
}

bool OutputIsTerminal() { return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR; }

bool NamesCaseSensitive() { return false; }

const char *TextLineEnd() { return "\r\n"; }

char PathSeparator() { return '\\'; }

// Files on Windows are given to users by their access lists, not by an
// owner whose change mends them: nothing to tell.
bool OwnedByOther(const char *, char *, char *, std::size_t) { return false; }

// What peltrake-feed needs besides: host paths as the user gives them.

namespace {

// The absolute "\\?\" form of a host path as the user gives it; false,
// *f saying why, when it does not fit or is not UTF-8.
bool HostWide(const char *host_path, wchar_t *out, HostFailure *f) {
    wchar_t given[kHostPathMax];
    if (!Widen(host_path, static_cast<int>(std::strlen(host_path)), given, kHostPathMax)) {
        Keep(f, ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    if (Absolute(given, out)) return true;
    Keep(f, ERROR_FILENAME_EXCED_RANGE);
    return false;
}

HANDLE OpenAny(const wchar_t *host) {
    // Backup semantics so that a directory opens too.
    return CreateFileW(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool HostFullPath(const char *host_path, char *out, std::size_t n, HostFailure *f) {
    wchar_t host[kHostPathMax], full[kHostPathMax];
    if (!HostWide(host_path, host, f)) return false;
    HANDLE h = OpenAny(host);
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return false;
    }
    // With links resolved, as realpath gives it on Linux.
    DWORD len = GetFinalPathNameByHandleW(h, full, kHostPathMax, FILE_NAME_NORMALIZED);
    if (len == 0) KeepLast(f);
    CloseHandle(h);
    if (len == 0) return false;
    if (len >= kHostPathMax || !Narrow(Shown(full), out, n)) {
        Keep(f, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

const char *OnDriveC(const char *arg) {
    if ((arg[0] != 'c' && arg[0] != 'C') || arg[1] != ':') return arg;
    arg += 2;
    while (*arg == '\\' || *arg == '/') ++arg;
    return arg;
}

bool IsAbsoluteHostPath(const char *host_path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool lettered = ((host_path[0] >= 'A' && host_path[0] <= 'Z') || (host_path[0] >= 'a' && host_path[0] <= 'z')) &&
                    host_path[1] == ':' && separator(host_path[2]);
    return lettered || (separator(host_path[0]) && separator(host_path[1]));
}

long ReadAt(int handle, long long offset, void *buf, std::size_t n, HostFailure *f) {
    HANDLE h = FileOf(handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), got = 0;
    if (::ReadFile(h, buf, want, &got, &at)) return static_cast<long>(got);
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    Keep(f, err);
    return -1;
}

int HostLinkFile(const char *from_path, const char *path, HostFailure *f) {
    wchar_t from[kHostPathMax], to[kHostPathMax], target[kHostPathMax];
    if (!HostPath(from_path, from, f) || !HostPath(path, to, f)) return kLinkFailed;
    // The new name is for the file a link leads to, not for the link.
    HANDLE h = OpenForReading(from);
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return kLinkFailed;
    }
    DWORD len = GetFinalPathNameByHandleW(h, target, kHostPathMax, FILE_NAME_NORMALIZED);
    if (len == 0) KeepLast(f);
    CloseHandle(h);
    if (len == 0 || len >= kHostPathMax) return kLinkFailed;
    if (CreateHardLinkW(to, target, nullptr)) return kLinked;
    DWORD err = GetLastError();
    if (err == ERROR_NOT_SAME_DEVICE || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
        err == ERROR_TOO_MANY_LINKS) {
        return kCannotLink;
    }
    Keep(f, err);
    return kLinkFailed;
}

bool FlushFile(int handle, HostFailure *f) {
    HANDLE h = FileOf(handle);
    if (h == INVALID_HANDLE_VALUE) {
        KeepErrno(f, EBADF);
        return false;
    }
    if (FlushFileBuffers(h)) return true;
    KeepLast(f);
    return false;
}

namespace {

// The file host opened for appending (disposition: OPEN_EXISTING, or
// OPEN_ALWAYS to make it); a handle, or -1.
int Appending(const wchar_t *host, DWORD disposition, HostFailure *f) {
    HANDLE h = CreateFileW(host, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return -1;
    }
    return AddFile(h, f);
}

}  // namespace

int HostOpenAppend(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, f)) return -1;
    return Appending(host, OPEN_EXISTING, f);
}

// The directory's own flush is all Windows has for its names.
bool HostSyncNames(const char *dir, HostFailure *f) { return HostSyncDirectory(dir, false, f); }

namespace {

bool Gone(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

int KindOf(const wchar_t *host, HostFailure *f) {
    DWORD a = GetFileAttributesW(host);
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (Gone(err)) return kAbsent;
        Keep(f, err);
        return kKindUnknown;
    }
    // A link is something else, as lstat sees it.
    if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return kIsOther;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? kIsDirectory : kIsFile;
}

}  // namespace

bool HostRemoveFile(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, f)) return false;
    if (DeleteFileW(host) || Gone(GetLastError())) return true;
    KeepLast(f);
    return false;
}

int HostPathKind(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    return HostPath(path, host, f) ? KindOf(host, f) : kKindUnknown;
}

bool HostMakeDirectory(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, f)) return false;
    if (CreateDirectoryW(host, nullptr)) return true;
    KeepLast(f);
    return false;
}

bool HostRemoveDirectory(const char *path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostPath(path, host, f)) return false;
    if (RemoveDirectoryW(host) || Gone(GetLastError())) return true;
    KeepLast(f);
    return false;
}

bool HostRenameFile(const char *from, const char *to, HostFailure *f) {
    wchar_t a[kHostPathMax], b[kHostPathMax];
    if (!HostPath(from, a, f) || !HostPath(to, b, f)) return false;
    const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(a, b, how)) return true;
    DWORD err = GetLastError();
    // Windows renames nothing over a directory: an empty one there goes
    // first.
    if (KindOf(b, nullptr) == kIsDirectory && RemoveDirectoryW(b) && MoveFileExW(a, b, how)) return true;
    Keep(f, err);
    return false;
}

bool IsHostDirectory(const char *host_dir, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostWide(host_dir, host, f)) return false;
    DWORD a = GetFileAttributesW(host);
    if (a == INVALID_FILE_ATTRIBUTES) {
        KeepLast(f);
        return false;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return true;
    Keep(f, ERROR_DIRECTORY);
    return false;
}

int OpenHostAppend(const char *host_path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostWide(host_path, host, f)) return -1;
    return Appending(host, OPEN_ALWAYS, f);
}

namespace {

volatile LONG stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

// Ctrl-C, Ctrl-Break and the console closing: Windows' stop signals.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    InterlockedExchange(&stop_requested, 1);
    return TRUE;
}

}  // namespace

void CatchStopSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
}

bool StopRequested() { return stop_requested != 0; }

int OpenHostRead(const char *host_path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostWide(host_path, host, f)) return -1;
    HANDLE h = CreateFileW(host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KeepLast(f);
        return -1;
    }
    if (IsDirectory(h)) {
        CloseHandle(h);
        KeepErrno(f, EISDIR);
        return -1;
    }
    return AddFile(h, f);
}

int KindOfHostPath(const char *host_path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostWide(host_path, host, f)) return kKindUnknown;
    DWORD a = GetFileAttributesW(host);
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (Gone(err)) return kAbsent;
        Keep(f, err);
        return kKindUnknown;
    }
    // A link or junction counts as what it leads to.
    if (a & FILE_ATTRIBUTE_DEVICE) return kIsOther;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? kIsDirectory : kIsFile;
}

bool MakeHostDirectory(const char *host_path, HostFailure *f) {
    wchar_t host[kHostPathMax];
    if (!HostWide(host_path, host, f)) return false;
    if (CreateDirectoryW(host, nullptr)) return true;
    KeepLast(f);
    return false;
}

bool OwnProgram(char *out, std::size_t n, HostFailure *f) {
    wchar_t own[kHostPathMax];
    DWORD len = GetModuleFileNameW(nullptr, own, kHostPathMax);
    if (len == 0) {
        KeepLast(f);
        return false;
    }
    if (len >= kHostPathMax || !Narrow(own, out, n)) {
        Keep(f, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

namespace {

// The command line CreateProcessW is given, which it may write into: each
// argument quoted as the C runtime's reading of a command line takes it
// back (backslashes doubled only before a quote).
const std::size_t kCommandLineMax = 32768;
struct CommandText {
    wchar_t line[kCommandLineMax];
};

// Appends unit c at *at; false when the line is full.
bool Put(CommandText *command, wchar_t c, std::size_t *at) {
    if (*at + 1 >= kCommandLineMax) return false;
    command->line[(*at)++] = c;
    return true;
}

bool PutQuoted(CommandText *command, const wchar_t *arg, std::size_t *at) {
    bool plain = arg[0] != L'\0' && std::wcspbrk(arg, L" \t\n\v\"") == nullptr;
    if (plain) {
        for (; *arg != L'\0'; ++arg) {
            if (!Put(command, *arg, at)) return false;
        }
        return true;
    }
    if (!Put(command, L'"', at)) return false;
    for (;; ++arg) {
        std::size_t slashes = 0;
        while (*arg == L'\\') ++slashes, ++arg;
        std::size_t times = *arg == L'\0' ? slashes * 2 : *arg == L'"' ? slashes * 2 + 1 : slashes;
        for (std::size_t k = 0; k < times; ++k) {
            if (!Put(command, L'\\', at)) return false;
        }
        if (*arg == L'\0') break;
        if (!Put(command, *arg, at)) return false;
    }
    return Put(command, L'"', at);
}

// Writes the command line of args; false, *f saying why, when an argument
// is not UTF-8 or the line is too long.
bool CommandLine(const char *const *args, CommandText *command, HostFailure *f) {
    std::size_t at = 0;
    for (int k = 0; args[k] != nullptr; ++k) {
        wchar_t wide[kHostPathMax];
        if (!Widen(args[k], static_cast<int>(std::strlen(args[k])), wide, kHostPathMax)) {
            Keep(f, ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        if ((k > 0 && !Put(command, L' ', &at)) || !PutQuoted(command, wide, &at)) {
            Keep(f, ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
    }
    command->line[at] = L'\0';
    return true;
}

// A new file for a child's output in the user's temporary directory,
// removed when its last handle closes (the child's copy among them). Named
// by the process and its count of such files, which is the process's own.
HANDLE OutputFile(HostFailure *f) {
    static unsigned serial = 0;
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 64];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) {
        KeepLast(f);
        return INVALID_HANDLE_VALUE;
    }
    std::swprintf(path, MAX_PATH + 64, L"%lspeltrake-feed-%lu-%u.out", dir, GetCurrentProcessId(), ++serial);
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) KeepLast(f);
    return h;
}

// An inheritable copy of h, for the child alone: made just before it starts
// and closed just after, so that no other child inherits it.
HANDLE Inheritable(HANDLE h, HostFailure *f) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        KeepLast(f);
        return INVALID_HANDLE_VALUE;
    }
    return copy;
}

bool Spawn(const char *host_program, CommandText *command, HANDLE out, HANDLE err, PROCESS_INFORMATION *pi,
           HostFailure *f) {
    wchar_t program[kHostPathMax];
    if (!HostWide(host_program, program, f)) return false;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE child_in = in != nullptr && in != INVALID_HANDLE_VALUE ? Inheritable(in, f) : INVALID_HANDLE_VALUE;
    HANDLE child_out = Inheritable(out, f), child_err = Inheritable(err, f);
    bool ok = child_out != INVALID_HANDLE_VALUE && child_err != INVALID_HANDLE_VALUE;
    if (ok) {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = child_in;
        si.hStdOutput = child_out;
        si.hStdError = child_err;
        ok = CreateProcessW(program, command->line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, pi) != 0;
        if (!ok) KeepLast(f);
    }
    for (HANDLE h : {child_in, child_out, child_err}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return ok;
}

}  // namespace

bool StartChild(const char *host_program, const char *const *args, ChildRun *child, HostFailure *f) {
    child->process = child->out = child->err = -1;
    CommandText command;
    if (!CommandLine(args, &command, f)) return false;
    HANDLE out = OutputFile(f);
    HANDLE err = out != INVALID_HANDLE_VALUE ? OutputFile(f) : INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi = {};
    if (err != INVALID_HANDLE_VALUE && Spawn(host_program, &command, out, err, &pi, f)) {
        CloseHandle(pi.hThread);
        child->process = AddFile(pi.hProcess, f);
        child->out = AddFile(out, f);
        child->err = AddFile(err, f);
        if (child->process >= 0 && child->out >= 0 && child->err >= 0) return true;
        // Out of handles: the child runs on unwatched; its files go.
        for (int h : {child->process, child->out, child->err}) {
            if (h >= 0) DropFile(h, nullptr);
        }
        child->process = child->out = child->err = -1;
        KeepErrno(f, EMFILE);
        return false;
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return false;
}

int WaitChild(const ChildRun *children, int n, int *status, HostFailure *f) {
    HANDLE processes[MAXIMUM_WAIT_OBJECTS];
    if (n <= 0 || n > MAXIMUM_WAIT_OBJECTS) {
        KeepErrno(f, EINVAL);
        return -1;
    }
    for (int k = 0; k < n; ++k) processes[k] = FileOf(children[k].process);
    DWORD got = WaitForMultipleObjects(static_cast<DWORD>(n), processes, FALSE, INFINITE);
    if (got >= WAIT_OBJECT_0 + static_cast<DWORD>(n)) {
        KeepLast(f);
        return -1;
    }
    int k = static_cast<int>(got - WAIT_OBJECT_0);
    DWORD code = 1;
    if (!GetExitCodeProcess(processes[k], &code)) KeepLast(f);
    *status = static_cast<int>(code);
    DropFile(children[k].process, nullptr);
    return k;
}
