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

bool Entry(const char *p, std::size_t n, Gated *e) {
    std::string text(p, n);
    std::size_t at = 0;
    return ParseHistoryLine(text, &at, e);
}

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

bool ReadHistory(const char *path, char *chunk, bool want_known, HistoryRead *h, HostFailure *f) {
    *h = HistoryRead{};
    Lines l;
    long long size = 0;
    bool read = EachLine(path, chunk, &size, f, [&](const char *p, std::size_t n) {
        if (!l.head_seen) {
            Head(&l, p, n);
            // Lines are some 60 bytes: room for them all at once, not
            // doubled as they come.
            if (want_known) h->known.reserve(static_cast<std::size_t>(size / 56 + 16));
            return;
        }
        Gated e;
        if (!l.head_ok || !Entry(p, n, &e)) return;
        ++h->entries;
        if (h->oldest == 0 || e.when < h->oldest) h->oldest = e.when;
        if (want_known) h->known.push_back(Known{e.hash, e.number, static_cast<uint32_t>(e.key)});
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
