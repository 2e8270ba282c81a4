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

const char *ToString(uint32_t FromCounter) {
    static char output[50];
    std::snprintf(output, sizeof output, "%u.MSG", static_cast<unsigned>(FromCounter));
    return output;
}

const char *ToNString(uint32_t FromCounter) {
    static char output[50];
    std::snprintf(output, sizeof output, "%u", static_cast<unsigned>(FromCounter));
    return output;
}

void DosPath(char *out, const char *dir, const char *name) {
    if (name != nullptr) {
        std::snprintf(out, kPathMax, "c:\\%s\\%s", dir, name);
    } else {
        std::snprintf(out, kPathMax, "c:\\%s", dir);
    }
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

Transfer TransferArticle(const char *FromDirectory, const char *ToDirectory, const char *ext,
                         uint32_t i, uint32_t *j) {
    std::printf("Copying %u into %u\n", static_cast<unsigned>(i), static_cast<unsigned>(*j));

    char FromFile[kPathMax];
    DosPath(FromFile, FromDirectory, ToNString(i));
    long long size = 0;
    int in = OpenRead(FromFile, &size);
    if (in < 0) {
        std::printf("**WARNING**  News does not exist (%s) - SKIPPING\n", FromFile);
        return kSkipped;
    }

    char ToArea[kPathMax];
    DosPath(ToArea, ToDirectory, nullptr);
    if (*j > kLastMessage) {
        CloseFile(in);
        std::printf("\nError: no message numbers left in %s\n", ToArea);
        return kFatal;
    }
    char ToFile[kPathMax], HostName[kPathMax], name[50];
    DosPath(ToFile, ToDirectory, ToString(*j));
    std::snprintf(name, sizeof name, "%u.%s", static_cast<unsigned>(*j), ext);
    DosPath(HostName, ToDirectory, name);

    int out = CreateTemp(ToArea);
    if (out < 0) {
        CloseFile(in);
        std::printf("\nError writing to %s\n", ToFile);
        return kFatal;
    }
    OpenTextIn(&f, in, size);
    OpenTextOut(&t, out);
    ReadArticleHeader(&f, fstr);
    WriteMessageHeader(&t);
    CopyBody(&f, &t, fstr);
    CloseFile(in);
    bool written = FlushTextOut(&t);

    if (f.failed) {
        // A message that holds only part of its article is never published.
        DiscardTemp(out, ToArea);
        std::printf("**WARNING**  News cannot be read (%s) - SKIPPING\n", FromFile);
        return kSkipped;
    }
    if (!written) DiscardTemp(out, ToArea);
    if (!written || !PublishTemp(out, ToArea, HostName, false)) {
        std::printf("\nError writing to %s\n", ToFile);
        return kFatal;
    }
    ++*j;
    return kCopied;
}
