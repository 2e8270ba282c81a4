// The body a message must hold for an article, worked out from the text
// rules line by line, independently of the program's own streams.
#ifndef PELTRAKE_TEXTRULES_H
#define PELTRAKE_TEXTRULES_H

#include <cstddef>
#include <string>

namespace textrules {

// An article's wire form, as a news server may store it: CR LF line ends,
// leading dots doubled, a final "." line.
inline std::string Wire(const std::string &native) {
    std::string out;
    bool line_start = true;
    for (char c : native) {
        if (line_start && c == '.') out += '.';
        if (c == '\n') out += '\r';
        out += c;
        line_start = c == '\n';
    }
    return out + ".\r\n";
}

// The article up to the first Ctrl-Z, CRs dropped; after the first line that
// is just LF, each line in pieces of 99 characters, each piece up to its
// first NUL; a line's first piece that begins with byte 1 or "SEEN-BY:"
// defused; LF as CR LF.
inline std::string ExpectedBody(const std::string &article) {
    const std::size_t piece_max = 99;
    std::string data;
    for (char c : article) {
        if (c == '\x1a') break;
        if (c != '\r') data += c;
    }
    std::size_t at = 0;
    bool in_header = true;
    std::string body;
    while (at < data.size()) {
        std::size_t end = data.find('\n', at);
        end = end == std::string::npos ? data.size() : end + 1;
        std::string line = data.substr(at, end - at);
        at = end;
        if (in_header) {
            in_header = line != "\n";
            continue;
        }
        for (std::size_t p = 0; p < line.size(); p += piece_max) {
            std::string piece = line.substr(p, piece_max);
            piece = piece.substr(0, piece.find('\0'));
            if (p == 0 && !piece.empty() && piece[0] == '\x01') piece[0] = '@';
            if (p == 0 && piece.compare(0, 8, "SEEN-BY:") == 0) piece[4] = '+';
            for (char c : piece) {
                if (c == '\n') body += '\r';
                body += c;
            }
        }
    }
    return body;
}

}  // namespace textrules

#endif
