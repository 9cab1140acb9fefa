/*
 * Cuts adaptor hits out of long reads and writes at most one piece for each ZMW. Consecutive reads
 * with the same ZMW prefix form a group; cutSpans splits each read at its hits, selectSpans marks
 * the piece to keep, possibly joined again across a hit, and formatSpan writes it. The hits must
 * have gone through sortHits first, as cutSpans searches them by name and cuts from left to right.
 * Spans point to reads and hits by index, so neither list may change between cutting and writing.
 */
#include "longread/subreads.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "longread/linereader.h"

namespace {

// A leading decimal number of at most 18 digits (the reads' own coordinates
// and SAM positions); 0 when there is none.
int64_t leadingNumber(const char *s) {
    int64_t v = 0;
    // Eighteen digits stay below 10^18, so v cannot overflow.
    for (int i = 0; i < 18 && isdigit(static_cast<unsigned char>(s[i])); ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// a / (a + b) in single precision; -1 (outside every window of the rules)
// when the sum is 0.
float shareOf(int64_t a, int64_t b) {
    if (a + b == 0) return -1.0f;
    return static_cast<float>(a) / static_cast<float>(a + b);
}

// The ratio windows of the two- and three-span rules: clearly inside the
// read, and off its centre.
bool offCentre(float r) { return r > 0.05f && r < 0.95f && (r < 0.45f || r > 0.55f); }

// The longest of the spans; the later wins between equal lengths.
span *longest(span *a, span *b, span *c = nullptr) {
    span *best = a;
    if (b->length() >= best->length()) best = b;
    if (c && c->length() >= best->length()) best = c;
    return best;
}

int64_t hitScore(const std::vector<adaptorHit> &hits, int64_t h) { return hits[static_cast<size_t>(h)].score; }

}  // namespace

int64_t alignScore(const std::vector<const char *> &fields) {
    // A SAM line has 11 mandatory fields, so optional tags start at index 11.
    for (size_t i = 11; i < fields.size(); ++i)
        if (!strncmp(fields[i], "AS:i:", 5)) return strtoll(fields[i] + 5, nullptr, 10);
    return 99999;
}

int64_t cigarRefLength(const char *cigar) {
    int64_t total = 0, n = 0;
    for (const char *p = cigar; *p; ++p) {
        if (isdigit(static_cast<unsigned char>(*p))) {
            // Digits that would take n too far are dropped, which keeps the multiplication from
            // overflowing.
            if (n < INT64_MAX / 20) n = n * 10 + (*p - '0');
            continue;
        }
        // Only operations that consume the reference count: 10S50M2I3D20M gives 50 + 3 + 20 = 73.
        if (strchr("MDN=X", *p)) total += n;
        n = 0;
    }
    return total;
}

bool parseSamHit(const char *line, adaptorHit &hit) {
    if (line[0] == '@') return false;
    // Splitting writes NULs over the tabs, so it works on a copy; the field pointers are valid
    // only while that copy lives.
    std::string copy(line);
    std::vector<const char *> fields;
    char *p = copy.data();
    fields.push_back(p);
    for (; *p; ++p)
        if (*p == '\t') {
            *p = 0;
            fields.push_back(p + 1);
        }
    if (fields.size() < 11) return false;
    // Flag 4 marks an unmapped record, which has no place to cut.
    if (strtol(fields[1], nullptr, 10) & 4) return false;
    // The long reads are the reference of these alignments: rname is the read that holds the
    // adaptor, and cutSpans compares it with the read's header.
    hit.rname = fields[2];
    hit.pos = leadingNumber(fields[3]);
    hit.refLen = cigarRefLength(fields[5]);
    hit.score = alignScore(fields);
    return true;
}

void sortHits(std::vector<adaptorHit> &hits) {
    std::sort(hits.begin(), hits.end(), [](const adaptorHit &a, const adaptorHit &b) {
        int c = a.rname.compare(b.rname);
        return c != 0 ? c < 0 : a.pos < b.pos;
    });
}

void cutSpans(const longRead &r, int read, const std::vector<adaptorHit> &hits, std::vector<span> &spans) {
    // Drops the leading '>' or '@', which the SAM names lack; the header must not be empty.
    std::string name = r.header.substr(1);
    int64_t L = static_cast<int64_t>(r.seq.size());
    auto first = std::lower_bound(hits.begin(), hits.end(), name,
                                  [](const adaptorHit &h, const std::string &n) { return h.rname.compare(n) < 0; });
    // A read without hits stays whole, and hit = -1 tells selectSpans that no adaptor borders it.
    if (first == hits.end() || first->rname != name) {
        spans.push_back(span{0, L, read, -1, false});
        return;
    }
    int64_t s = 0;
    auto h = first;
    for (; h != hits.end() && h->rname == name; ++h) {
        // SAM positions are 1-based. In a read of 1000 bases, a hit at 401 covering 45 bases gives
        // a = 400 and s = 445, hence the spans 0..400 and 445..1000.
        int64_t a = h->pos - 1;
        // A hit at the very start, or one touching or overlapping the hit before it, leaves no
        // span in front of it.
        if (s < a) spans.push_back(span{s, a, read, h - hits.begin(), false});
        s = a + h->refLen;
    }
    // The tail is added even when it is empty, so a read with hits always yields at least one
    // span; this matters because selectSpans chooses its rule by the count. It carries the last
    // hit, which lies on its left, while the other spans carry the hit on their right.
    spans.push_back(span{s, L, read, (h - 1) - hits.begin(), false});
}

// Marks at most one span, by a rule that depends on how many spans all reads of the ZMW gave
// together. Only the single-span rule tests minLength; processSubreads drops pieces that are too
// short after the other rules.
void selectSpans(std::vector<span> &spans, const std::vector<longRead> &reads, const std::vector<adaptorHit> &hits,
                 int64_t minLength, int64_t forceSplit) {
    size_t n = spans.size();
    if (n == 1) {
        spans[0].selected = spans[0].length() > minLength;
    } else if (n == 2) {
        span &p0 = spans[0], &p1 = spans[1];
        // Lengths 3000 and 7000 give 0.3, which is off centre; 4800 and 5200 give 0.48, which is
        // not.
        float r = shareOf(p0.length(), p1.length());
        if (p0.hit >= 0 && reads[static_cast<size_t>(p0.read)].start != 0 && hitScore(hits, p0.hit) > forceSplit &&
            offCentre(r)) {
            // Moving the end joins both spans across the hit, so the bases under the hit are
            // written too: 0..300 and 345..1000 become 0..1000.
            p0.end = p1.end;
            p0.selected = true;
        } else {
            longest(&p0, &p1)->selected = true;
        }
    } else if (n == 3) {
        span *p[3] = {&spans[0], &spans[1], &spans[2]};
        int64_t m = p[1]->length();
        // c is 1 for a middle span with bases, plus 1 for each outer span within 15% of its
        // length. Lengths 950, 1000 and 400 give c = 2, so the middle is taken; it is also taken
        // when it is longer than both others.
        int c = m != 0;
        if (m != 0) {
            float fm = static_cast<float>(m);
            c += std::abs(static_cast<float>(p[0]->length() - m)) / fm < 0.15f;
            c += std::abs(static_cast<float>(p[2]->length() - m)) / fm < 0.15f;
        }
        if (c > 1 || (p[0]->length() < m && p[2]->length() < m)) {
            p[1]->selected = true;
        } else if (p[1]->hit >= 0 && hitScore(hits, p[1]->hit) >= forceSplit) {
            // A middle span starting at 0 opens a read of its own, so it is joined with the third
            // span; otherwise it follows a cut and is joined with the first.
            bool p1AtStart = p[1]->start == 0;
            span *q = p1AtStart ? p[1] : p[0];
            span *qn = p1AtStart ? p[2] : p[1];
            if (offCentre(shareOf(q->length(), qn->length()))) {
                q->end = qn->end;
                // The joined span competes with the one left over, which wins a tie.
                span *o = p1AtStart ? p[0] : p[2];
                (o->length() < q->length() ? q : o)->selected = true;
            } else {
                longest(p[0], p[1], p[2])->selected = true;
            }
        } else {
            longest(p[0], p[1], p[2])->selected = true;
        }
    } else if (n >= 4) {
        std::vector<int64_t> lengths;
        // The last span is left out of the median. The search below takes the first span of the
        // target length, so it never has to reach the last one.
        for (size_t i = 0; i + 1 < n; ++i) lengths.push_back(spans[i].length());
        std::sort(lengths.begin(), lengths.end());
        size_t count = lengths.size(), first = 0;
        while (first < count && lengths[first] < 50) ++first;
        // With all these lengths below 50, nothing is selected and the ZMW writes no piece.
        if (first == count) return;
        // The lower median of the lengths from 50 up: for 30, 800, 900, 1000, 1100 the index is (1
        // + 5 - 1) / 2 = 2, which is 900. It is the length of a real span, so the search finds
        // one.
        int64_t target = lengths[(first + count - 1) / 2];
        for (span &s : spans)
            if (s.length() == target) {
                s.selected = true;
                break;
            }
    }
}

std::string zmwName(const std::string &header) {
    size_t u = header.rfind('/');
    return u == std::string::npos ? header : header.substr(0, u);
}

// Counts a new read whenever the ZMW differs from the last one, so pieces of one ZMW must arrive
// one after another.
void subreadCounts::add(const std::string &zmw, int64_t len) {
    if (zmw != lastZmw) {
        ++reads;
        lastZmw = zmw;
        runningMax = 0;
    }
    ++subreads;
    bp += len;
    // Adding only the growth makes longestBp the sum of each ZMW's longest piece: lengths 500,
    // 800, 600 add 500, 300 and nothing, 800 in all.
    if (len > runningMax) {
        longestBp += len - runningMax;
        runningMax = len;
    }
}

void formatSpan(const span &s, const longRead &r, std::string &out) {
    int64_t L = static_cast<int64_t>(r.seq.size());
    // A piece merged across reads may reach past its own read: it ends there.
    int64_t start = std::max<int64_t>(s.start, 0), end = std::min(s.end, L);
    if (end <= start) return;
    // An uncut read keeps its header. A piece gets coordinates counted from the read's own start:
    // with start 2000, the piece 445..1000 is named 2445_3000.
    if (end - start == L) {
        out += r.header;
    } else {
        out += zmwName(r.header);
        out += '/' + std::to_string(r.start + start) + '_' + std::to_string(r.start + end);
    }
    out += '\n';
    for (int64_t i = start; i < end; ++i) {
        out += static_cast<char>(toupper(static_cast<unsigned char>(r.seq[static_cast<size_t>(i)])));
        // Lines break at multiples of 50 in the read, not in the piece: one starting at 445 opens
        // with a line of 5 bases. The check after the loop adds the last newline only when the
        // loop has not just written it.
        if ((i + 1) % 50 == 0) out += '\n';
    }
    if (end % 50 != 0) out += '\n';
    if (!r.qual.empty()) {
        out += "+\n";
        for (int64_t i = start; i < end; i += 50) {
            out.append(r.qual, static_cast<size_t>(i), static_cast<size_t>(std::min<int64_t>(50, end - i)));
            out += '\n';
        }
    }
}

namespace {

// Reads one record whose header is `header`; returns the next header (empty
// at the end of the input).
std::string readRecord(lineReader &in, bool fastq, std::string header, longRead &r) {
    // The name ends at the first blank, so that it can equal the reference name in the SAM lines.
    size_t cut = header.find_first_of(" \t");
    if (cut != std::string::npos) header.resize(cut);
    r.header = header;
    r.seq.clear();
    r.qual.clear();
    char term = fastq ? '+' : '>';
    std::string line;
    for (;;) {
        line = in.skipEmptyLines();
        if (line.empty() || line[0] == term) break;
        r.seq += line;
    }
    if (fastq && !line.empty()) {
        for (;;) {
            line = in.skipEmptyLines();
            // A quality line may itself begin with '@', so one is taken for the next header only
            // when there are at least as many qualities as bases.
            if (line.empty() || (line[0] == '@' && r.qual.size() >= r.seq.size())) break;
            r.qual += line;
        }
        // formatSpan takes qualities at the positions of the bases, so a shorter string could not
        // be cut.
        if (r.qual.size() < r.seq.size())
            teskFatal("tesklrcleaver: Error: the qualities of %s are shorter than its bases\n", r.header.c_str());
    }
    size_t u = header.rfind('/');
    size_t g = header.rfind('_');
    // The coordinates count only when the last '_' follows the last '/': "m1/42/2000_5000" gives
    // 2000 and 5000.
    if (u != std::string::npos && g != std::string::npos && g > u) {
        r.start = leadingNumber(header.c_str() + u + 1);
        r.end = leadingNumber(header.c_str() + g + 1);
    } else {
        r.start = 0;
        r.end = static_cast<int64_t>(r.seq.size());
    }
    return line;
}

// The next header belongs to the ZMW of this one: same text up to and
// including this header's last '/'.
bool sameZmw(const std::string &header, const std::string &next) {
    size_t u = header.rfind('/');
    if (u == std::string::npos || next.empty()) return false;
    // The '/' is part of the comparison, so "m1/4/" does not match "m1/42/".
    return next.compare(0, u + 1, header, 0, u + 1) == 0;
}

void writeOut(const std::string &text, FILE *out) {
    if (!text.empty() && fwrite(text.data(), 1, text.size(), out) != text.size())
        teskFatal("tesklrcleaver: Error writing the trimmed reads: %s\n", strerror(errno));
}

}  // namespace

void processSubreads(const subreadRun &run, const std::vector<adaptorHit> &hits, FILE *out) {
    fprintf(stderr, "# Process the SMRT Reads\n");
    lineReader in(run.input);
    subreadCounts before, after;
    std::vector<longRead> reads;
    std::vector<span> spans;
    std::string text;
    std::string next = in.getLineOrDie();
    // next holds the header that has been read but not yet used; an empty one means the end of the
    // input.
    while (!next.empty()) {
        size_t used = 0;
        for (;;) {
            if (reads.size() <= used) reads.emplace_back();
            longRead &r = reads[used++];
            std::string header = next;
            next = readRecord(in, run.fastq, header, r);
            int64_t L = static_cast<int64_t>(r.seq.size());
            // Short reads are only counted apart here; they still take part in cutting and
            // selection.
            if (L < run.minLength) {
                ++before.shortReads;
                before.shortBp += L;
            } else {
                before.add(zmwName(r.header), L);
            }
            if (!sameZmw(r.header, next)) break;
        }
        // Drops slots left from a larger group before, since the loop below cuts every element of
        // reads.
        reads.resize(used);
        spans.clear();
        for (size_t i = 0; i < reads.size(); ++i) cutSpans(reads[i], static_cast<int>(i), hits, spans);
        selectSpans(spans, reads, hits, run.minLength, run.forceSplit);
        text.clear();
        for (const span &s : spans) {
            if (!s.selected) continue;
            const longRead &r = reads[static_cast<size_t>(s.read)];
            // Clamped in the same way as in formatSpan, so the counts match the bases written for
            // a joined piece that reaches past its read.
            int64_t len = std::min<int64_t>(s.end, static_cast<int64_t>(r.seq.size())) - std::max<int64_t>(s.start, 0);
            if (len <= run.minLength) {
                ++after.shortReads;
                after.shortBp += std::max<int64_t>(len, 0);
                continue;
            }
            after.add(zmwName(r.header), len);
            formatSpan(s, r, text);
        }
        writeOut(text, out);
    }
    // Buffered writes may fail only when flushed, so the output is checked before the summary is
    // printed.
    if (fflush(out) != 0 || ferror(out))
        teskFatal("tesklrcleaver: Error writing the trimmed reads: %s\n", strerror(errno));
    fprintf(stderr, "#\n#   SMRT Bell & Subread Selector\n#   ---------------------------\n#\n");
    fprintf(stderr, "# Bell Adaptor Mappings %10ld\n\n", static_cast<long>(hits.size()));
    fprintf(stderr, "#                           Before      After\n");
    auto row = [](const char *label, int64_t b, int64_t a) {
        fprintf(stderr, "%s %10ld %10ld\n", label, static_cast<long>(b), static_cast<long>(a));
    };
    row("#                Reads", before.reads, after.reads);
    row("#             Subreads", before.subreads, after.subreads);
    row("#             Total bp", before.bp, after.bp);
    row("#   Longest Subread bp", before.longestBp, after.longestBp);
    row("# Reads < Length Limit", before.shortReads, after.shortReads);
    row("#    BP < Length Limit", before.shortBp, after.shortBp);
}
