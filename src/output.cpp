#include "output.h"

#include <cstdarg>
#include <cstdio>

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
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t len = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
    PrintText(text, len);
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
