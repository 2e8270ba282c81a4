// libFuzzer target: an input is one article. It is read, its header taken
// and a message written in memory, and the message is checked against what
// holds for every article: the header is 190 bytes of NUL-ended, NUL-padded
// text fields and zeros, and the body is the article's body under the text
// rules, worked out independently, line by line (textrules.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/artheader.h"
#include "format/body.h"
#include "format/msgheader.h"
#include "format/textfile.h"
#include "textrules.h"

namespace {

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A text field: some text without NUL, then only NULs, at least one.
bool TextField(const char *f, std::size_t width) {
    std::size_t n = 0;
    while (n < width && f[n] != '\0') ++n;
    if (n == width) return false;
    for (; n < width; ++n) {
        if (f[n] != '\0') return false;
    }
    return true;
}

TextIn in;
TextOut out;
char fstr[kPieceMax + 1];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // The in-memory message holds kOutBuffer bytes; a body can double.
    if (size > kOutBuffer / 2 - kHeaderSize) return 0;
    HeaderFields h = {};
    OpenTextInMemory(&in, data, size);
    OpenTextOut(&out, -1);
    ReadArticleHeader(&in, fstr, &h);
    WriteMessageHeader(&out, &h);
    CopyBody(&in, &out, fstr);
    Check(!out.failed, "message fits in memory");

    const std::string msg(out.buf, out.len);
    Check(msg.size() >= kHeaderSize, "header is 190 bytes");
    Check(TextField(msg.data(), 36), "from ends in NUL, padded");
    Check(msg.compare(36, 8, "USENET: ") == 0, "to begins USENET: ");
    Check(TextField(msg.data() + 36, 36), "to ends in NUL, padded");
    Check(TextField(msg.data() + 72, 72), "subj ends in NUL, padded");
    Check(std::strlen(msg.data() + 144) == 19, "date is 19 characters");
    for (std::size_t k = 163; k < kHeaderSize; ++k) Check(msg[k] == '\0', "bytes 163 to 189 are zero");

    const std::string body = msg.substr(kHeaderSize);
    for (std::size_t k = 0; k < body.size(); ++k) {
        if (body[k] == '\n') Check(k > 0 && body[k - 1] == '\r', "no bare LF");
    }
    Check(body == textrules::ExpectedBody(std::string(reinterpret_cast<const char *>(data), size)),
          "body is the article's body under the text rules");
    return 0;
}
