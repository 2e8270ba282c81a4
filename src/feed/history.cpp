#include "feed/history.h"

#include <algorithm>
#include <cstring>

#include "feed/articleid.h"
#include "host/files.h"

namespace {

// Hands each line of the file path (without its line feed) to line, the
// head first; a last line without its line feed is no line. False when the
// file cannot be read.
template <typename Each>
bool EachLine(const char *path, char *chunk, long long *size, HostFailure *f, Each line) {
    int h = OpenRead(path, size, f);
    if (h < 0) return false;
    std::string rest;
    long n;
    while ((n = ReadFile(h, chunk, kChunkBytes, f)) > 0) {
        const char *p = chunk, *end = chunk + n;
        while (p != end) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (lf == nullptr) {
                rest.append(p, end);
                break;
            }
            if (rest.empty()) {
                line(p, static_cast<std::size_t>(lf + 1 - p));
            } else {
                rest.append(p, lf + 1);
                line(rest.data(), rest.size());
                rest.clear();
            }
            p = lf + 1;
        }
    }
    return CloseFile(h, f) && n == 0;
}

// The head and entries of history lines, as EachLine hands them on; the
// others (blank, cut short) are passed over.
struct Lines {
    bool head_seen = false, head_ok = false;
    long long horizon = 0;
};

bool Head(Lines *l, const char *p, std::size_t n) {
    std::string text(p, n);
    std::size_t at;
    l->head_seen = true;
    l->head_ok = ParseHistoryHead(text, &l->horizon, &at) && at == n;
    return l->head_ok;
}

bool Entry(const char *p, std::size_t n, Gated *e) { return ParseHistoryEntry(p, n, e); }

bool WriteAll(int handle, const std::string &text, HostFailure *f) {
    return WriteFile(handle, text.data(), text.size(), f);
}

// Writes the head and what fill writes into a working file of feed, then
// names it path in place of the old one, on stable storage.
template <typename Fill>
bool Replace(const char *feed, const char *path, long long horizon, HostFailure *f, Fill fill) {
    TempFile t;
    if (!CreateTemp(feed, &t, f)) return false;
    if (!WriteAll(t.handle, HistoryHead(horizon), f) || !fill(t.handle) || !FlushFile(t.handle, f)) {
        DiscardTemp(t, feed);
        return false;
    }
    return PublishTemp(t, feed, path, true, f) && SyncNames(feed, f);
}

}  // namespace

// The identity of an entry's line (its 16 hex digits after "gated "), read
// alone, so that most lines of a long history are passed over at once; false
// when the line is no entry.
bool QuickHash(const char *p, std::size_t n, uint64_t *hash) {
    if (n < 23 || std::memcmp(p, "gated ", 6) != 0 || p[22] != ' ') return false;
    uint64_t v = 0;
    for (std::size_t k = 6; k < 22; ++k) {
        char c = p[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *hash = v;
    return true;
}

// The WHEN of an entry's line whose hash QuickHash read; 0 when it has none.
long long QuickWhen(const char *p, std::size_t n) {
    long long when = 0;
    for (std::size_t k = 23; k < n && p[k] >= '0' && p[k] <= '9' && when < 1000000000000000LL; ++k) {
        when = when * 10 + (p[k] - '0');
    }
    return when;
}

bool ReadHistory(const char *path, char *chunk, bool want_known, HistoryRead *h,
                 const std::unordered_set<uint64_t> *only, HostFailure *f) {
    *h = HistoryRead{};
    Lines l;
    long long size = 0;
    bool read = EachLine(path, chunk, &size, f, [&](const char *p, std::size_t n) {
        if (!l.head_seen) {
            Head(&l, p, n);
            // Lines are some 60 bytes: room for them all at once, not
            // doubled as they come.
            if (want_known && only == nullptr) h->known.reserve(static_cast<std::size_t>(size / 56 + 16));
            return;
        }
        uint64_t hash;
        if (!l.head_ok || !QuickHash(p, n, &hash)) return;
        bool keep = want_known && (only == nullptr || only->count(hash) != 0);
        if (!keep) {
            // Counted, and its time read for what the history may forget;
            // the rest of it is not needed.
            ++h->entries;
            long long when = QuickWhen(p, n);
            if (when > 0 && (h->oldest == 0 || when < h->oldest)) h->oldest = when;
            return;
        }
        Gated e;
        if (!Entry(p, n, &e)) return;
        ++h->entries;
        if (h->oldest == 0 || e.when < h->oldest) h->oldest = e.when;
        if (keep) h->known.push_back(Known{e.hash, e.number, static_cast<uint32_t>(e.key)});
    });
    if (!read || !l.head_ok) return false;
    h->horizon = l.horizon;
    std::sort(h->known.begin(), h->known.end(), [](const Known &a, const Known &b) { return a.hash < b.hash; });
    return true;
}

bool FindKnown(const std::vector<Known> &known, uint64_t hash, Known *k) {
    auto at = std::lower_bound(known.begin(), known.end(), hash, [](const Known &a, uint64_t v) { return a.hash < v; });
    if (at == known.end() || at->hash != hash) return false;
    *k = *at;
    return true;
}

bool AppendHistory(const char *path, const std::vector<Gated> &entries, HostFailure *f) {
    if (entries.empty()) return true;
    // A line feed first: a line a power loss cut short ends there, as no
    // line, instead of running into the first of these.
    std::string text = "\n";
    for (const Gated &e : entries) text += HistoryLine(e);
    int h = OpenAppend(path, f);
    if (h < 0) return false;
    bool ok = WriteAll(h, text, f) && FlushFile(h, f);
    return CloseFile(h, f) && ok;
}

bool WriteHistory(const char *feed, const char *path, long long horizon, const std::vector<Gated> &entries,
                  HostFailure *f) {
    return Replace(feed, path, horizon, f, [&entries, f](int handle) {
        std::string text;
        for (const Gated &e : entries) text += HistoryLine(e);
        return WriteAll(handle, text, f);
    });
}

bool ForgetHistory(const char *feed, const char *path, long long cut, char *chunk, HostFailure *f) {
    // The old file is read again as the new one is written, a chunk at a
    // time; the kept lines go out a batch at a time.
    return Replace(feed, path, cut, f, [&](int handle) {
        std::string out;
        bool ok = true, first = true;
        long long size = 0;
        bool read = EachLine(path, chunk, &size, f, [&](const char *p, std::size_t n) {
            Gated e;
            if (first) {
                first = false;
                return;
            }
            if (!Entry(p, n, &e) || e.when < cut) return;
            out.append(p, n);
            if (out.size() >= 64 * 1024) {
                ok = WriteAll(handle, out, f) && ok;
                out.clear();
            }
        });
        return read && ok && WriteAll(handle, out, f);
    });
}
