/*
 * Turns variant lines into per-chromosome lists of SNPs and indels for forward scanning. For each
 * line load filters by quality, works out the zygosity from AF or GT, and stores either a SNP with
 * one letter for its bases or a homozygous replacement; loadwgsim stores SNPs only. Both get the
 * chromosome's record from current, which notes records out of order, and end with finish, which
 * sorts where needed, adds the sentinels and resets the cursors. Lookups by chromosome and report
 * expect that finish has run.
 */
#include "util/vcffile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "core/base/iubcodes.h"
#include "util/textio.h"

namespace {
constexpr uint32_t kSentinel = 0xFFFFFFFFu;

// The tab-separated fields of a line, without copying.
void splitTabs(std::string_view line, std::vector<std::string_view> &f) {
    // The views point into the caller's line and hold only until that line changes. Empty fields
    // are kept, so column numbers stay right: two tabs in a row give an empty field between them.
    f.clear();
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos) {
            f.push_back(line.substr(pos));
            return;
        }
        f.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

std::string_view field(const std::vector<std::string_view> &f, size_t i) {
    return i < f.size() ? f[i] : std::string_view();
}

// The value of the INFO key "AF=" (at the start of INFO or after ';'); npos when absent.
size_t afValue(std::string_view info) {
    // The key is compared only where a key can start, so "MAF=" does not match. For "DP=9;AF=1.00"
    // the second step starts at 5 and the result is 8.
    for (size_t p = 0; p < info.size();) {
        if (info.compare(p, 3, "AF=") == 0) return p + 3;
        size_t semi = info.find(';', p);
        if (semi == std::string_view::npos) break;
        p = semi + 1;
    }
    return std::string_view::npos;
}

// Number of ':'-separated subfields before "GT" in FORMAT; -1 when absent.
int gtIndex(std::string_view format) {
    // "GT:AD" gives 0 and "DP:GT:AD" gives 1.
    int n = 0;
    size_t p = 0;
    for (;;) {
        size_t colon = format.find(':', p);
        std::string_view sub = format.substr(p, colon == std::string_view::npos ? colon : colon - p);
        if (sub == "GT") return n;
        if (colon == std::string_view::npos) return -1;
        ++n;
        p = colon + 1;
    }
}

// ALT is one to three single characters separated by commas (text after a
// third comma ignored): codes of the characters, 0 for those absent.
bool snpAlts(std::string_view alt, int codes[4]) {
    codes[1] = codes[2] = codes[3] = 0;
    for (int k = 1; k <= 3; ++k) {
        // The characters sit at offsets 0, 2 and 4. "A,T" fills codes[1] and codes[2] and ends at
        // k = 2; "AT" fails at once because its second character is not a comma. codes[0] is left
        // to the caller.
        size_t at = static_cast<size_t>(2 * (k - 1));
        if (at >= alt.size()) return false;
        codes[k] = iub.codeOf(alt[at]);
        if (at + 1 == alt.size()) return true;
        if (alt[at + 1] != ',') return false;
        if (k == 3) return true;
    }
    return true;
}

// Alternate texts that are sequence: letters of the nucleotide code only
// (symbolic alleles such as <DEL>, '*' and breakends are not).
bool isSequence(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (iub.codeOf(c) == 0) return false;
    return true;
}

bool equalNoCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
// Works in one direction only, with the prefix on the first name, so callers try both orders.
bool chrEqual(const std::string &withChr, const std::string &plain) {
    return withChr.size() == plain.size() + 3 && strncasecmp(withChr.data(), "chr", 3) == 0 &&
           strncasecmp(withChr.data() + 3, plain.data(), plain.size()) == 0;
}
}  // namespace

// Reads one allele per turn and ORs its code into codeOut. With "0/1" the result is 1 and allele
// is 1; with "1/1" it is 0 and 1; with "1/2" it is 0 with allele 0, since no single allele is
// named. On a negative result codeOut and allele may be half filled and must not be used.
int genotypeOf(std::string_view gt, const int codes[4], int &codeOut, int &allele) {
    codeOut = 0;
    allele = -1;
    bool ref = false;
    size_t end = gt.find(':');
    gt = gt.substr(0, end);
    if (gt.empty()) return -2;
    size_t p = 0;
    for (;;) {
        // Reached after a trailing separator, as in "0/", which counts as malformed.
        if (p >= gt.size()) return -2;
        char c = gt[p];
        int a;
        if (c == '.') {
            a = -1;
            ++p;
        } else if (c >= '0' && c <= '9') {
            if (p + 1 < gt.size() && gt[p + 1] >= '0' && gt[p + 1] <= '9') return -2;
            a = c - '0';
            if (a > 3) return -2;
            ++p;
        } else {
            return -2;
        }
        // One missing allele makes the whole genotype a no call, so "1/." gives -1 as "./." does.
        if (a < 0) return -1;
        codeOut |= codes[a];
        if (a == 0) ref = true;
        else if (allele < 0) allele = a;
        else if (allele != a) allele = 0;
        if (p == gt.size()) break;
        if (gt[p] != '/' && gt[p] != '|') return -2;
        ++p;
    }
    if (ref) return 1;
    return 0;
}

// The change is a running total: after a total of 2, an indel with a REF of 3 bases and an
// alternate of 1 gives 2 + 1 - 3 = 0. Only the text before the first comma of alt counts.
void vcfchrom::addindel(uint32_t position, int32_t refLength, const std::string &alt) {
    std::string cut = alt.substr(0, alt.find(','));
    int32_t before = indels.empty() ? 0 : indels.back().lengthChange;
    indels.push_back({position, before + static_cast<int32_t>(cut.size()) - refLength, refLength, cut});
}

// The empty record gets sentinels too, so a scan for an unknown chromosome stops like any other.
vcffile::vcffile() {
    none.snps.push_back({kSentinel, 'N', 'N'});
    none.indels.push_back({kSentinel, 0, 0, std::string()});
}

// Returns the record for chrom, adding it when new, and marks it unsorted when the name comes back
// after another or the position drops. The search runs only when the name differs from that of the
// last call. The reference holds until the next chromosome is added, which may move the vector's
// elements.
vcfchrom &vcffile::current(const std::string &chrom, uint32_t pos, const std::string &path) {
    if (_current < 0 || chromosomes[static_cast<size_t>(_current)].name != chrom) {
        int found = -1;
        for (size_t i = 0; i < chromosomes.size(); ++i)
            if (chromosomes[i].name == chrom) found = static_cast<int>(i);
        if (found < 0) {
            chromosomes.push_back(vcfchrom{});
            chromosomes.back().name = chrom;
            found = static_cast<int>(chromosomes.size()) - 1;
        } else if (!chromosomes[static_cast<size_t>(found)].unsorted) {
            chromosomes[static_cast<size_t>(found)].unsorted = true;
            fprintf(stderr,
                    "# Warning: '%s' is not sorted: %s appears again at line %d; its records are sorted by "
                    "position.\n",
                    path.c_str(), chrom.c_str(), _lineNumber);
        }
        _current = found;
    }
    vcfchrom &c = chromosomes[static_cast<size_t>(_current)];
    // SNPs and indels share the file order, so the later of the two last stored positions is the
    // one to compare with. An equal position is not out of order.
    uint32_t last = 0;
    if (!c.snps.empty()) last = c.snps.back().position;
    if (!c.indels.empty()) last = std::max(last, c.indels.back().position);
    if (pos < last && !c.unsorted) {
        c.unsorted = true;
        fprintf(stderr,
                "# Warning: '%s' is not sorted: position %u of %s at line %d follows %u; its records are sorted "
                "by position.\n",
                path.c_str(), pos, chrom.c_str(), _lineNumber, last);
    }
    return c;
}

void vcffile::finish(const std::string & /*path*/) {
    auto close = [](vcfchrom &c) {
        if (c.unsorted) {
            // The stable sort keeps file order among equal positions, so unique keeps the first
            // SNP of the file, the same choice the loaders make for neighbouring records.
            std::stable_sort(c.snps.begin(), c.snps.end(),
                             [](const vcfsnp &a, const vcfsnp &b) { return a.position < b.position; });
            c.snps.erase(std::unique(c.snps.begin(), c.snps.end(),
                                     [](const vcfsnp &a, const vcfsnp &b) { return a.position == b.position; }),
                         c.snps.end());
            std::stable_sort(c.indels.begin(), c.indels.end(),
                             [](const vcfindel &a, const vcfindel &b) { return a.position < b.position; });
            // The totals were added up in file order and must be rebuilt after sorting. Changes of
            // +2 at 500 and then -1 at 100 were stored as 2 and 1; sorted by position they become
            // -1 and 1.
            int32_t run = 0;
            for (vcfindel &d : c.indels) {
                run += static_cast<int32_t>(d.alternate.size()) - d.refLength;
                d.lengthChange = run;
            }
        }
        // The sentinels go in after the sort and the rebuilding of totals. The indel sentinel
        // carries the last total, so a scan that reaches it still reads the chromosome's full
        // change.
        if (c.snps.empty() || c.snps.back().position != kSentinel) c.snps.push_back({kSentinel, 'N', 'N'});
        c.indels.push_back({kSentinel, c.indels.empty() ? 0 : c.indels.back().lengthChange, 0, std::string()});
        c.snpCursor = c.indelCursor = 0;
    };
    for (vcfchrom &c : chromosomes) close(c);
    none.snpCursor = none.indelCursor = 0;
}

void vcffile::load(const std::string &path, double minQuality, int sample) {
    lineReader in;
    if (!in.open(path)) teskFatal("Error opening VCF SNP file '%s'\n", path.c_str());
    _lineNumber = 0;
    std::string line;
    bool cr = false;
    std::vector<std::string_view> f;
    std::string chrom;
    while (readLine(in, line, cr)) {
        ++_lineNumber;
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty()) continue;
        splitTabs(line, f);
        std::string_view qual = field(f, 5);
        // A QUAL that does not start with a digit, such as '.', is not tested against the minimum
        // and the line is kept.
        if (!qual.empty() && qual[0] >= '0' && qual[0] <= '9' &&
            strtod(std::string(qual).c_str(), nullptr) < minQuality)
            continue;
        chrom.assign(field(f, 0));
        uint32_t pos = static_cast<uint32_t>(leadingLong(field(f, 1)));
        std::string_view ref = field(f, 3);
        std::string_view alt = field(f, 4);

        // Zygosity: by AF when no sample was chosen, else by the sample's GT.
        int codes[4] = {ref.empty() ? 0 : iub.codeOf(ref[0]), 0, 0, 0};
        // For a longer REF snpAlts is not called and the ALT codes stay 0. The genotype still
        // gives the zygosity and the allele number, which is what the indel branch needs.
        bool isSnp = ref.size() == 1 && snpAlts(alt, codes);
        int zyg;
        bool haveGt = false;
        int gtCode = 0, allele = -1;
        size_t af = sample < 0 ? afValue(field(f, 7)) : std::string_view::npos;
        if (af != std::string_view::npos) {
            std::string_view info = field(f, 7);
            // Only the first character counts: "1.00" is homozygous, "0.50" heterozygous.
            zyg = af < info.size() && info[af] == '1' ? 0 : 1;
        } else {
            int gi = gtIndex(field(f, 8));
            if (gi < 0 || field(f, 8).empty()) {
                // Without a genotype the line counts as heterozygous, so a SNP keeps its reference
                // base in the mix and any other variant is dropped below.
                zyg = 1;
            } else {
                // Nine fixed columns come before the samples, so sample 1 is field 9 and sample 2
                // is field 10. Without a chosen sample the first one is used.
                size_t col = sample > 0 ? static_cast<size_t>(8 + sample) : 9;
                if (col >= f.size())
                    teskFatal("Error: Requested sample %d but only %d samples on vcf line number %d!\n%s\n", sample,
                              static_cast<int>(f.size()) - 9, _lineNumber, line.c_str());
                std::string_view s = f[col];
                // Drops the subfields before GT. Those after it may stay, because genotypeOf stops
                // at the first ':'. Too few subfields leave an empty text, which is reported as
                // not understood.
                for (int k = 0; k < gi; ++k) {
                    size_t colon = s.find(':');
                    s = colon == std::string_view::npos ? std::string_view() : s.substr(colon + 1);
                }
                zyg = genotypeOf(s, codes, gtCode, allele);
                haveGt = true;
                if (zyg == -2) {
                    fprintf(stderr, "# Warning: Genotype '%.*s' on vcf line number %d not understood; line skipped.\n",
                            static_cast<int>(s.find(':') == std::string_view::npos ? s.size() : s.find(':')), s.data(),
                            _lineNumber);
                    continue;
                }
            }
        }
        if (zyg < 0) continue;
        if (!alt.empty() && alt[0] == '.') {
            // The warning is printed ten times at most for this object, but every such line is
            // skipped.
            if (_dotWarnings++ < 10) fprintf(stderr, "Warning: Alt Allele encoded as '.'. \n");
            continue;
        }
        // Called only for lines that passed the filters above, so skipped lines neither add a
        // chromosome nor affect the order check.
        vcfchrom &c = current(chrom, pos, path);
        if (isSnp) {
            // A GT already holds exactly the called bases. Without one every ALT base is taken,
            // and the reference base is added when heterozygous: REF A with ALT G gives A|G,
            // written as R. A REF of 'N' is left out, as it would add no definite base.
            int g = haveGt ? gtCode : (codes[1] | codes[2] | codes[3]);
            if (!haveGt && zyg == 1 && ref[0] != 'N') g |= codes[0];
            // Nothing to write: the reference itself, or no base at all (ALT '*').
            if (g == codes[0] || g == 0) continue;
            // The first SNP stored at a position wins over later ones.
            if (!c.snps.empty() && c.snps.back().position == pos) continue;
            c.snps.push_back({pos, ref[0], static_cast<char>(iubcodes::rec[g].letter)});
            continue;
        }
        // Other variants: homozygous ones only, with the allele the genotype names.
        if (zyg != 0) continue;
        // Without a GT the first ALT is taken. A genotype such as "1/2" has allele 0 and is
        // skipped, as no single text could replace REF.
        int which = haveGt ? allele : 1;
        if (which < 1) continue;
        std::string_view a = alt;
        // Steps over one ALT text per turn: with "AT,ATT" and allele 2 it leaves "ATT".
        for (int k = 1; k < which; ++k) {
            size_t comma = a.find(',');
            a = comma == std::string_view::npos ? std::string_view() : a.substr(comma + 1);
        }
        a = a.substr(0, a.find(','));
        if (!isSequence(a) || !isSequence(ref)) continue;
        c.addindel(pos, static_cast<int32_t>(ref.size()), std::string(a));
    }
    finish(path);
}

// Reads chromosome, position, reference and alternate from the first four fields. Lines with '-'
// as either base are insertions or deletions and are skipped, so the indel lists get nothing but
// their sentinel.
void vcffile::loadwgsim(const std::string &path) {
    lineReader in;
    if (!in.open(path)) teskFatal("Error opening wgsim SNP file '%s'\n", path.c_str());
    _lineNumber = 0;
    std::string line;
    bool cr = false;
    std::vector<std::string_view> f;
    std::string chrom;
    while (readLine(in, line, cr)) {
        ++_lineNumber;
        if (line.empty() || line[0] == '#') continue;
        splitTabs(line, f);
        std::string_view ref = field(f, 2), alt = field(f, 3);
        if (ref.empty() || alt.empty() || ref[0] == '-' || alt[0] == '-') continue;
        chrom.assign(field(f, 0));
        uint32_t pos = static_cast<uint32_t>(leadingLong(field(f, 1)));
        vcfchrom &c = current(chrom, pos, path);
        if (iub.codeOf(alt[0]) == 0) continue;  // not a base letter
        if (!c.snps.empty() && c.snps.back().position == pos) continue;
        // The alternate letter may itself be a code for several bases; it is stored as the
        // genotype without adding the reference base.
        c.snps.push_back({pos, ref[0], static_cast<char>(iubcodes::rec[iub.codeOf(alt[0])].letter)});
    }
    finish(path);
}

vcfchrom &vcffile::chromosome(const std::string &name) {
    // The cast is valid because this object is not const here; it lets both overloads share one
    // search.
    return const_cast<vcfchrom &>(static_cast<const vcffile *>(this)->chromosome(name));
}

// Names equal but for case are tried over the whole list before the "chr" forms, so with both "1"
// and "chr1" loaded each name finds its own record. Unknown names all get the same shared empty
// record, including its cursors.
const vcfchrom &vcffile::chromosome(const std::string &name) const {
    for (const vcfchrom &c : chromosomes)
        if (equalNoCase(c.name, name)) return c;
    for (const vcfchrom &c : chromosomes)
        if (chrEqual(name, c.name) || chrEqual(c.name, name)) return c;
    return none;
}

void vcffile::report() const {
    fprintf(stderr, "VCF Load Complete\nCHROM\tSNPS\tINDELS\n");
    for (const vcfchrom &c : chromosomes) {
        // One is taken off each size for the sentinel, so the counts are right only after finish.
        // Chromosomes with neither kind of record are left out.
        long s = static_cast<long>(c.snps.size()) - 1, d = static_cast<long>(c.indels.size()) - 1;
        if (s > 0 || d > 0) fprintf(stderr, "%s\t%ld\t%ld\n", c.name.c_str(), s, d);
    }
}
