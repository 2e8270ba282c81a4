#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "format/artheader.h"
#include "transfer/msgbatch.h"
#include "format/msgheader.h"
#include "lines/output.h"
#include "platform/platform.h"
#include "format/wireformat.h"

namespace {

// One article and one message are open at a time; their buffers live here
// rather than on the stack.
TextIn f;
TextOut t;
char fstr[kPieceMax + 1];
bool batch_articles = false;

}  // namespace

namespace {

// The decimal digits of n at out; returns the end. The loop builds several
// numbers an article, and a format call for each shows in its cost.
char *Decimal(char *out, uint64_t n) {
    char digits[20];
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

const char *ToString(uint64_t FromCounter) {
    static char output[50];
    *Append(Decimal(output, FromCounter), ".MSG", 5) = '\0';
    return output;
}

const char *ToNString(uint64_t FromCounter) {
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

std::size_t Defuse(TextOut *t, const char *text, std::size_t n) {
    if (n >= 1 && text[0] == '\1') {
        WriteRaw(t, "@", 1);
        return 1;
    }
    if (n >= 8 && std::memcmp(text, "SEEN-BY:", 8) == 0) {
        WriteRaw(t, "SEEN+BY:", 8);
        return 8;
    }
    return 0;
}

bool CopyPiece(TextIn *f, TextOut *t, char *fstr, bool *line_start) {
    std::size_t n = ReadPiece(f, fstr);
    if (n == 0) return false;
    std::size_t k = *line_start ? Defuse(t, fstr, n) : 0;
    WriteText(t, fstr + k);
    *line_start = fstr[n - 1] == '\n';
    return true;
}

void CopyBody(TextIn *f, TextOut *t, char *fstr) {
    // Plain lines whole, from the read buffer; pieces for the rest. Both
    // give the same bytes, and both pass every line's start by Defuse.
    bool line_start = true;
    do {
        const char *text;
        std::size_t n;
        while (line_start && TakePlainLine(f, &text, &n)) {
            std::size_t k = Defuse(t, text, n);
            WriteLine(t, text + k, n - k);
        }
    } while (CopyPiece(f, t, fstr, &line_start));
}

void ReadBatchArticles(bool on) { batch_articles = on; }

namespace {

// Whether the open file of size bytes is wholly in wire format, read by
// offsets in f's buffer: it ends with CR LF "." CR LF and every LF follows
// a CR. The last bytes are looked at first, so that an article in native
// form costs one small read.
bool InWireFormat(TextIn *f, int in, long long size, bool *failed) {
    *failed = false;
    if (size < static_cast<long long>(kWireEndSize)) return false;
    long got = ReadAt(in, size - static_cast<long long>(kWireEndSize), f->buf, kWireEndSize);
    if (got != static_cast<long>(kWireEndSize)) {
        *failed = got < 0;
        return false;
    }
    if (std::memcmp(f->buf, kWireEnd, kWireEndSize) != 0) return false;
    WireState s;
    StartWire(&s);
    for (long long at = 0; at < size;) {
        long n = ReadAt(in, at, f->buf, sizeof f->buf);
        if (n <= 0) {
            *failed = true;
            return false;
        }
        if (!AllCrLf(&s, reinterpret_cast<const char *>(f->buf), static_cast<std::size_t>(n))) return false;
        at += n;
    }
    return true;
}

}  // namespace

void OpenArticleText(TextIn *f, int in, long long size, bool batch) {
    if (!batch) {
        OpenTextIn(f, in, size);
        return;
    }
    bool failed;
    bool wire = InWireFormat(f, in, size, &failed);
    OpenTextInAt(f, in, size, wire);
    if (failed) {
        f->eof = true;
        f->failed = true;
    }
}

namespace {

// The DOS forms of the directories the lines name otherwise, and those names.
struct ShownDirectory {
    char dos[kPathMax];
    const char *shown;  // null: printed as it is
};
ShownDirectory shown_dirs[2];

}  // namespace

void ShowDirectoriesAs(const char *FromDirectory, const char *from_shown, const char *ToDirectory,
                       const char *to_shown) {
    const char *dirs[2] = {FromDirectory, ToDirectory}, *shown[2] = {from_shown, to_shown};
    for (int k = 0; k < 2; ++k) {
        shown_dirs[k].shown = dirs[k] != nullptr ? shown[k] : nullptr;
        if (shown_dirs[k].shown != nullptr) DosPath(shown_dirs[k].dos, dirs[k], nullptr);
    }
}

const char *Shown(const char *path) {
    static char out[4][kPathMax + 4096];
    static int next = 0;
    for (const ShownDirectory &d : shown_dirs) {
        std::size_t n = d.shown != nullptr ? std::strlen(d.dos) : 0;
        if (n == 0 || std::strncmp(path, d.dos, n) != 0 || (path[n] != '\\' && path[n] != '\0')) continue;
        char *o = out[next];
        next = (next + 1) % 4;
        char *end = o + sizeof out[0];
        char *p = Append(o, d.shown, static_cast<std::size_t>(end - o));
        if (path[n] == '\\' && end - p > 1) {
            *p++ = PathSeparator();
            p = Append(p, path + n + 1, static_cast<std::size_t>(end - p));
        }
        *p = '\0';
        return o;
    }
    return path;
}

namespace {

void PrintCopying(uint64_t i, uint64_t j) {
    char line[64];
    char *p = Append(line, "Copying ", 9);
    p = Append(Decimal(p, i), " into ", 7);
    p = Decimal(p, j);
    *p++ = '\n';
    PrintText(line, static_cast<std::size_t>(p - line));
}

// Ends the run at message ToFile (or, with no message, at the area): the
// whole messages before it are named first, then its error line is printed
// (unless naming them failed, which printed its own).
Transfer Fail(MessageBatch *batch, const char *line, const char *ToFile, bool explain) {
    if (!PublishBatch(batch)) return kFatal;
    Print(line, Shown(ToFile));
    if (explain) Explain(ToFile);
    return kFatal;
}

}  // namespace

void MessageNames(const char *ToDirectory, uint64_t j, const char *ext, char *ToFile, char *HostName) {
    DosPath(ToFile, ToDirectory, ToString(j));
    char name[50];
    char *e = Decimal(name, j);
    *e++ = '.';
    *Append(e, ext, 4) = '\0';
    DosPath(HostName, ToDirectory, name);
}

Transfer TransferArticle(const char *FromDirectory, const char *ToDirectory, const char *ToArea, uint32_t i,
                         uint32_t last, uint64_t *j, MessageBatch *batch) {
    PrintCopying(i, *j);
    char FromFile[kPathMax];
    DosPath(FromFile, FromDirectory, ToNString(i));
    long long size = 0;
    int in = OpenRead(FromFile, &size);
    if (in < 0 && last == i) {
        Print("**WARNING**  News does not exist (%s) - SKIPPING\n", Shown(FromFile));
        Explain(FromFile);
        return kMissing;
    }
    if (in < 0) {
        // One line for the whole run; its reason is that of its first number.
        char LastFile[kPathMax];
        DosPath(LastFile, FromDirectory, ToNString(last));
        Print("**WARNING**  News does not exist (%s to %s) - SKIPPING\n", Shown(FromFile), Shown(LastFile));
        Explain(FromFile);
        return kMissing;
    }

    char ToFile[kPathMax], HostName[kPathMax];
    if (*j > kLastMessage) {
        CloseFile(in);
        return Fail(batch, "\nError: no message numbers left in %s\n", ToArea, false);
    }
    MessageNames(ToDirectory, *j, batch->ext, ToFile, HostName);
    if (NumberTaken(batch, *j, HostName)) {
        // Its name is held by something the census did not count: the run
        // ends here, before the article is read.
        CloseFile(in);
        return Fail(batch, "\nError writing to %s\n", ToFile, true);
    }
    TempFile out;
    if (!CreateTemp(ToArea, &out)) {
        CloseFile(in);
        return Fail(batch, "\nError writing to %s\n", ToFile, true);
    }

    OpenArticleText(&f, in, size, batch_articles);
    OpenTextOut(&t, out.handle);
    ReadArticleHeader(&f, fstr);
    WriteMessageHeader(&t);
    CopyBody(&f, &t, fstr);
    CloseFile(in);
    bool written = FlushTextOut(&t);
    if (f.failed || !written) DiscardTemp(out, ToArea);

    if (f.failed) {
        // A message that holds only part of its article is never published.
        Print("**WARNING**  News cannot be read (%s) - SKIPPING\n", Shown(FromFile));
        Explain(FromFile);
        return kSkipped;
    }
    if (!written) return Fail(batch, "\nError writing to %s\n", ToFile, true);
    AddToBatch(batch, out, i, size);
    ++*j;
    if (BatchFull(batch) && !PublishBatch(batch)) return kFatal;
    return kCopied;
}
