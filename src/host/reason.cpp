/*
 * Composes the standard error line for a failed host call. PrintReason uses the ReasonLine for DOS
 * paths, which first asks whether the path's drive can be reached and then for the host path to
 * show. Both forms of ReasonLine end in Compose, and a failure of kind kNoFailure yields no line.
 */
#include "host/reason.h"

#include <cstdio>

#include "host/drivemap.h"

namespace {

// The words of a failure: the system's, or the program's own for a refusal
// of OpenRead or FindFirst.
const char *Words(const HostFailure &f) {
    if (f.kind == kNotRegularFailure) return "Not a regular file";
    if (f.kind == kForeignLinkFailure) return "Symbolic link to a file of another owner than its directory's";
    return f.text;
}

std::size_t Compose(char *out, std::size_t n, const char *program, const char *where, const char *drive,
                    const HostFailure &f) {
    int len = std::snprintf(out, n, "%s: %s%s: %s\n", program, where, drive, Words(f));
    if (len < 0) return 0;
    // snprintf returns the uncut length: a line of 30 characters with n 10 keeps 9, loses its line
    // feed and returns 9.
    return static_cast<std::size_t>(len) < n ? static_cast<std::size_t>(len) : n - 1;
}

}  // namespace

HostFailure NoFailure() {
    HostFailure f = {};
    f.kind = kNoFailure;
    f.text[0] = '\0';
    return f;
}

std::size_t ReasonLine(const char *program, const char *path, const HostFailure &failure, char *out, std::size_t n) {
    if (n == 0 || failure.kind == kNoFailure) return 0;
    // A copy, because DriveReached replaces it with the drive's own failure when the root cannot
    // be reached.
    HostFailure f = failure;
    char where[kHostPathText];
    char drive[16] = "", letter = 'C';
    if (path == nullptr) {
        std::snprintf(where, sizeof where, "standard output");
    } else if (!DriveReached(path, &f, &letter, where, sizeof where)) {
        // The drive is what is missing, whatever path the call was given.
        std::snprintf(drive, sizeof drive, " (drive %c)", letter);
    } else if (!ShownPath(path, where, sizeof where)) {
        // With no host path to show, the DOS path is told as given.
        std::snprintf(where, sizeof where, "%s", path);
    }
    return Compose(out, n, program, where, drive, f);
}

std::size_t ReasonLine(const char *program, HostName host_path, const HostFailure &f, char *out, std::size_t n) {
    if (n == 0 || f.kind == kNoFailure) return 0;
    return Compose(out, n, program, host_path.path, "", f);
}

void PrintReason(const char *program, const char *path, const HostFailure &f) {
    char line[kHostPathText + 2048];
    std::size_t n = ReasonLine(program, path, f, line, sizeof line);
    WriteStandardError(line, n);
}
