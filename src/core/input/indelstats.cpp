/*
 * Tallies the indels, homopolymer runs, read lengths and flow-cell positions of reported
 * alignments and prints the totals as tab-separated tables. readxy packs the X and Y of a read
 * name into one value, which addalignment uses to pick the cell it counts in. addalignment walks
 * the transcript twice from the same start, first for indel events and then for homopolymer runs.
 * add sums records field by field, so they can be merged in any order before write prints them.
 * readxy is the exception: what one name decides about the name style changes how later names are
 * read.
 */
#include "core/input/indelstats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/base/fatal.h"

// clearcounts zeroes the record as one block of bytes, so a member added, moved or resized has to
// show up here. For example, hpcounts takes 2 * 10 * 8 = 160 bytes, and the 951 entries of 24
// bytes in readlen then put indels at 22984.
static_assert(offsetof(indelStats, readlen) == 160);
static_assert(offsetof(indelStats, indels) == 22984);
static_assert(offsetof(indelStats, bylength) == 53544);
static_assert(offsetof(indelStats, xyreads) == 68760);
static_assert(offsetof(indelStats, xycells) == 95656);
static_assert(offsetof(indelStats, maxx) == INDELSTATS_RECORD_BYTES);

namespace {

// Reads a decimal number at p, advancing p; the low 16 bits as a signed value.
int32_t readNumber16(const char *&p) {
    // The mask drops only bits above the low 28, so a long digit string still yields the right low
    // 16 bits.
    long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) v = v * 10 + (*p++ - '0'), v &= 0xFFFFFFFL;
    // 4464 is returned for 70000 (70000 - 65536), and -25536 for 40000.
    return static_cast<int16_t>(v & 0xFFFF);
}

// The character at offset i of a row of n characters; '\0' outside the row.
char at(const char *row, int n, int i) { return i >= 0 && i < n ? row[i] : '\0'; }

}  // namespace

void indelStats::addalignment(const alignment &a, uint32_t xy) {
    // Cells of 50 units over the low 12 bits of each coordinate: 0..81.
    const int cx = static_cast<int>((xy & 0xFFFFu) % 4096u) / 50;
    const int cy = static_cast<int>((xy >> 16) % 4096u) / 50;
    xyreads[cx][cy]++;
    cellrec &cell = xycells[cx][cy];
    const int L = a.readlen;
    // A read longer than N gets no length count, but its cell and its indels at offsets within the
    // tables still count.
    if (L >= 0 && L <= N) readlen[L].count++;

    // An offset outside the read is a failure here, whereas at() answers it with '\0'. A deletion
    // calls this for the check alone, so a read base must follow it.
    auto readbase = [&](int i) {
        if (i < 0 || i >= a.qlen) teskAssertFail("qry[qposn] != '\\0'", __FILE__, __func__);
        return a.qry[i];
    };
    auto refbase = [&](int i) {
        if (i < 0 || i >= a.tlen) teskAssertFail("tgt[tposn] != '\\0'", __FILE__, __func__);
        return a.tgt[i];
    };
    // An indel of length 1 to 4 by homopolymer class and read position.
    auto count = [&](int hp, int pos, bool insertion) {
        // Position 950 falls in bucket 190, the last one; anything beyond would index past the
        // row.
        if (pos < 0 || pos > N) return;
        direc &d = indels[hp][pos / 5];
        (insertion ? d.I : d.D)++;
    };

    // Read and reference offsets of the first reported column: the clipped
    // columns before it still face read bases and reference letters.
    const int tend = std::min(a.tend, a.allen);
    int q = a.qstart < 0 ? 0 : a.qstart, t = 0;
    for (int c = 0; c < a.tstart && c < a.allen; c++) {
        if (a.al[c] != '-') q++;
        if (a.al[c] != '+') t++;
    }
    // Kept for the homopolymer pass below, which starts again from the first reported column.
    const int q0 = q, t0 = t;
    if (q <= N) readlen[q].start++;

    for (int c = a.tstart; c < tend;) {
        const char col = a.al[c];
        if (col == '+') {
            // One event: the inserted bases while they repeat the first.
            const char b = readbase(q);
            // Three inserted columns facing A, A, C make two events, one of length 2 and one of
            // length 1.
            int n = 1;
            while (c + n < tend && a.al[c + n] == '+' && at(a.qry, a.qlen, q + n) == b) n++;
            // Widens the inserted bases to the whole run of that base in the read. With ACAAAG and
            // the A at offset 2 inserted, hs is 2 and he is 5, so the event belongs to homopolymer
            // length 3.
            int hs = q, he = q + n;
            while (hs > 0 && a.qry[hs - 1] == b) hs--;
            while (he < a.qlen && a.qry[he] == b) he++;
            if (n <= N) bylength[n].inserts++;
            // Longer events appear only in bylength, not in the position table or the cell.
            if (n <= 4) {
                const int r = std::min(he - hs, 9);
                // The read is held in the alignment's orientation, so on the reverse strand the
                // position is counted from the other end.
                count(r, a.reverse ? L - he + 1 : hs, true);
                (r == 1 && n == 1 ? cell.I0 : cell.I)++;
            }
            q += n;
            c += n;
        } else if (col == '-') {
            // One event: the deleted letters while they repeat the first.
            readbase(q);
            const char d = refbase(t);
            int n = 1;
            while (c + n < tend && a.al[c + n] == '-' && at(a.tgt, a.tlen, t + n) == d) n++;
            // The read's run of equal bases at the deletion point.
            int hs = 0, off = -1;
            // A deletion before the first read base has no run to its left and keeps hs = 0 and
            // off = -1.
            if (q > 0) {
                const char b = a.qry[q - 1];
                hs = off = q - 1;
                while (hs > 0 && a.qry[hs - 1] == b) hs--;
                // The run goes on to the right only when the bases on both sides of the deletion
                // are equal; otherwise it ends at q - 1.
                if (q < L && a.qry[q] == b)
                    while (off + 1 < a.qlen && a.qry[off + 1] == b) off++;
            }
            // The reference run of the deleted letter around the deleted letters.
            int i = t + n - 1, j = t + n;
            while (i > 0 && a.tgt[i - 1] == d) i--;
            while (j < a.tlen && a.tgt[j] == d) j++;
            // The run length includes the deleted letters. With reference CAAAG and the A at
            // offset 1 deleted, i is 1 and j is 4, so m is 3 and the cell counts it in D; D0 takes
            // only a single letter with no equal neighbour.
            const int m = j - i;
            if (n <= N) bylength[n].deletes++;
            if (n <= 4) {
                count(std::min(m, 9), a.reverse ? L - off : hs, false);
                (n == 1 && m == 1 ? cell.D0 : cell.D)++;
            }
            t += n;
            c += n;
        } else {
            q++;
            t++;
            c++;
        }
    }
    // q is now one past the last reported read base.
    if (q <= N) readlen[q].end++;

    // Homopolymer runs of the read and of the reference, counted as they end.
    q = q0;
    t = t0;
    // Each run starts at 1 for the base at the current offset, and each step compares the next
    // base with it. Read AAC, fully reported, gives one run of 2 and, when at() returns '\0' past
    // the end, one run of 1. A run that continues beyond the last reported column is never closed
    // and so not counted.
    int rq = 1, rt = 1;
    for (int c = a.tstart; c < tend; c++) {
        const char col = a.al[c];
        if (col != '-') {
            q++;
            const char b = at(a.qry, a.qlen, q);
            if (b != '\0' && b == at(a.qry, a.qlen, q - 1)) {
                rq++;
            } else {
                hpcounts[0][std::min(rq, 9)]++;
                rq = 1;
            }
        }
        if (col != '+') {
            t++;
            const char r = at(a.tgt, a.tlen, t);
            // At the transcript's last column a run closes even if tgt continues with the same
            // letter, unless that column is a deletion.
            if (r != '\0' && r == at(a.tgt, a.tlen, t - 1) && (col == '-' || c + 1 < a.allen)) {
                rt++;
            } else {
                hpcounts[1][std::min(rt, 9)]++;
                rt = 1;
            }
        }
    }
}

// maxx and maxy are not merged, because write derives them from xyreads.
void indelStats::add(const indelStats &o) {
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 10; j++) hpcounts[i][j] += o.hpcounts[i][j];
    for (int i = 0; i <= N; i++) {
        readlen[i].count += o.readlen[i].count;
        readlen[i].start += o.readlen[i].start;
        readlen[i].end += o.readlen[i].end;
        bylength[i].inserts += o.bylength[i].inserts;
        bylength[i].deletes += o.bylength[i].deletes;
    }
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < B; j++) {
            indels[i][j].D += o.indels[i][j].D;
            indels[i][j].I += o.indels[i][j].I;
        }
    for (int x = 0; x < CELLS; x++)
        for (int y = 0; y < CELLS; y++) {
            xyreads[x][y] += o.xyreads[x][y];
            cellrec &c = xycells[x][y];
            const cellrec &oc = o.xycells[x][y];
            c.D += oc.D;
            c.D0 += oc.D0;
            c.I0 += oc.I0;
            c.I += oc.I;
        }
}

void indelStats::clearcounts() { memset(static_cast<void *>(this), 0, INDELSTATS_RECORD_BYTES); }

uint32_t indelStats::readxy(const char *name) {
    if (name[0] == '\0') return 0;  // not even the record's marker: nothing to read or decide
    const char *p = name;
    // Nonzero only once an "@SRR" name has been seen. The same number of characters is then
    // skipped in every later name, up to the following space, so p[1] is the first character of
    // the second word.
    if (nameskip != 0) {
        size_t n = strlen(p);
        p += (static_cast<size_t>(nameskip) < n ? nameskip : n);
        while (*p && *p != ' ') p++;
    }
    if (namestyle == 5) return 0;
    if (namestyle == 8) {
        if (strncmp(name, "@SRR", 4) == 0) {
            const char *dot = strchr(name, '.');
            nameskip = static_cast<int32_t>(dot ? dot - name : static_cast<ptrdiff_t>(strlen(name)));
            p = name + nameskip;
            while (*p && *p != ' ') p++;
            if (!*p) {
                namestyle = 5;
                return 0;
            }
        }
        if (p[1] == ' ' || p[1] == '\0') {
            namestyle = 4;
        } else {
            int colons = 0;
            for (const char *q = p + 1; *q && *q != ' '; q++)
                if (*q == ':') colons++;
            // The number of colons in the word selects the layout, and with it how many fields
            // precede X. An unlisted number turns positions off for the run: style 5 returns 0
            // from then on.
            switch (colons) {
            case 0: namestyle = 4; break;
            case 2: namestyle = 3; break;
            case 3: namestyle = 7; break;
            case 4: namestyle = 1; break;
            case 6: namestyle = 2; break;
            default: namestyle = 5; return 0;
            }
        }
    }
    int32_t x = 0, y = 0;
    if (namestyle == 4) {
        if (strnlen(p, 15) < 15) {
            namestyle = 5;
            return 0;
        }
        // Characters 10 to 14 form a base-36 number with A to Z as 0 to 25 and 0 to 9 as 26 to 35.
        // ACAAA is 2 * 36^3 = 93312, giving x = 22 and y = 3200.
        uint32_t v = 0;
        for (int i = 10; i < 15; i++) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            int d;
            if (isalpha(c)) d = c - 65;
            else if (isdigit(c)) d = c - '0' + 26;
            else {
                namestyle = 5;
                return 0;
            }
            v = v * 36 + static_cast<uint32_t>(d);
        }
        x = static_cast<int32_t>(v / 4096);
        y = static_cast<int32_t>(v % 4096);
        return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
    }
    int skip = 3;
    if (namestyle == 3) skip = 1;
    else if (namestyle == 7) skip = 2;
    else if (namestyle == 2) skip = 5;
    // A name with too few colons leaves p at its end, and both coordinates are then 0.
    for (int k = 0; k < skip; k++) {
        while (*p && *p != ':') p++;
        if (*p) p++;
    }
    x = readNumber16(p);
    if (p[0] == ':' && isdigit(static_cast<unsigned char>(p[1]))) {
        p++;
        y = readNumber16(p);
    }
    int style = namestyle;
    // Style 1 is provisional. While both coordinates exceed 999 a read is scaled as style 2 and
    // namestyle stays 1; the first smaller one switches the run to style 0, unscaled, for this and
    // all later reads.
    if (style == 1) {
        if (x <= 999 || y <= 999) namestyle = style = 0;
        else style = 2;
    }
    // For example, 15000 and 2000 become 1400 and 100, which addalignment puts in cell 28, 2.
    if (style == 2) {
        x = (x - 1000) / 10;
        y = (y - 1000) / 10;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
    } else if (style == 7) {
        y = y / 10;
    }
    return (static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16);
}

bool indelStats::write(const std::string &fileName, const std::string &commandLine) {
    FILE *out = fopen(fileName.c_str(), "w");
    if (!out) {
        fprintf(stderr, "Error: Cannot open Indel Stats file %s for writing.\n", fileName.c_str());
        return false;
    }
    bool ok = true;
    // Remembers a failed print; later successes do not clear it.
    auto put = [&](int r) { ok = ok && r >= 0; };
    if (!commandLine.empty()) put(fprintf(out, "# %s\n", commandLine.c_str()));
    put(fprintf(out, "#HPCOUNTS\nQ/T\tLength\tCount\n"));
    for (int qt = 0; qt < 2; qt++)
        for (int len = 1; len <= 9; len++)
            put(fprintf(out, "%d\t%d\t%ld\n", qt, len, static_cast<long>(hpcounts[qt][len])));

    put(fprintf(out, "#XYCOUNTS\nX\tY\tReads\tD\tD0\tI0\tI\n"));
    // maxx has to be final before the search for maxy, which looks only at columns up to it.
    for (int x = 0; x < CELLS; x++)
        for (int y = 0; y < CELLS; y++)
            if (xyreads[x][y] && x > maxx) maxx = static_cast<int16_t>(x);
    for (int x = 0; x <= maxx; x++)
        for (int y = 0; y < CELLS; y++)
            if (xyreads[x][y] && y > maxy) maxy = static_cast<int16_t>(y);
    for (int x = 0; x <= maxx; x++)
        for (int y = 0; y <= maxy; y++) {
            if (!xyreads[x][y]) continue;
            const cellrec &c = xycells[x][y];
            put(fprintf(out, "%d\t%d\t%d\t%d\t%d\t%d\t%d\n", x * 50, y * 50, xyreads[x][y], c.D, c.D0, c.I0, c.I));
        }

    put(fprintf(out, "#READ LENGTH\nLength\tCount\tStart\tEnd\n"));
    // The longest read length counted bounds the rows of the length, indel and indel-length
    // tables.
    int M = 0;
    for (int len = 0; len <= N; len++)
        if (readlen[len].count) M = len;
    for (int len = 0; len <= M; len++)
        put(fprintf(out, "%d\t%ld\t%ld\t%ld\n", len, static_cast<long>(readlen[len].count),
                    static_cast<long>(readlen[len].start), static_cast<long>(readlen[len].end)));

    put(fprintf(out, "#INDELS\nLength\tOffset\tD\tI\n"));
    for (int h = 1; h <= 9; h++)
        for (int b = 0; b <= M / 5; b++)
            put(fprintf(out, "%d\t%d\t%ld\t%ld\n", h, b * 5, static_cast<long>(indels[h][b].D),
                        static_cast<long>(indels[h][b].I)));

    put(fprintf(out, "#INDELBYLENGTH\nLength\tInserts\tDeletes\n"));
    int last = M;
    while (last > 0 && !bylength[last].inserts && !bylength[last].deletes) last--;
    for (int len = 0; len <= last; len++)
        put(fprintf(out, "%d\t%ld\t%ld\n", len, static_cast<long>(bylength[len].inserts),
                    static_cast<long>(bylength[len].deletes)));

    // Saved before fclose, which may change errno. fclose also flushes buffered output, so a write
    // error can first appear there, and its own errno is then reported.
    const int err = ok ? 0 : errno;
    if (fclose(out) != 0 && ok) ok = false;
    if (!ok) {
        fprintf(stderr, "Error: Writing Indel Stats file %s failed: %s.\n", fileName.c_str(),
                strerror(err ? err : errno));
        return false;
    }
    return true;
}
