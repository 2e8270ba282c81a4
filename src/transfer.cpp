#include "transfer.h"

#include <cstdio>
#include <cstring>

#include "artheader.h"
#include "msgheader.h"
#include "platform/platform.h"

namespace {

// One article and one message are open at a time; their buffers live here
// rather than on the stack.
TextIn f;
TextOut t;
char fstr[kPieceMax + 1];

}  // namespace

namespace {

// The decimal digits of n at out; returns the end. The loop builds several
// numbers an article, and a format call for each shows in its cost.
char *Decimal(char *out, uint32_t n) {
    char digits[10];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) *out++ = digits[--k];
    return out;
}

// Copies text to out, at most room - 1 bytes; returns the end.
char *Append(char *out, const char *text, std::size_t room) {
    std::size_t n = std::strlen(text);
    if (n >= room) n = room - 1;
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

const char *ToString(uint32_t FromCounter) {
    static char output[50];
    *Append(Decimal(output, FromCounter), ".MSG", 5) = '\0';
    return output;
}

const char *ToNString(uint32_t FromCounter) {
    static char output[50];
    *Decimal(output, FromCounter) = '\0';
    return output;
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

void CopyBody(TextIn *in, TextOut *out, char *piece) {
    bool line_start = true;
    for (;;) {
        // Plain lines by the block; pieces for the rest, with the same bytes.
        if (line_start) CopyPlainLines(in, out);
        std::size_t n = ReadPiece(in, piece);
        if (n == 0) return;
        const char *text = piece;
        if (line_start && piece[0] == '\1') {
            WriteByte(out, '@');
            ++text;
        } else if (line_start && std::strncmp(piece, "SEEN-BY:", 8) == 0) {
            WriteRaw(out, "SEEN+BY:", 8);
            text += 8;
        }
        WriteText(out, text);
        line_start = piece[n - 1] == '\n';
    }
}

namespace {

void PrintCopying(uint32_t i, uint32_t j) {
    char line[64];
    char *p = Append(line, "Copying ", 9);
    p = Append(Decimal(p, i), " into ", 7);
    p = Decimal(p, j);
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), stdout);
}

// The name message j is printed under (DOS form, "N.MSG") and the one it is
// written under, whose extension takes the letter case ext gives.
void MessageNames(const char *ToDirectory, uint32_t j, const char *ext, char *ToFile, char *HostName) {
    DosPath(ToFile, ToDirectory, ToString(j));
    char name[50];
    char *e = Decimal(name, j);
    *e++ = '.';
    *Append(e, ext, 4) = '\0';
    DosPath(HostName, ToDirectory, name);
}

}  // namespace

Transfer TransferArticle(const char *FromDirectory, const char *ToDirectory, const char *ext,
                         uint32_t i, uint32_t *j) {
    PrintCopying(i, *j);
    char FromFile[kPathMax];
    DosPath(FromFile, FromDirectory, ToNString(i));
    long long size = 0;
    int in = OpenRead(FromFile, &size);
    if (in < 0) {
        std::printf("**WARNING**  News does not exist (%s) - SKIPPING\n", FromFile);
        return kSkipped;
    }

    char ToArea[kPathMax], ToFile[kPathMax], HostName[kPathMax];
    DosPath(ToArea, ToDirectory, nullptr);
    if (*j > kLastMessage) {
        CloseFile(in);
        std::printf("\nError: no message numbers left in %s\n", ToArea);
        return kFatal;
    }
    MessageNames(ToDirectory, *j, ext, ToFile, HostName);
    TempFile out;
    if (!CreateTemp(ToArea, &out)) {
        CloseFile(in);
        std::printf("\nError writing to %s\n", ToFile);
        return kFatal;
    }

    OpenTextIn(&f, in, size);
    OpenTextOut(&t, out.handle);
    ReadArticleHeader(&f, fstr);
    WriteMessageHeader(&t);
    CopyBody(&f, &t, fstr);
    CloseFile(in);
    bool written = FlushTextOut(&t);
    if (f.failed || !written) DiscardTemp(out, ToArea);

    if (f.failed) {
        // A message that holds only part of its article is never published.
        std::printf("**WARNING**  News cannot be read (%s) - SKIPPING\n", FromFile);
        return kSkipped;
    }
    if (!written || !PublishTemp(out, ToArea, HostName, false)) {
        std::printf("\nError writing to %s\n", ToFile);
        return kFatal;
    }
    ++*j;
    return kCopied;
}
