/*
 * Turns an alignment transcript into the text of the three report styles: CIGAR and MD for SAM,
 * the Native mismatch list, and the pairwise rows; further functions take names, tags and barcodes
 * out of read header lines. In a transcript '+' is a read base without a reference base, '-' a
 * reference base without a read base, and other letters are aligned columns. The writers walk it
 * with a read offset and a reference offset that must advance in step with the columns. The SSE2
 * blocks are shortcuts that have to give the same text as the letter-by-letter code beside them.
 */
#include "report/rptformat.h"

#include <cctype>
#include <cstring>
#include <fnmatch.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/input/alignstats.h"
#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/base/numtext.h"

namespace {

// A count followed by its CIGAR operation or MD letter.
void appendCount(std::string &out, int n, char op) {
    // A count of 0 is written as well; MD needs it between neighbouring mismatches, as in 0C0G.
    appendDecimal(out, n);
    out += op;
}

// Read and reference offsets reached after the columns before tstart.
void skipPrefix(const rptTranscript &t, int &qp, int &tp) {
    // Column 0 stands at read offset qstart and reference offset 0. With qstart 2 and the three
    // columns "+-" and one aligned before tstart, the read offset becomes 4 and the reference
    // offset 2.
    qp = t.qstart < 0 ? 0 : t.qstart;
    tp = 0;
    for (int c = 0; c < t.tstart && c < t.allen; c++) {
        if (t.al[c] != '+') tp++;
        if (t.al[c] != '-') qp++;
    }
}

char readBase(const rptTranscript &t, int qp) {
    // Reaching the NUL means that transcript and row disagree, so the run stops here instead of
    // reading past the row.
    if (t.qry[qp] == '\0') teskAssertFail("qry[qposn] != '\\0'", __FILE__, __func__);
    return t.qry[qp];
}

char refBase(const rptTranscript &t, int tp) {
    if (t.tgt[tp] == '\0') teskAssertFail("tgt[tposn] != '\\0'", __FILE__, __func__);
    return t.tgt[tp];
}

bool isGap(char c) { return c == '+' || c == '-'; }

// toupper of the "C" locale, the aligner's only one, without the library call.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// End of the run of aligned columns from i: the first gap column, or `end`.
int alignedRunEnd(const char *al, int i, int end) {
#if defined(__SSE2__)
    const __m128i plus = _mm_set1_epi8('+'), minus = _mm_set1_epi8('-');
    // Only whole blocks before `end` are loaded, so nothing past it is read; the loop below takes
    // the last columns, fewer than 16. The lowest set bit of the mask is the first gap of the
    // block.
    for (; i + 16 <= end; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(al + i));
        unsigned gaps =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, plus), _mm_cmpeq_epi8(a, minus))));
        if (gaps != 0) return i + __builtin_ctz(gaps);
    }
#endif
    while (i < end && !isGap(al[i])) i++;
    return i;
}

#if defined(__SSE2__)
const __m128i *block(const char *p) { return reinterpret_cast<const __m128i *>(p); }

// 16 letters upper-cased as `upper` does.
__m128i upper16(__m128i b) {
    // The comparisons are signed, so bytes from 128 up count as negative and stay unchanged.
    const __m128i lower =
        _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(b, _mm_set1_epi8('z' + 1)));
    return _mm_sub_epi8(b, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}

// Lanes where the 16 read bases, upper-cased and with '.' as 'N', equal the
// 16 reference letters (bit k for lane k).
unsigned sameBases(const char *q, const char *r) {
    // Just the read is upper-cased. A lower-case reference letter therefore differs here, as it
    // does in the single-column comparison of samCigarMd.
    __m128i b = upper16(_mm_loadu_si128(block(q)));
    const __m128i dot = _mm_cmpeq_epi8(b, _mm_set1_epi8('.'));
    b = _mm_or_si128(_mm_andnot_si128(dot, b), _mm_and_si128(dot, _mm_set1_epi8('N')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_loadu_si128(block(r)))));
}

// True when 16 transcript columns are all aligned ones whose read and
// reference letters are the same letter in either case: columns that give
// no Native mismatch item.
bool quietColumns(const char *al, const char *q, const char *r) {
    const __m128i a = _mm_loadu_si128(block(al));
    const __m128i gaps = _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('+')), _mm_cmpeq_epi8(a, _mm_set1_epi8('-')));
    const __m128i same = _mm_cmpeq_epi8(upper16(_mm_loadu_si128(block(q))), upper16(_mm_loadu_si128(block(r))));
    // A gap column clears its lane even if the two letters under it happen to be equal, so one gap
    // is enough to send the block to the column loop.
    return _mm_movemask_epi8(_mm_andnot_si128(gaps, same)) == 0xffff;
}
#endif

// A separator, a reference position and the item's letters (each written when not NUL).
void appendItem(std::string &out, char sep, int pos, char a, char b = '\0', char c = '\0') {
    out += sep;
    appendDecimal(out, pos);
    out += a;
    if (b != '\0') out += b;
    if (c != '\0') out += c;
}

}  // namespace

// Builds both strings in one walk. `m` collects aligned columns, matching or not, until a gap
// forces an M out; `c` collects matches until a mismatch or deletion forces an MD item out. Read
// ACGT on reference ACTT, all aligned, gives 4M, MD 2T1 and nm 1.
void samCigarMd(const rptTranscript &t, int h5, int h3, samEdit &out) {
    out.cigar.clear();
    out.md.clear();
    out.nm = out.nmismatch = out.ngapopen = 0;
    TESK_ASSERT(t.al != nullptr);
    int qp, tp;
    skipPrefix(t, qp, tp);
    if (h5 > 0) appendCount(out.cigar, h5, 'H');
    // The soft clip covers the read bases before qstart and those in the columns before tstart.
    if (qp != 0) appendCount(out.cigar, qp, 'S');

    int m = 0;  // aligned columns not yet written
    int c = 0;  // matching columns since the last MD item
    // Bases before the rows' ends: within them no base is the terminating NUL.
    const int qlen = static_cast<int>(strlen(t.qry)), tlen = static_cast<int>(strlen(t.tgt));
    auto compareOne = [&]() {
        char q = upper(readBase(t, qp));
        if (q == '.') q = 'N';
        char r = refBase(t, tp);
        if (q == r) {
            c++;
        } else {
            appendCount(out.md, c, r);
            out.nm++;
            out.nmismatch++;
            c = 0;
        }
        qp++;
        tp++;
    };
    auto compare = [&](int n) {
        int j = 0;
#if defined(__SSE2__)
        // Blocks of 16 columns at once; a block holding mismatches writes
        // the MD item of each.
        if (qp + n <= qlen && tp + n <= tlen) {
            // Inside the rows no NUL can turn up, so the end checks are not needed; a stretch that
            // would cross an end goes through compareOne, which has them.
            for (; j + 16 <= n; j += 16) {
                unsigned differ = ~sameBases(t.qry + qp, t.tgt + tp) & 0xffffu;
                int k0 = 0;  // the block's columns up to k0 are written
                // Takes the differing lanes from the lowest up. With c = 5 on entry and mismatches
                // in lanes 3 and 4, the counts written are 8 and 0, and the 11 lanes after them
                // become the new c.
                for (; differ != 0; differ &= differ - 1) {
                    const int k = __builtin_ctz(differ);
                    appendCount(out.md, c + k - k0, t.tgt[tp + k]);
                    out.nm++;
                    out.nmismatch++;
                    c = 0;
                    k0 = k + 1;
                }
                c += 16 - k0;
                qp += 16;
                tp += 16;
            }
        }
#endif
        for (; j < n; j++) compareOne();
        // Mismatches count too, because the CIGAR shows them as part of M.
        m += n;
    };
    int i = t.tstart;
    while (i < t.tend && i < t.allen) {
        if (isGap(t.al[i])) {
            // A gap run is taken whole; opposite insertions and deletions pair up
            // into aligned columns.
            int ins = 0, del = 0;
            // The run is followed up to allen, even beyond tend. `i` then stands after it, and the
            // trailing clip starts counting from `i`, so no column is used twice.
            while (i < t.allen && isGap(t.al[i])) {
                if (t.al[i] == '+') ins++;
                else del++;
                i++;
            }
            // For "++---" p is 2: one deletion is left and written first, then two columns are
            // compared as aligned. With equal numbers no gap is written and the run joins the
            // surrounding M.
            int p = ins < del ? ins : del;
            ins -= p;
            del -= p;
            if (del > 0) {
                if (m > 0) appendCount(out.cigar, m, 'M');
                appendCount(out.cigar, del, 'D');
                // `c` is written even when 0, and restarts after the deleted letters.
                appendCount(out.md, c, '^');
                for (int j = 0; j < del; j++) out.md += refBase(t, tp + j);
                out.nm += static_cast<uint32_t>(del);
                out.ngapopen++;
                tp += del;
                c = 0;
                m = 0;
            } else if (ins > 0) {
                // `c` is left alone, since MD describes reference bases only: five matches on each
                // side of an insertion end up as 10 in MD.
                if (m > 0) appendCount(out.cigar, m, 'M');
                appendCount(out.cigar, ins, 'I');
                out.nm += static_cast<uint32_t>(ins);
                out.ngapopen++;
                qp += ins;
                m = 0;
            }
            compare(p);
        } else {
            int j = alignedRunEnd(t.al, i, t.tend < t.allen ? t.tend : t.allen);
            compare(j - i);
            i = j;
        }
    }
    // MD ends with a count, also when it is 0 after a mismatch in the last column.
    appendDecimal(out.md, c);
    if (m > 0) appendCount(out.cigar, m, 'M');
    int clip = 0;
    for (int k = i; k < t.allen; k++)
        if (t.al[k] != '-') clip++;
    // A qend of -1 means that no read bases lie beyond the transcript. Otherwise, with readlen
    // 100, qend 95 and two read bases in the columns left over, the clip is 7S.
    if (t.qend != -1) clip += t.readlen - t.qend;
    if (clip != 0) appendCount(out.cigar, clip, 'S');
    if (h3 > 0) appendCount(out.cigar, h3, 'H');
}

// Appends the list as one field: the first item is preceded by a tab and later ones by a blank,
// which is what `s` keeps track of. With bsconv 0 or more, the CT or GA word opens the field
// instead. With no item and no such word nothing is added, not even the tab.
void nativeMismatch(const rptTranscript &t, int bsconv, bool iubmatch, std::string &out) {
    char s = '\t';
    if (bsconv >= 0) {
        out += bsconv == 0 ? "\tCT" : "\tGA";
        s = ' ';
    }
    int qp, tp;
    skipPrefix(t, qp, tp);
    // Makes item positions count from 1 at the first reference base of the reported columns,
    // whatever the prefix skipped.
    int b = 1 - tp;
    if (qp != 0) {
        out += s;
        out += "0x";
        appendDecimal(out, qp);
        s = ' ';
    }
    const int cend = t.tend < t.allen ? t.tend : t.allen;
#if defined(__SSE2__)
    // Blocks of 16 aligned, equal columns are skipped whole; after a block
    // that is not, its 16 columns go one by one.
    const int qlen = static_cast<int>(strlen(t.qry)), tlen = static_cast<int>(strlen(t.tgt));
    int nextBlock = t.tstart;
#endif
    for (int c = t.tstart; c < cend; c++) {
#if defined(__SSE2__)
        if (c >= nextBlock) {
            while (c + 16 <= cend && qp + 16 <= qlen && tp + 16 <= tlen &&
                   quietColumns(t.al + c, t.qry + qp, t.tgt + tp)) {
                c += 16;
                qp += 16;
                tp += 16;
            }
            // Put 16 columns ahead so that a block that failed is not tested again at each of its
            // columns.
            nextBlock = c + 16;
            // The skipped blocks may have used up the last columns, and al[c] would then lie
            // outside the reported range.
            if (c >= cend) break;
        }
#endif
        char col = t.al[c];
        if (col == '+') {
            appendItem(out, s, tp + b, '+', readBase(t, qp));
            qp++;
            // A run of inserted bases forms one item, such as 7+AC, placed at the next reference
            // base; deleted bases get an item each, such as 7-A 8-C. The look-ahead leaves c on
            // the last '+', and the outer loop steps past it.
            while (c + 1 < t.tend && c + 1 < t.allen && t.al[c + 1] == '+') {
                out += readBase(t, qp);
                qp++;
                c++;
            }
            s = ' ';
        } else if (col == '-') {
            appendItem(out, s, tp + b, '-', refBase(t, tp));
            tp++;
            s = ' ';
        } else {
            char r = refBase(t, tp);
            char q = readBase(t, qp);
            char ru = upper(r);
            char qu = upper(q);
            // C read as T and G read as A are both taken as conversions in either mode, and are
            // written with '#', as in 12C#T. The separator can be a plain blank because the mode
            // word has already opened the field.
            bool converted = bsconv >= 0 && ((ru == 'C' && qu == 'T') || (ru == 'G' && qu == 'A'));
            if (converted) {
                appendItem(out, ' ', tp + b, r, '#', q);
                s = ' ';
            } else if (qu != 'N' && ru != qu) {
                bool item = rptMismatchColumn(col);
                if (!item && iubmatch) {
                    const iubrec &rr = iub.recOf(r);
                    item = rr.nbases >= 2 && (iub.codeOf(r) & iub.codeOf(q)) != 0;
                }
                if (item) {
                    appendItem(out, s, tp + b, r, '>', q);
                    s = ' ';
                }
            }
            qp++;
            tp++;
        }
    }
    int trail = 0;
    for (int c = t.tend; c < t.allen; c++)
        if (t.al[c] != '-') trail++;
    // Adds the read bases beyond the transcript to those in the columns after tend; the sum
    // follows the 'x' of the last item.
    if (t.qend != -1) trail += t.readlen - t.qend;
    if (trail != 0) {
        int refcols = 0;
        for (int c = 0; c < t.tend && c < t.allen; c++)
            if (t.al[c] != '+') refcols++;
        appendItem(out, s, refcols + 1, 'x');
        appendDecimal(out, trail);
    }
}

// The query row shows the whole read, while the match and reference rows stop at `end`. For the
// columns to line up, the three rows must give the same width to the qs bases and to the prefix
// before tstart.
void blastRows(const rptTranscript &t, int strand, int64_t refpos, std::string &out) {
    int len = t.readlen;
    int qs = t.qstart > 0 ? t.qstart : 0;
    int pre = t.tstart < t.allen ? t.tstart : t.allen;
    int end = t.tend < t.allen ? t.tend : t.allen;
    // Letters before the rows' ends are copied in runs; a run that would reach
    // an end goes letter by letter, so the end checks stop the program there.
    const int qlen = static_cast<int>(strlen(t.qry)), tlen = static_cast<int>(strlen(t.tgt));
    // Columns of [from, to) that are not `gap`.
    auto countNot = [&](int from, int to, char gap) {
        // Leaving out '-' counts read bases, leaving out '+' counts reference bases.
        int k = 0;
        for (int c = from; c < to; c++) k += t.al[c] != gap;
        return k;
    };

    // Query row: every read base in order, '-' for deleted reference bases.
    out += "\nQuery  ";
    // On the reverse strand the numbers run from the read length down to 1.
    appendPadded(out, strand == 0 ? 1 : len, 9);
    out += ' ';
    int q = 0;
    auto nextRead = [&]() {
        if (t.qry[q] == '\0') teskAssertFail("*q != '\\0'", __FILE__, __func__);
        out += t.qry[q++];
    };
    auto reads = [&](int n) {
        if (q + n <= qlen) {
            out.append(t.qry + q, static_cast<size_t>(n));
            q += n;
        } else {
            for (int k = 0; k < n; k++) nextRead();
        }
    };
    reads(qs);
    // Prefix deletions get no '-' here; the other rows leave just shownPre blanks for the prefix,
    // so a dash would shift what follows.
    reads(countNot(0, pre, '-'));
    for (int c = pre; c < t.allen;) {
        if (t.al[c] == '-') {
            out += '-';
            c++;
            continue;
        }
        int e = c;
        while (e < t.allen && t.al[e] != '-') e++;
        reads(e - c);
        c = e;
    }
    if (t.qend > 0 && t.qend < len) reads(len - t.qend);
    out += "  ";
    appendDecimal(out, strand == 0 ? len : 1);

    // Match row.
    out += '\n';
    // 17 is the width of the row label (7), the padded number (9) and a blank.
    out.append(17 + static_cast<size_t>(qs), ' ');
    int qp = qs, tp = 0;
    const int shownPre = countNot(0, pre, '-');
    out.append(static_cast<size_t>(shownPre), ' ');
    qp += shownPre;
    tp += countNot(0, pre, '+');
    for (int c = pre; c < end; c++) {
#if defined(__SSE2__)
        // 16 aligned columns within the rows at once.
        while (c + 16 <= end && qp + 16 <= qlen && tp + 16 <= tlen) {
            const __m128i a = _mm_loadu_si128(block(t.al + c));
            const __m128i gaps =
                _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('+')), _mm_cmpeq_epi8(a, _mm_set1_epi8('-')));
            // A block with a gap is left to the column code, since the read and reference offsets
            // no longer move together in it.
            if (_mm_movemask_epi8(gaps) != 0) break;
            const __m128i same =
                _mm_cmpeq_epi8(upper16(_mm_loadu_si128(block(t.qry + qp))), _mm_loadu_si128(block(t.tgt + tp)));
            const __m128i marks =
                _mm_or_si128(_mm_and_si128(same, _mm_set1_epi8('|')), _mm_andnot_si128(same, _mm_set1_epi8(' ')));
            char row[16];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row), marks);
            out.append(row, 16);
            c += 16;
            qp += 16;
            tp += 16;
        }
        // The blocks may have reached `end`, and the column code must not run there.
        if (c >= end) break;
#endif
        char col = t.al[c];
        if (col == '+') {
            out += '-';
            qp++;
        } else if (col == '-') {
            out += '-';
            tp++;
        } else {
            char qu = upper(readBase(t, qp));
            out += qu == refBase(t, tp) ? '|' : ' ';
            qp++;
            tp++;
        }
    }

    // Reference row.
    out += "\nSbjct  ";
    appendPadded(out, refpos, 9);
    out += ' ';
    out.append(static_cast<size_t>(qs), ' ');
    out.append(static_cast<size_t>(shownPre), ' ');
    tp = countNot(0, pre, '+');
    int shown = 0;  // reference letters of the reported columns
    for (int c = pre; c < end;) {
        if (t.al[c] == '+') {
            out += '-';
            c++;
            continue;
        }
        int e = c;
        while (e < end && t.al[e] != '+') e++;
        // Tested before copying, because append takes the given length without looking for the
        // NUL; refBase does look.
        if (tp + (e - c) <= tlen) {
            out.append(t.tgt + tp, static_cast<size_t>(e - c));
        } else {
            for (int k = 0; k < e - c; k++) out += refBase(t, tp + k);
        }
        tp += e - c;
        shown += e - c;
        c = e;
    }
    out += "  ";
    // Position of the last reference letter shown; inserted columns do not count. From refpos 51
    // with 30 letters shown it is 80.
    appendDecimal(out, refpos - 1 + shown);
    out += '\n';
}

bool samQnameValid(const char *name, size_t n) {
    if (n < 1 || n > 254 || name[0] == '@') return false;
    size_t i = 0;
    // sixteen characters at a time (signed bytes, as char is here: those from 128 up are below '!')
    const __m128i low = _mm_set1_epi8('!' - 1), high = _mm_set1_epi8('~' + 1);
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name + i));
        // A failing block decides nothing by itself: the loop below meets the bad character again
        // and returns false.
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(high, c), _mm_cmpgt_epi8(c, low))) != 0xFFFF) break;
    }
    for (; i < n; i++)
        if (name[i] < '!' || name[i] > '~') return false;
    return true;
}

// With a mate, the name is the common start of both headers up to the first white space, less one
// '/' at its end: @r7/1 and @r7/2 give r7. Without a mate it is the header's first word. The
// leading '@' or '>' is skipped in both cases.
void samQname(const std::string &hdr, const std::string *mate, std::string &out) {
    const char *s = hdr.c_str();
    if (mate == nullptr || hdr.size() <= 1) {
        size_t e = 1;
        // the name ends at the first blank or tab (sixteen characters at a time)
        const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
        for (; e + 16 <= hdr.size(); e += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + e));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, blank), _mm_cmpeq_epi8(c, tab))) != 0) break;
        }
        while (e < hdr.size() && s[e] != ' ' && s[e] != '\t') e++;
        if (hdr.size() > 1) out.append(s + 1, e - 1);
        return;
    }
    const char *m = mate->c_str();
    if (s[1] == '\0' || s[1] != m[1]) {
        out += '.';
        return;
    }
    size_t k = 1, len;
    // On entry s[k] equals m[k] and is not NUL, so looking one character ahead stays within both
    // strings, their terminating NUL included.
    for (;; k++) {
        if (isspace(static_cast<unsigned char>(s[k]))) {
            len = k - 1;
            break;
        }
        if (s[k + 1] == '\0' || s[k + 1] != m[k + 1]) {
            len = k;
            break;
        }
    }
    if (len > 0 && s[len] == '/') len--;
    // Nothing may be left once the '/' is dropped, as with @/1 and @/2; a '.' keeps the field from
    // being empty.
    if (len == 0) out += '.';
    else out.append(s + 1, len);
}

bool copyHeaderTag(const std::string &hdrline, const char *tag, const char *rename, std::string &out) {
    // The separator is part of the key, so the tag is found only at the start of a word. The tab
    // form is tried only when no blank form exists.
    std::string key = std::string(" ") + tag + ":";
    size_t at = hdrline.find(key);
    if (at == std::string::npos) {
        key[0] = '\t';
        at = hdrline.find(key);
    }
    if (at == std::string::npos) return false;
    at++;
    size_t end = hdrline.find_first_of(" \t", at);
    if (end == std::string::npos) end = hdrline.size();
    out += '\t';
    if (rename == nullptr) {
        out.append(hdrline, at, end - at);
    } else {
        // `at` is already past the separator, hence the 1 taken off the key length. Tag BC renamed
        // to RX turns BC:Z:ACGT into RX:Z:ACGT.
        size_t v = at + key.size() - 1;
        out += rename;
        out += ':';
        out.append(hdrline, v, end - v);
    }
    return true;
}

size_t headerTagStart(const std::string &hdr) {
    size_t a = hdr.find_first_of(" \t");
    if (a == std::string::npos) return std::string::npos;
    a++;
    // Steps over a comment word such as 1:N:0:ACGT. The pattern demands a blank or tab after it,
    // so the search that follows finds one. For "@r1 1:N:0:ACGT BC:Z:ACGT" the result is 15.
    if (fnmatch("[12]:[YN]:*:*[ \t]*", hdr.c_str() + a, 0) == 0) {
        size_t b = hdr.find_first_of(" \t", a);
        a = b + 1;
    }
    if (fnmatch("[A-Za-z][A-Za-z0-9]:[AifZHB]:*", hdr.c_str() + a, 0) == 0) return a;
    return std::string::npos;
}

std::string casavaBarcode(const std::string &hdr) {
    size_t a = hdr.find_first_of(" \t");
    if (a == std::string::npos) return std::string();
    a++;
    size_t e = hdr.find_first_of(" \t", a);
    // Cut to a single word, so that colons in later tags cannot be taken for the last one of the
    // comment.
    std::string comment = hdr.substr(a, e == std::string::npos ? std::string::npos : e - a);
    if (fnmatch("[12]:[YN]:*:*", comment.c_str(), 0) != 0) return std::string();
    // The pattern guarantees the colon. 1:N:0:ACGT gives ACGT, and a comment ending in a colon
    // gives an empty string.
    return comment.substr(comment.rfind(':') + 1);
}
