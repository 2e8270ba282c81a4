#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

const char kProgram[] = "peltrake";

// Set by the first write that fails; standard output is not used again.
bool failed = false;

void Failed() {
    failed = true;
    PrintReason(kProgram, nullptr);
}

}  // namespace

void PrintText(const char *text, std::size_t n) {
    if (!failed && !WriteStandardOutput(text, n)) Failed();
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
    if (!failed && !FlushStandardOutput()) Failed();
}

void Explain(const char *path) {
    // The line first, so that both read in order where they reach one file.
    FlushOutput();
    PrintReason(kProgram, path);
}

bool EndOutput() {
    if (!failed && !CloseStandardOutput()) Failed();
    return !failed;
}
