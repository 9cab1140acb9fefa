// teskcutmask: writes a reference as FASTA in upper case inside CCGG-bounded
// fragments no longer than maxlength and in lower case elsewhere, from a
// nucleotide index and a sorted list of CCGG sites on standard input.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "core/base/ksindex.h"

namespace {

const char *kUsage =
    "teskcutmask V1.0\n"
    "\n"
    "\n"
    "Usage:\n"
    "        teskcutmask ref.kdx maxlength <CCGG.tsv >rrbs.masked.ref.fa\n"
    "\n"
    "Where..\n"
    "        ref.kdx     is an unmasked indexed reference genome from teskindex\n"
    "        maxlength   is maximum expected read length and sets maximum distance between unmasked CCGG sites.\n"
    "        CCGG.tsv    is a list of CCGG sites in the reference. This list can be generated with the command\n"
    "                       teskutil tag ref.kdx CCGG | sort -k 1,1 -k2,2n >CCGG.tsv\n"
    "                    ref.kdx is a normal (NOT a bisulphite index) teskindex of the reference fasta file. \n"
    "\n"
    "A new lower case masked index can then be built and used with teskalign.\n"
    "          teskindex -b -m -k 17 -s 1 rrbs.masked.ref.kdx rrbs.masked.ref.fa \n";

[[noreturn]] void lineError(long lineNo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the process with status 255, so callers need no return after it.
void lineError(long lineNo, const char *fmt, ...) {
    fprintf(stderr, "teskcutmask: Error on line %ld: ", lineNo);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    teskExit(255);
}

// Writes letters 60 to a line.
class fastaOut {
public:
    // col carries over between calls, so a change of case in the middle of a line does not break
    // it. The buffer is written out once it holds 1 MiB.
    void letters(const char *s, int n, bool lower) {
        for (int i = 0; i < n; ++i) {
            buf.push_back(lower ? static_cast<char>(tolower(static_cast<unsigned char>(s[i]))) : s[i]);
            if (++col == 60) {
                buf.push_back('\n');
                col = 0;
            }
        }
        if (buf.size() >= (1u << 20)) flush();
    }
    // Adds nothing after a full line: a sequence of 120 bases ends with col 0 and gets no blank
    // line.
    void endline() {
        if (col != 0) buf.push_back('\n');
        col = 0;
    }
    void text(const std::string &s) { buf += s; }
    void flush() {
        if (!buf.empty() && fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) writeError();
        buf.clear();
    }
    void finish() {
        flush();
        // Data may still wait in stdio after fwrite has succeeded; flushing it here lets a full
        // disk show as an error instead of a short file.
        if (fflush(stdout) != 0 || ferror(stdout)) writeError();
    }

private:
    [[noreturn]] static void writeError() { teskFatal("teskcutmask: Error writing the output: %s\n", strerror(errno)); }
    std::string buf;
    int col = 0;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "teskcutmask: Error: Wrong number of arguments for teskcutmask.\n");
        fprintf(stderr, "teskcutmask: For usage enter %s --help\n", argv[0]);
        return 255;
    }
    // Text that does not start with a number gives 0 and is refused by the next test.
    const long maxlen = strtol(argv[2], nullptr, 10);
    if (maxlen < 1) {
        fprintf(stderr,
                "teskcutmask: Maxlength should be >0. Usually 250 but depends on your fragment size selection.\n");
        fprintf(stderr, "teskcutmask: For usage enter %s --help\n", argv[0]);
        return 255;
    }
    ksindex idx;
    idx.load("teskcutmask", argv[1], {.validate = true, .useMmap = true});

    // Sequences are looked up by the name the site list uses: the title up to
    // its first blank (as the tag search prints it), else the plain name.
    std::unordered_map<std::string, int> byTagName;
    // emplace keeps the first entry, so of several sequences with one tag name the one with the
    // lowest number is found.
    for (int64_t i = 0; i < idx.nsequences(); ++i)
        byTagName.emplace(idx.gettagname(static_cast<int>(i)), static_cast<int>(i));

    lineReader in;
    if (!in.open("-")) {
        fprintf(stderr, "teskcutmask: Error: cannot read the site list from standard input.\n");
        return 255;
    }
    fastaOut out;
    char piece[61];
    std::string line, current;
    std::unordered_set<std::string> done;
    bool open = false;
    // L is the length of the current sequence, n the next position to write and p the last site,
    // both 1-based; p is -1 until the first site.
    int64_t L = 0, n = 1, p = -1;
    uint64_t start = 0;

    // Writes positions from..to (1-based, inclusive) of the current sequence.
    auto writeRange = [&](int64_t from, int64_t to, bool lower) {
        while (from <= to) {
            int want = static_cast<int>(std::min<int64_t>(60, to - from + 1));
            int got = idx.GetRefSequencena(start + static_cast<uint64_t>(from - 1), piece, want);
            // Without this exit, a read that returns nothing would leave from unchanged and repeat
            // for ever.
            if (got <= 0) break;
            out.letters(piece, got, lower);
            from += got;
        }
    };
    auto finishSequence = [&]() {
        // The end of the sequence acts as a last site at L + 1. With maxlength 250, L 1000 and a
        // last site at 900, g is 101 and the tail is written in upper case.
        int64_t g = L + 1 - p;
        writeRange(n, L, g > maxlen);
        done.insert(current);
        open = false;
    };

    long lineNo = 0;
    while (in.getline(line)) {
        ++lineNo;
        size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            fprintf(stderr, "teskcutmask: Error on line %ld didn't find a delimiter '%s'.\n", lineNo, line.c_str());
            return 255;
        }
        std::string name = line.substr(0, blank);
        const char *num = line.c_str() + blank + 1;
        char *endp = nullptr;
        // strtoll leaves errno alone on success, so an old value has to be cleared before ERANGE
        // is tested.
        errno = 0;
        long long site = strtoll(num, &endp, 10);
        while (endp && (*endp == ' ' || *endp == '\t' || *endp == '\r')) ++endp;
        if (endp == num || *endp != 0 || errno == ERANGE) lineError(lineNo, "position '%s' is not a number.\n", num);
        if (!open || name != current) {
            // The tail needs the L, n, p and start of the old sequence, so it is written before
            // they are replaced.
            if (open) finishSequence();
            // Output goes out in input order and cannot be reopened, so the sites of one sequence
            // must stand together.
            if (done.count(name)) lineError(lineNo, "sequence %s appears again after other sequences.\n", name.c_str());
            auto it = byTagName.find(name);
            int i = it != byTagName.end() ? it->second : idx.findname(name.c_str(), -1);
            if (i < 0) lineError(lineNo, "sequence %s is not in the index.\n", name.c_str());
            current = name;
            start = idx.seq(i).start;
            L = idx.seq(i).length;
            out.endline();
            out.text(">" + name + "\n");
            n = 1;
            p = -1;
            open = true;
        }
        if (site < 1) lineError(lineNo, "position %lld is below 1.\n", site);
        if (site > L)
            lineError(lineNo, "position %lld is past the end of %s (%ld bases).\n", site, name.c_str(),
                      static_cast<long>(L));
        // teskutil tag lists a site again for each base an N or IUB code after
        // it allows: a repeat adds nothing, only a descending order is wrong.
        if (p >= 1 && site == p) continue;
        if (p >= 1 && site < p)
            lineError(lineNo, "position %lld is not above the previous site %ld.\n", site, static_cast<long>(p));
        int64_t g = site - p;
        // A short fragment takes in the 4 bases of the site that ends it; a long one stops before
        // the site, which then goes with the next fragment. With maxlength 250 and sites 100, 300
        // and 900, the ranges 1 to 103 and 104 to 303 are upper case, 304 to 899 is lower case,
        // and n is then 900.
        int64_t e = g > maxlen ? site : site + 4;
        // A site in the last 3 bases would otherwise reach past the end: with L 1000 and site 998,
        // e drops from 1002 to 1001.
        if (e > L + 1) e = L + 1;
        writeRange(n, e - 1, g > maxlen);
        // n must not move back, or bases would be written twice. With maxlength 2 and sites 100,
        // 102 and 105, n is already 106 when the last site gives e = 105.
        if (e > n) n = e;
        p = site;
    }
    if (open) finishSequence();
    out.endline();
    out.finish();
    return 0;
}
