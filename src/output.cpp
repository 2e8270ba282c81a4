#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

const char *program = "peltrake";
std::string *capture = nullptr, *capture_reasons = nullptr;

// Set by the first write that fails; standard output is not used again.
bool failed = false;

void Failed() {
    failed = true;
    PrintReason(program, nullptr);
}

}  // namespace

void SetProgramName(const char *name) { program = name; }

void CaptureOutput(std::string *into, std::string *reasons) {
    capture = into;
    capture_reasons = reasons;
}

void PrintText(const char *text, std::size_t n) {
    if (capture != nullptr) {
        capture->append(text, n);
    } else if (!failed && !WriteStandardOutput(text, n)) {
        Failed();
    }
}

void Print(const char *format, ...) {
    char text[kPrintMax];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
        PrintText(text, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // Only a line that names an argument of any length gets here: the
        // line is printed whole, as it stands.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), format, again);
        PrintText(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
}

void FlushOutput() {
    if (capture == nullptr && !failed && !FlushStandardOutput()) Failed();
}

void Explain(const char *path) {
    // The line first, so that both read in order where they reach one file.
    FlushOutput();
    if (capture_reasons == nullptr) {
        PrintReason(program, path);
        return;
    }
    char line[kPrintMax];
    capture_reasons->append(line, ReasonLine(program, path, line, sizeof line));
}

bool EndOutput() {
    if (!failed && !CloseStandardOutput()) Failed();
    return !failed;
}
