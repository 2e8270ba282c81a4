/*
 * Turns the failure kept by the platform layer into one line of text. Both ReasonLine forms take
 * the failure first and then settle how to name the place, and Compose joins the parts;
 * PrintReason sends the result to standard error.
 */
#include "host/reason.h"

#include <cstdio>

#include "platform/platform.h"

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
    // snprintf returns the full line's length even when it cut it: 25 characters into n = 10 leave
    // 9 in out, so n - 1 is returned.
    return static_cast<std::size_t>(len) < n ? static_cast<std::size_t>(len) : n - 1;
}

}  // namespace

std::size_t ReasonLine(const char *program, const char *path, char *out, std::size_t n) {
    HostFailure f;
    // n is tested first, so a call without room leaves the failure untaken, and Compose's n - 1
    // cannot wrap.
    if (n == 0 || !TakeFailure(path == nullptr, &f)) return 0;
    char where[kHostPathText];
    char drive[16] = "", letter = 'C';
    if (path == nullptr) {
        std::snprintf(where, sizeof where, "standard output");
    } else if (!DriveReached(path, &f, &letter, where, sizeof where)) {
        // The drive is what is missing, whatever path the call was given.
        std::snprintf(drive, sizeof drive, " (drive %c)", letter);
    } else if (!ShownPath(path, where, sizeof where)) {
        // Without a host form to show, the path is told as the caller gave it.
        std::snprintf(where, sizeof where, "%s", path);
    }
    return Compose(out, n, program, where, drive, f);
}

std::size_t ReasonLine(const char *program, HostName host_path, char *out, std::size_t n) {
    HostFailure f;
    if (n == 0 || !TakeFailure(false, &f)) return 0;
    return Compose(out, n, program, host_path.path, "", f);
}

void PrintReason(const char *program, const char *path) {
    char line[kHostPathText + 2048];
    std::size_t n = ReasonLine(program, path, line, sizeof line);
    // When there is nothing to tell, n is 0 and line was never filled, so the count must bound the
    // write.
    WriteStandardError(line, n);
}
