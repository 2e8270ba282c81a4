// The host services on Linux, and on Linux only: unnamed working files
// (O_TMPFILE) named by linkat through /proc/self/fd, renameat2 without
// replace, and syncfs are Linux's own. Paths go to the system as they are
// given.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A failure as the calls tell it: an errno value, or one of the program's
// own refusals.
const int kNotRegular = -1, kForeignLink = -2;

void Describe(int error, HostFailure *f) {
    f->kind = error == kNotRegular ? kNotRegularFailure : error == kForeignLink ? kForeignLinkFailure : kSystemFailure;
    std::snprintf(f->text, sizeof f->text, "%s", f->kind == kSystemFailure ? std::strerror(error) : "");
}

// Tells the caller why its call failed, where it asked.
void Keep(HostFailure *f, int error) {
    if (f != nullptr) Describe(error, f);
}

const std::size_t kHostPathMax = 4096;

// The path of the working file of dir named name, or for the named working
// file of handle fd (fd >= 0) its own name, into out; false when it does
// not fit.
bool WorkingPath(const char *dir, const WorkingNames &w, int fd, char *out, HostFailure *f) {
    std::size_t n = std::strlen(dir);
    const char *sep = n > 0 && dir[n - 1] == '/' ? "" : "/";
    int made = fd < 0 ? std::snprintf(out, kHostPathMax, "%s%s%s", dir, sep, w.staging)
                      : std::snprintf(out, kHostPathMax, "%s%s%s%d%s", dir, sep, w.own_head, fd, w.own_tail);
    if (n > 0 && made >= 0 && static_cast<std::size_t>(made) < kHostPathMax) return true;
    Keep(f, ENAMETOOLONG);
    return false;
}

// The search state lives in ff_reserved, as DOS keeps its own there: the
// open directory, whether data is wanted, and then the directory's owner.
struct Search {
    DIR *dir;
    uid_t owner;
    bool data;
};
static_assert(sizeof(Search) <= sizeof(ffblk::ff_reserved), "search state fits");

bool IsRegular(DIR *dir, const dirent *e) {
    if (e->d_type == DT_REG) return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// With data: a regular file's size and data time, a link counting as what
// it points to where that is a file of the directory's owner (see
// OpenChecked); false for any other entry.
bool TakeData(const Search &s, const dirent *e, ffblk *blk) {
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    bool link = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
        if (fstatat(dirfd(s.dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        link = S_ISLNK(st.st_mode);
    }
    if (fstatat(dirfd(s.dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    if (link && st.st_uid != s.owner) return false;
    blk->ff_fsize = static_cast<long long>(st.st_size);
    blk->ff_mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

int NextEntry(ffblk *blk, HostFailure *f) {
    Search s;
    std::memcpy(&s, blk->ff_reserved, sizeof s);
    if (s.dir == nullptr) return kNoMore;
    errno = 0;
    const dirent *e = readdir(s.dir);
    if (e == nullptr) {
        int result = errno == 0 ? kNoMore : kSearchFailed;
        if (result == kSearchFailed) Keep(f, errno);
        closedir(s.dir);
        s.dir = nullptr;
        std::memcpy(blk->ff_reserved, &s, sizeof s);
        return result;
    }
    std::size_t n = std::strlen(e->d_name);
    if (n >= sizeof blk->ff_name) n = sizeof blk->ff_name - 1;
    std::memcpy(blk->ff_name, e->d_name, n);
    blk->ff_name[n] = '\0';
    bool regular = s.data ? TakeData(s, e, blk) : IsRegular(s.dir, e);
    blk->ff_attrib = regular ? kOrdinaryFile : kOtherEntry;
    return kFound;
}

}  // namespace

int HostFindFirst(const char *dir, ffblk *blk, int want, HostFailure *f) {
    Search s;
    std::memcpy(&s, blk->ff_reserved, sizeof s);
    if (s.dir != nullptr) closedir(s.dir);
    s.data = want == kListData;
    s.owner = 0;
    s.dir = opendir(dir);
    struct stat st;
    if (s.dir != nullptr && s.data && fstat(dirfd(s.dir), &st) != 0) {
        closedir(s.dir);
        s.dir = nullptr;
    }
    if (s.dir == nullptr) Keep(f, errno);
    if (s.dir != nullptr && s.data) s.owner = st.st_uid;
    std::memcpy(blk->ff_reserved, &s, sizeof s);
    if (s.dir == nullptr) return kSearchFailed;
    return NextEntry(blk, f);
}

int FindNext(ffblk *blk, HostFailure *f) { return NextEntry(blk, f); }

namespace {

// The descriptor the area's lock is held on; -1 when none is.
int lock_fd = -1;

}  // namespace

int HostLockDirectory(const char *dir, HostFailure *f) {
    const char *host = dir;
    // The descriptor stays open, and the lock held, until the process ends.
    int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Keep(f, errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (lock_fd < 0) lock_fd = fd;
        return 0;
    }
    Keep(f, errno);
    int held = errno == EWOULDBLOCK;
    close(fd);
    return held ? 1 : -1;
}

namespace {

// Whether the directory that holds the entry host is owned by uid.
bool DirectoryOwnedBy(const char *host, uid_t uid) {
    char dir[kHostPathMax];
    const char *slash = std::strrchr(host, '/');
    std::size_t n = slash == nullptr ? 0 : static_cast<std::size_t>(slash - host);
    if (slash == nullptr) {
        std::memcpy(dir, ".", 2);
    } else if (n == 0) {
        std::memcpy(dir, "/", 2);
    } else {
        std::memcpy(dir, host, n);
        dir[n] = '\0';
    }
    struct stat st;
    return stat(dir, &st) == 0 && st.st_uid == uid;
}

// Opens host for reading, without blocking (so that a FIFO named like an
// article cannot stall the run), into *st. A symbolic link is followed only
// to a file owned by the owner of the directory that holds the link:
// whoever may write a news directory could otherwise plant a link to any
// file the program's user can read (root's /etc/shadow) and have it copied
// into a message. The file checked is the one opened, so swapping the link
// meanwhile gains nothing. -1, *f saying why.
int OpenChecked(const char *host, struct stat *st, HostFailure *f) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(host, flags | O_NOFOLLOW);
    bool link = fd < 0 && errno == ELOOP;
    if (link) fd = open(host, flags);
    if (fd < 0) {
        Keep(f, errno);
        return -1;
    }
    int error = fstat(fd, st) != 0 ? errno : link && !DirectoryOwnedBy(host, st->st_uid) ? kForeignLink : 0;
    if (error != 0) {
        Keep(f, error);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int HostOpenRead(const char *path, long long *size, HostFailure *f) {
    const char *host = path;
    struct stat st;
    int fd = OpenChecked(host, &st, f);
    if (fd < 0) return -1;
    int error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : kNotRegular;
    if (error != 0) {
        Keep(f, error);
        close(fd);
        return -1;
    }
    *size = st.st_size;
    return fd;
}

long ReadFile(int handle, void *buf, std::size_t n, HostFailure *f) {
    for (;;) {
        ssize_t got = read(handle, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) {
            Keep(f, errno);
            return -1;
        }
    }
}

namespace {

// The working file: unnamed (O_TMPFILE) where the file system allows, so
// that a killed run leaves nothing behind; otherwise the hidden name, open
// or (after ReadyTemps) closed. Its TempFile mode says which.
enum { kUnnamed = 0, kNamed = 1, kNamedClosed = 2 };

// Whether the test hook asks for named working files only.
bool NamedOnly() {
    const char *hook = std::getenv("PELTRAKE_TEST_NAMED_WORKING_FILES");
    return hook != nullptr && std::strcmp(hook, "1") == 0;
}

// Creates the staging name afresh and exclusively, then moves it to the
// own name of its handle; -1 with errno set.
int CreateNamed(const char *dir, const WorkingNames &w, const char *host) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(host, flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a run that was killed; the directory lock says no
        // other run is using it.
        if (unlink(host) == 0) fd = open(host, flags, 0666);
    }
    if (fd < 0) return -1;
    // Whatever a killed run left at the handle's name is replaced, never
    // written through.
    char own[kHostPathMax];
    if (!WorkingPath(dir, w, fd, own, nullptr) || rename(host, own) != 0) {
        int error = errno;
        unlink(host);
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives the unnamed file fd the name host; false with errno set.
bool LinkUnnamed(int fd, const char *host) {
    // AT_EMPTY_PATH needs a privilege that the /proc form does not; whether
    // the process has it is the process's own, so it is learnt once.
    static bool empty_path = true;
    if (empty_path) {
        if (linkat(fd, "", AT_FDCWD, host, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        empty_path = false;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, host, AT_SYMLINK_FOLLOW) == 0;
}

// Whether a message may take the name host: when lstat finds nothing there
// (for whatever reason it fails; the link or rename that follows then meets
// the same obstacle and fails itself), or when a symbolic link holds it,
// whatever it points to. Such a link is replaced, never followed, and what
// it points to is left alone; a file of any other kind is never replaced.
bool Replaceable(const char *host) {
    struct stat st;
    return lstat(host, &st) != 0 || S_ISLNK(st.st_mode);
}

bool PublishUnnamed(int fd, const char *temp, const char *to, bool replace, HostFailure *f) {
    if (replace) {
        // Staged under the working name, so that the old file is replaced
        // whole by one rename.
        bool ok = LinkUnnamed(fd, temp) || (errno == EEXIST && unlink(temp) == 0 && LinkUnnamed(fd, temp));
        if (!ok) Keep(f, errno);
        if (close(fd) != 0 && ok) {
            Keep(f, errno);
            ok = false;
        }
        if (ok && rename(temp, to) == 0) return true;
        if (ok) Keep(f, errno);
        unlink(temp);
        return false;
    }
    bool ok = LinkUnnamed(fd, to);
    if (!ok && errno == EEXIST && Replaceable(to) && unlink(to) == 0) ok = LinkUnnamed(fd, to);
    if (!ok) Keep(f, errno);
    if (close(fd) != 0 && ok) {
        // Some file systems report a failed write only here.
        Keep(f, errno);
        unlink(to);
        ok = false;
    }
    return ok;
}

// Renames temp to to only where nothing holds to, in one step that fails
// on an existing name: renameat2 without replace, or where the file system
// has no such rename, a hard link and the working name's removal. False with
// errno set (EEXIST when a name is there).
bool RenameNoReplace(const char *temp, const char *to) {
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(temp, to) == 0) {
        unlink(temp);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // Neither (a file system in user space may offer only the plain
    // rename): no step is left that fails on an existing name, so the name
    // is looked at first, and a file made there in between is replaced.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(temp, to) == 0;
}

// Gives the closed working file temp the name to; false with the working
// file removed.
bool RenameNamed(const char *temp, const char *to, bool replace, HostFailure *f) {
    bool ok;
    if (replace) {
        ok = rename(temp, to) == 0;
    } else {
        ok = RenameNoReplace(temp, to);
        // A symbolic link there goes first (or the name went meanwhile);
        // should a file take its place, the second rename fails on it.
        struct stat st;
        if (!ok && errno == EEXIST) {
            int looked = lstat(to, &st) == 0 ? 0 : errno;
            if (looked == 0 && S_ISLNK(st.st_mode)) {
                ok = unlink(to) == 0 && RenameNoReplace(temp, to);
            } else if (looked == ENOENT) {
                ok = RenameNoReplace(temp, to);
            } else {
                errno = EEXIST;
            }
        }
    }
    if (!ok) Keep(f, errno);
    if (!ok) unlink(temp);
    return ok;
}

bool PublishNamed(int fd, const char *temp, const char *to, bool replace, HostFailure *f) {
    if (replace) {
        // Closed first, so that a failed close leaves the old file whole;
        // on FAT the old entry keeps the old file's clusters and size until
        // the new file's inode is written back.
        if (close(fd) == 0) return RenameNamed(temp, to, true, f);
        Keep(f, errno);
        unlink(temp);
        return false;
    }
    // A new name is given while the file is open: on FAT mounted with
    // "flush" the close then writes this file's entry, size and all, before
    // it writes the disk out; closed first, the disk would be written out
    // with the name of the file published before it still empty.
    if (!RenameNamed(temp, to, false, f)) {
        close(fd);
        return false;
    }
    if (close(fd) == 0) return true;
    Keep(f, errno);
    unlink(to);
    return false;
}

// Named working files are renamed, and FAT's rename gives the new entry no
// clusters and no size until the file's inode is written back; should the
// directory block reach the disk first, the message is empty. So a batch of
// them is closed whole after its flush (on FAT with "flush" each close
// writes the disk out), then renamed, and its names are flushed every
// kNamesPerFlush renames (well inside the 30 s after which the kernel's
// flusher writes a dirty directory out) and after the last.
// The batch is counted in the caller's TempBatch.
const int kNamesPerFlush = 256;

// One pass for the whole file system of dir, without a flush per file;
// where working files are named (named_made), the file system may have no
// flush of the disk's cache in syncfs (FAT has none), and the directory's
// fsync after it empties that too.
bool SyncFileSystem(const char *dir, bool named_made, HostFailure *f) {
    const char *host = dir;
    int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Keep(f, errno);
        return false;
    }
    bool ok = syncfs(fd) == 0 && (!named_made || fsync(fd) == 0);
    if (!ok) Keep(f, errno);
    if (close(fd) != 0 && ok) {
        Keep(f, errno);
        ok = false;
    }
    return ok;
}

// Counts off one working file of the batch HostReadyTemps closed, named or
// not, and flushes the names when it is time. False when that flush fails.
bool CountOff(TempBatch *b, const char *dir, bool named, HostFailure *f) {
    --b->left;
    if (named) ++b->unflushed;
    if (b->unflushed == 0 || (b->left > 0 && b->unflushed < kNamesPerFlush)) return true;
    b->unflushed = 0;
    return SyncFileSystem(dir, true, f);
}

}  // namespace

namespace {

// A killed process's descriptors are closed in order, but the files behind
// them are let go of last to first, and letting go of a batch of unnamed
// working files takes about a millisecond each. The lock is moved to the
// highest descriptor the process may hold, above every working file, so
// that it is let go of first and the next run finds the area free at once.
// Where the move fails the lock stays where it was.
void LiftLock(int top) {
    if (lock_fd < 0 || lock_fd >= top) return;
    int moved = fcntl(lock_fd, F_DUPFD_CLOEXEC, top);
    if (moved < 0) return;
    close(lock_fd);
    lock_fd = moved;
}

}  // namespace

int RaiseHandleLimit(int n) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    const rlim_t want = static_cast<rlim_t>(n);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
        // The soft limit may go as far as the hard one without privilege.
        rlim_t cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max > want ? want : lim.rlim_max;
        struct rlimit raised = {cur, lim.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim.rlim_cur = cur;
    }
    int room = lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want ? static_cast<int>(lim.rlim_cur) : n;
    LiftLock(room - 1);
    return room;
}

bool HostCreateTemp(const char *dir, const WorkingNames &names, TempFile *temp, HostFailure *f) {
    temp->named = false;
    temp->batch = nullptr;
    if (!NamedOnly()) {
        temp->handle = open(dir, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        temp->mode = kUnnamed;
        if (temp->handle >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            Keep(f, errno);
            return false;
        }
    }
    char host[kHostPathMax];
    if (!WorkingPath(dir, names, -1, host, f)) return false;
    temp->handle = CreateNamed(dir, names, host);
    temp->mode = kNamed;
    temp->named = true;
    if (temp->handle < 0) Keep(f, errno);
    return temp->handle >= 0;
}

bool WriteFile(int handle, const void *buf, std::size_t n, HostFailure *f) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = write(handle, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            Keep(f, errno);
            return false;
        }
        if (put == 0) {
            Keep(f, EIO);
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool CloseFile(int handle, HostFailure *f) {
    if (close(handle) == 0) return true;
    Keep(f, errno);
    return false;
}

bool HostPublishTemp(TempFile temp, const char *dir, const WorkingNames &names, const char *path, bool replace,
                     HostFailure *f) {
    char staged[kHostPathMax];
    const char *to = path;
    if (!WorkingPath(dir, names, temp.mode == kUnnamed ? -1 : temp.handle, staged, f)) {
        HostDiscardTemp(temp, dir, names);
        return false;
    }
    if (temp.mode == kNamed) return PublishNamed(temp.handle, staged, to, replace, f);
    if (temp.mode == kUnnamed) return PublishUnnamed(temp.handle, staged, to, replace, f);
    bool ok = RenameNamed(staged, to, replace, f);
    if (CountOff(temp.batch, dir, ok, f) || !ok) return ok;
    // The names are not on disk: this one is taken back, as if it had failed.
    unlink(to);
    return false;
}

bool HostNameFree(const char *path, HostFailure *f) {
    if (Replaceable(path)) return true;
    Keep(f, EEXIST);
    return false;
}

void HostDiscardTemp(TempFile temp, const char *dir, const WorkingNames &names) {
    if (temp.mode != kNamedClosed) close(temp.handle);
    char host[kHostPathMax];
    if (temp.mode != kUnnamed && WorkingPath(dir, names, temp.handle, host, nullptr)) unlink(host);
    if (temp.mode == kNamedClosed) CountOff(temp.batch, dir, false, nullptr);
}

bool HostReadyTemps(const char *, TempFile *temp, int n, TempBatch *batch, HostFailure *f) {
    bool ok = true;
    for (int k = 0; k < n; ++k) {
        if (temp[k].mode != kNamed) continue;
        // The handle is gone after close, whatever it returns.
        temp[k].mode = kNamedClosed;
        temp[k].batch = batch;
        ++batch->left;
        if (close(temp[k].handle) != 0 && ok) {
            Keep(f, errno);
            ok = false;
        }
    }
    return ok;
}

// The data of every working file open in dir, in one pass: a flush per
// file costs ten times the run on ext4.
bool HostSyncTemps(const char *dir, bool named, HostFailure *f) { return SyncFileSystem(dir, named, f); }

// The names given and the data of every message of the run.
bool HostSyncDirectory(const char *dir, bool named, HostFailure *f) { return SyncFileSystem(dir, named, f); }

void SetTimeZone() {
    // With TZ unset the C library looks at the zone file on every tzset, so
    // the zone is read again only when TZ has changed since the last call;
    // the zone read is the C library's, held for the whole process.
    static bool read = false;
    static char last[256];
    const char *tz = std::getenv("TZ");
    if (tz == nullptr) tz = "";
    bool same = std::strcmp(tz, last) == 0;
    if (read && same) return;
    tzset();
    read = std::strlen(tz) < sizeof last;
    if (read) std::memcpy(last, tz, std::strlen(tz) + 1);
}

long long ClockSeconds() { return static_cast<long long>(std::time(nullptr)); }

long long ClockNanoseconds() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void Pause(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool LocalCalendar(long long seconds, std::tm *tm, int *utc_offset, HostFailure *) {
    std::time_t now = static_cast<std::time_t>(seconds);
    if (localtime_r(&now, tm) == nullptr) return false;
    *utc_offset = static_cast<int>(tm->tm_gmtoff / 60);
    return true;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

bool WriteStandardOutput(const char *text, std::size_t n, HostFailure *f) {
    if (std::fwrite(text, 1, n, stdout) == n) return true;
    Keep(f, errno);
    return false;
}

bool FlushStandardOutput(HostFailure *f) {
    if (std::fflush(stdout) == 0) return true;
    Keep(f, errno);
    return false;
}

bool CloseStandardOutput(HostFailure *f) {
    bool ok = FlushStandardOutput(f);
    if (std::fclose(stdout) != 0 && ok) {
        Keep(f, errno);
        ok = false;
    }
    return ok;
}

bool HostDirectoryReached(const char *dir, HostFailure *f) {
    struct stat st;
    int error = stat(dir, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error == 0) return true;
    Keep(f, error);
    return false;
}

bool HostShownPath(const char *path, char *out, std::size_t n) {
    std::size_t len = std::strlen(path);
    if (len >= kHostPathMax || len >= n) return false;
    std::memcpy(out, path, len + 1);
    return true;
}

const char *DefaultDriveC() { return "/"; }

bool DriveRootPath(const char *host_dir, char *out, std::size_t n, HostFailure *f) {
    std::size_t len = std::strlen(host_dir);
    if (len >= kHostPathMax || len >= n) {
        Keep(f, ENAMETOOLONG);
        return false;
    }
    std::memcpy(out, host_dir, len + 1);
    return true;
}

void PathRefused(int why, HostFailure *f) { Keep(f, why == kNoSuchDrive ? ENOENT : ENAMETOOLONG); }

void WriteStandardError(const char *text, std::size_t n) {
    if (n > 0) std::fwrite(text, 1, n, stderr);
}

bool HostFullPath(const char *host_path, char *out, std::size_t n, HostFailure *f) {
    char full[PATH_MAX];
    if (realpath(host_path, full) == nullptr) {
        Keep(f, errno);
        return false;
    }
    std::size_t len = std::strlen(full);
    if (len >= n) {
        Keep(f, ENAMETOOLONG);
        return false;
    }
    std::memcpy(out, full, len + 1);
    return true;
}

bool IsAbsoluteHostPath(const char *host_path) { return host_path[0] == '/'; }

const char *OnDriveC(const char *arg) { return arg; }

long ReadAt(int handle, long long offset, void *buf, std::size_t n, HostFailure *f) {
    for (;;) {
        ssize_t got = pread(handle, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) {
            Keep(f, errno);
            return -1;
        }
    }
}

int HostLinkFile(const char *from, const char *path, HostFailure *f) {
    const char *host_from = from, *to = path;
    // The file linked is the one opened and checked as OpenRead checks it,
    // through its descriptor, not whatever the name leads to by then.
    struct stat st;
    int fd = OpenChecked(host_from, &st, f);
    if (fd < 0) return kLinkFailed;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int result = kLinked;
    if (linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) != 0) {
        // ENOENT: no /proc to link through; the caller copies instead.
        bool cannot = errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP || errno == ENOENT;
        if (!cannot) Keep(f, errno);
        result = cannot ? kCannotLink : kLinkFailed;
    }
    close(fd);
    return result;
}

bool FlushFile(int handle, HostFailure *f) {
    for (;;) {
        if (fsync(handle) == 0) return true;
        if (errno != EINTR) {
            Keep(f, errno);
            return false;
        }
    }
}

int HostOpenAppend(const char *path, HostFailure *f) {
    const char *host = path;
    int fd = open(host, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) Keep(f, errno);
    return fd;
}

bool HostSyncNames(const char *dir, HostFailure *f) {
    const char *host = dir;
    int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Keep(f, errno);
        return false;
    }
    bool ok = FlushFile(fd, f);
    close(fd);
    return ok;
}

bool HostRemoveFile(const char *path, HostFailure *f) {
    const char *host = path;
    if (unlink(host) == 0 || errno == ENOENT) return true;
    Keep(f, errno);
    return false;
}

namespace {

// The kind of what a stat or lstat (status rc) found in st.
int KindOf(int rc, const struct stat &st, HostFailure *f) {
    if (rc != 0) {
        if (errno == ENOENT) return kAbsent;
        Keep(f, errno);
        return kKindUnknown;
    }
    if (S_ISREG(st.st_mode)) return kIsFile;
    if (S_ISDIR(st.st_mode)) return kIsDirectory;
    return kIsOther;
}

}  // namespace

int HostPathKind(const char *path, HostFailure *f) {
    struct stat st;
    int rc = lstat(path, &st);
    return KindOf(rc, st, f);
}

bool HostMakeDirectory(const char *path, HostFailure *f) {
    const char *host = path;
    if (mkdir(host, 0777) == 0) return true;
    Keep(f, errno);
    return false;
}

bool HostRemoveDirectory(const char *path, HostFailure *f) {
    const char *host = path;
    if (rmdir(host) == 0 || errno == ENOENT) return true;
    Keep(f, errno);
    return false;
}

bool HostRenameFile(const char *from, const char *to, HostFailure *f) {
    const char *a = from, *b = to;
    if (rename(a, b) == 0) return true;
    Keep(f, errno);
    return false;
}

bool IsHostDirectory(const char *host_dir, HostFailure *f) {
    DIR *d = opendir(host_dir);
    if (d == nullptr) {
        Keep(f, errno);
        return false;
    }
    closedir(d);
    return true;
}

int OpenHostAppend(const char *host_path, HostFailure *f) {
    int fd = open(host_path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) Keep(f, errno);
    return fd;
}

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void OnStop(int) { stop_requested = 1; }

}  // namespace

void CatchStopSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool StopRequested() { return stop_requested != 0; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool NamesCaseSensitive() { return true; }

const char *TextLineEnd() { return "\n"; }

char PathSeparator() { return '/'; }

namespace {

// The name of user uid, or its number, into out.
void UserName(uid_t uid, char *out, std::size_t n) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
        std::snprintf(out, n, "%s", found->pw_name);
    } else {
        std::snprintf(out, n, "%lu", static_cast<unsigned long>(uid));
    }
}

}  // namespace

bool OwnedByOther(const char *host_path, char *owner, char *me, std::size_t n) {
    struct stat st;
    if (stat(host_path, &st) != 0 || st.st_uid == geteuid()) return false;
    UserName(st.st_uid, owner, n);
    UserName(geteuid(), me, n);
    return true;
}

int OpenHostRead(const char *host_path, HostFailure *f) {
    int fd = open(host_path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Keep(f, errno);
        return -1;
    }
    // A directory opens for reading here, but is no file to read.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        Keep(f, EISDIR);
        return -1;
    }
    return fd;
}

int KindOfHostPath(const char *host_path, HostFailure *f) {
    struct stat st;
    int rc = stat(host_path, &st);
    return KindOf(rc, st, f);
}

bool MakeHostDirectory(const char *host_path, HostFailure *f) {
    if (mkdir(host_path, 0777) == 0) return true;
    Keep(f, errno);
    return false;
}

bool OwnProgram(char *out, std::size_t n, HostFailure *f) {
    ssize_t len = readlink("/proc/self/exe", out, n);
    if (len < 0) {
        Keep(f, errno);
        return false;
    }
    if (static_cast<std::size_t>(len) >= n) {
        Keep(f, ENAMETOOLONG);
        return false;
    }
    out[len] = '\0';
    return true;
}

namespace {

// An unnamed file in memory for a child's output: it needs no directory,
// and goes when its last descriptor closes.
int OutputFile(HostFailure *f) {
    int fd = memfd_create("peltrake-feed-child", MFD_CLOEXEC);
    if (fd < 0) Keep(f, errno);
    return fd;
}

}  // namespace

bool StartChild(const char *host_program, const char *const *args, ChildRun *child, HostFailure *f) {
    child->out = OutputFile(f);
    child->err = child->out >= 0 ? OutputFile(f) : -1;
    posix_spawn_file_actions_t actions;
    bool ready = child->err >= 0 && posix_spawn_file_actions_init(&actions) == 0;
    int error = 0;
    if (ready) {
        // dup2 onto 1 and 2 clears close-on-exec there; every other
        // descriptor of the parent (the other children's files among them)
        // is close-on-exec and stays behind.
        error = posix_spawn_file_actions_adddup2(&actions, child->out, STDOUT_FILENO);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, child->err, STDERR_FILENO);
        pid_t pid = -1;
        if (error == 0) {
            error = posix_spawn(&pid, host_program, &actions, nullptr, const_cast<char *const *>(args), environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        child->process = pid;
        if (error == 0) return true;
        Keep(f, error);
    }
    if (child->out >= 0) close(child->out);
    if (child->err >= 0) close(child->err);
    child->out = child->err = child->process = -1;
    return false;
}

int WaitChild(const ChildRun *children, int n, int *status, HostFailure *f) {
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            Keep(f, errno);
            return -1;
        }
        for (int k = 0; k < n; ++k) {
            if (children[k].process != pid) continue;
            *status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 1;
            return k;
        }
    }
}
