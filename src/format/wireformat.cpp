/*
 * Both the check and the conversion take an article in pieces of any size; the flags in WireState
 * carry over what a cut would lose, such as a CR whose LF opens the next piece. StartWire must run
 * before an article's first piece.
 */
#include "format/wireformat.h"

void StartWire(WireState *s) {
    s->line_start = true;
    s->cr = false;
}

bool AllCrLf(WireState *s, const char *data, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (data[k] == '\n' && !s->cr) return false;
        s->cr = data[k] == '\r';
    }
    return true;
}

std::size_t FromWire(WireState *s, const char *data, std::size_t n, char *out) {
    std::size_t w = 0;
    for (std::size_t k = 0; k < n; ++k) {
        char c = data[k];
        if (s->cr) {
            // A CR is held back until it is known not to end a line.
            s->cr = false;
            if (c == '\n') {
                out[w++] = '\n';
                s->line_start = true;
                continue;
            }
            // The held CR ended no line, so it goes out before c; held from the previous piece, it
            // is the one byte beyond n that out needs room for.
            out[w++] = '\r';
        }
        if (c == '\r') {
            s->cr = true;
            s->line_start = false;
            continue;
        }
        if (s->line_start && c == '.') {
            s->line_start = false;
            continue;
        }
        s->line_start = false;
        out[w++] = c;
    }
    return w;
}
