#include "lines/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/reason.h"
#include "platform/platform.h"

namespace {

const char *program = "peltrake";
std::string *capture = nullptr, *capture_reasons = nullptr;

// Set by the first write that fails; standard output is not used again.
bool failed = false;

// Held output: its text, and where reason lines lie in it (start, end),
// in order. Reasons come only with warnings and errors, so few.
bool holding = false;
std::string held;
std::vector<std::pair<std::size_t, std::size_t>> held_reasons;

void Failed(const HostFailure &f) {
    failed = true;
    PrintReason(program, nullptr, f);
}

}  // namespace

void SetProgramName(const char *name) { program = name; }

void CaptureOutput(std::string *into, std::string *reasons) {
    capture = into;
    capture_reasons = reasons;
}

namespace {

void HandOn(const char *text, std::size_t n) {
    if (capture != nullptr) {
        capture->append(text, n);
    } else if (!failed) {
        HostFailure f = {};
        if (!WriteStandardOutput(text, n, &f)) Failed(f);
    }
}

void HandOnReason(const char *line, std::size_t n) {
    if (capture_reasons != nullptr) {
        capture_reasons->append(line, n);
    } else {
        WriteStandardError(line, n);
    }
}

}  // namespace

void PrintText(const char *text, std::size_t n) {
    if (holding) {
        held.append(text, n);
    } else if (capture != nullptr) {
        capture->append(text, n);
    } else if (!failed) {
        HostFailure f = {};
        if (!WriteStandardOutput(text, n, &f)) Failed(f);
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
    if (capture != nullptr || failed) return;
    HostFailure f = {};
    if (!FlushStandardOutput(&f)) Failed(f);
}

void HoldOutput(bool on) {
    if (!on) ReleaseOutput(held.size());
    // Room for the lines of a whole batch (256 KiB at most, msgbatch.h)
    // and of one article more, so that it is not reallocated as it fills.
    if (on && held.capacity() == 0) held.reserve(320 * 1024);
    holding = on;
}

std::size_t HeldOutput() { return held.size(); }

void ReleaseOutput(std::size_t upto) {
    if (upto > held.size()) upto = held.size();
    std::size_t at = 0;
    for (const auto &r : held_reasons) {
        if (r.first >= upto) break;
        HandOn(held.data() + at, r.first - at);
        FlushOutput();
        HandOnReason(held.data() + r.first, r.second - r.first);
        at = r.second;
    }
    if (at < upto) HandOn(held.data() + at, upto - at);
    FlushOutput();
    held.clear();
    held_reasons.clear();
}

void Explain(const char *path, const HostFailure &f) {
    char line[2 * kPrintMax];
    if (holding) {
        std::size_t start = held.size();
        held.append(line, ReasonLine(program, path, f, line, sizeof line));
        if (held.size() > start) held_reasons.emplace_back(start, held.size());
        return;
    }
    // The line first, so that both read in order where they reach one file.
    FlushOutput();
    if (capture_reasons == nullptr) {
        PrintReason(program, path, f);
        return;
    }
    capture_reasons->append(line, ReasonLine(program, path, f, line, sizeof line));
}

bool EndOutput() {
    HostFailure f = {};
    if (!failed && !CloseStandardOutput(&f)) Failed(f);
    return !failed;
}
