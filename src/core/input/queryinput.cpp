// The read source.
#include "core/input/queryinput.h"

#include <cstdio>
#include <cstring>

#include "core/base/bamio.h"
#include "core/base/helpers.h"
#include "core/base/iubcodes.h"
#include "core/base/fatal.h"
#include "core/base/samflags.h"
#include "core/input/nawm.h"
#include "core/input/readformats.h"
#include "core/input/teskparam.h"

queryinput::queryinput(teskparam *p) : param(p) {}

// The reader is closed through a static call, so bamOpen records whether this object opened it.
queryinput::~queryinput() {
    if (bamOpen) baminput::close();
}

// Takes the format from param as given, without detection. When no read group id was set, the
// header is searched before any record is read, and the first @RG line supplies the group.
bool queryinput::openBAM() {
    if (!baminput::open(fileName[0], 1048576, 4, 0, 0, nullptr)) return false;
    bamOpen = true;
    inputFormat = param->readFormat;
    if (param->readGroup.id.empty()) {
        // the read group of the first @RG header line
        while (const char *h = nexthdr()) {
            if (std::strncmp(h, "@RG", 3) != 0) continue;
            std::string rg;
            for (const char *c = h; *c; c++) {
                // A tab may arrive as the two characters backslash and t. They become one real tab
                // here, because the field searches below look for keys such as "\tID:" with a real
                // tab in front.
                if (c[0] == '\\' && c[1] == 't') {
                    rg += '\t';
                    c++;
                } else {
                    rg += *c;
                }
            }
            param->readGroup.line = rg;
            // Returns the text between the key and the next tab or the line's end, or an empty
            // string when the key is absent. For a line holding ID:a, a tab and PU:b, the first
            // key gives "a" and the second "b".
            auto field = [&rg](const char *key) {
                const size_t at = rg.find(key);
                if (at == std::string::npos) return std::string();
                const size_t from = at + std::strlen(key), to = rg.find('\t', from);
                return rg.substr(from, to == std::string::npos ? std::string::npos : to - from);
            };
            if (rg.find("\tID:") != std::string::npos) {
                param->readGroup.id = field("\tID:");
                param->readGroup.platformUnit = field("\tPU:");
                param->readGroup.library = field("\tLB:");
            }
            break;
        }
    }
    skipSQ();
    param->readFormat = inputFormat;
    return true;
}

// Copies the next record into buf, which grows to the largest record met and never shrinks. With
// primaryOnly, secondary and supplementary records are passed over. Both a null key and the end
// key set bamEnd, which eof() relies on.
bool queryinput::nextPrimary(std::vector<uint8_t> &buf, bool primaryOnly) {
    for (;;) {
        const bamkey *k = nextid();
        if (!k || (k->refID == BAM_END_KEY.refID && k->pos == BAM_END_KEY.pos)) {
            bamEnd = true;
            return false;
        }
        const size_t n = size_t(bamsize());
        if (buf.size() < n) buf.resize(n);
        getbam(buf.data());
        const uint16_t f = bamrecord::at(buf.data())->flag();
        if (!primaryOnly || !(f & (samflag::SECONDARY | samflag::SUPPLEMENTARY))) return true;
    }
}

// Restores the read as it was sequenced. BAM stores a reverse-strand read reverse-complemented, so
// the bases are turned back and the qualities reversed: with n = 5, quality 0 goes to index 4.
void queryinput::bamToText(const bamrecord &r, queryreader &to) {
    to.recordNumber++;
    to.nameLine = "@";
    to.nameLine += r.qname();
    const bool reverse = r.flag() & samflag::REVERSE;
    r.bases(line_);
    if (reverse) iub.revcomp(to.sequence, line_);
    else to.sequence.swap(line_);
    to.qualText.clear();
    const int32_t n = r.lSeq();
    // A first quality byte of 0xFF is BAM's mark for absent qualities. The text then stays empty
    // and the record is passed on as FASTA.
    if (n > 0 && r.qual(0) != 0xFF) {
        to.qualText.resize(size_t(n));
        for (int32_t i = 0; i < n; i++) to.qualText[size_t(reverse ? n - 1 - i : i)] = char(r.qual(i) + 33);
    }
    to.format = to.qualText.empty() ? FMT_FA : FMT_STDFQ;
    to.addBamTags(*param, r);
}

// Picks the next usable read or pair, leaving raw records in bam_ for take() to convert. Unpaired
// reads are skipped for FMT_BAMPE, and FMT_BAMSE delivers paired reads one by one. Otherwise the
// next primary record is taken as the mate, so mates must be adjacent in the input; take() checks
// that they belong together.
bool queryinput::takeBAM() {
    for (;;) {
        if (!nextPrimary(bam_[0], false)) return false;
        const uint16_t f = bamrecord::at(bam_[0].data())->flag();
        if (f & (samflag::SECONDARY | samflag::SUPPLEMENTARY)) continue;
        if (!(f & samflag::PAIRED)) {
            if (inputFormat == FMT_BAMPE) continue;
            paired_ = false;
            return true;
        }
        if (inputFormat == FMT_BAMSE) {
            paired_ = false;
            return true;
        }
        paired_ = true;
        return nextPrimary(bam_[1], true);
    }
}

// An interleaved file is held in slot 1 and read through reader[1]. Slot 0 has no file, and
// takeInterleaved() fills reader[0] by copying.
void queryinput::setmode() {
    if (param->interleaved) {
        fileName[1] = param->readFile[0];
        fileName[0].clear();
        twoFiles = false;
        paired_ = true;
        return;
    }
    setfiles(param->readFile[0], param->readFile[1]);
}

void queryinput::setfiles(const std::string &first, const std::string &second) {
    fileName[0] = first;
    fileName[1] = second;
    // Naming the same file twice counts as one file.
    twoFiles = param->readFormat == FMT_BAMPE || (!fileName[1].empty() && fileName[1] != fileName[0]);
    paired_ = twoFiles;
}

int queryinput::fileformat(const std::string &dir, const std::string &name, const teskparam *p) {
    return detectReadFormat(dir, name, p->readFormat);
}

// A format of 0 means unknown and fails. A pipe's format must come from the option, since it is
// not detected from the content here.
bool queryinput::openSide(int side, const std::string &name, int &fmt) {
    if (isPipeName(name)) {
        fmt = param->readFormat;
        if (!fmt) {
            std::fprintf(stderr,
                         "Sequence file %s is a pipe. The file format needs to be specified using the -F option. \n ",
                         name.c_str());
            return false;
        }
    } else {
        fmt = fileformat("", name, param);
        if (!fmt) return false;
    }
    (void)side;
    return true;
}

// Opens the input according to the format and stores the format finally used back in param, so
// later code sees the detected one.
bool queryinput::open() {
    const int F = param->readFormat;
    if (isBamFormat(F)) return openBAM();
    if (F == FMT_TSV) {
        if (!tsv.open(fileName[0])) {
            std::fprintf(stderr, "Error opening TSV sequence file: %s\n", fileName[0].c_str());
            return false;
        }
        inputFormat = F;
        param->readFormat = inputFormat;
        return true;
    }
    if (param->interleaved) {
        int fmt;
        if (!openSide(1, fileName[1], fmt)) return false;
        inputFormat = fmt;
        if (!reader[1].open(fmt, fileName[1], "")) {
            std::fprintf(stderr, "Error opening file: %s \n ", fileName[1].c_str());
            return false;
        }
        param->readFormat = inputFormat;
        return true;
    }
    int fmt1;
    if (!openSide(0, fileName[0], fmt1)) return false;
    // Odd format codes are those with a companion file beside the sequence file; for the others
    // the name stays empty.
    companion[0] = (fmt1 & 1) ? companionFileName(fileName[0], fmt1) : std::string();
    if (!reader[0].open(fmt1, fileName[0], companion[0])) {
        std::fprintf(stderr, "Error opening files: %s %s \n ", fileName[0].c_str(), companion[0].c_str());
        return false;
    }
    inputFormat = fmt1;
    if (twoFiles) {
        int fmt2;
        // A second pipe takes over the first side's format.
        if (isPipeName(fileName[1])) fmt2 = fmt1;
        else if (!(fmt2 = fileformat("", fileName[1], param))) return false;
        if (fmt1 != fmt2) {
            // Solexa and Illumina 1.3+ qualities overlap; both sides are then read as Solexa
            if ((fmt1 == FMT_SLXFQ && fmt2 == FMT_ILMFQ) || (fmt1 == FMT_ILMFQ && fmt2 == FMT_SLXFQ)) {
                inputFormat = FMT_SLXFQ;
            } else {
                std::fprintf(stderr, "Error: Paired read files are in different formats.\n");
                return false;
            }
        }
        companion[1] = (inputFormat & 1) ? companionFileName(fileName[1], inputFormat) : std::string();
        if (!reader[1].open(inputFormat, fileName[1], companion[1])) {
            std::fprintf(stderr, "Error opening files: %s %s \n ", fileName[1].c_str(), companion[1].c_str());
            return false;
        }
    }
    param->readFormat = inputFormat;
    return true;
}

int64_t queryinput::target() {
    const int64_t n = readCounter++;
    if (param->sampleFraction < 1) return int64_t(double(n + 1) / param->sampleFraction + 0.5);
    return n * param->sampleStep + param->sampleSkip + 1;
}

// Compares the names up to the first space or tab, adding the length difference to the number of
// differing positions. Nothing is shifted to align them: "@read10/1" and "@read9/2" differ by 1 in
// length and at 3 positions, so the distance is 4. A negative headerDistance turns the check off.
bool queryinput::headersmatch() const {
    if (param->headerDistance < 0) return true;
    const std::string &a = reader[0].nameLine, &b = reader[1].nameLine;
    auto end = [](const std::string &s) {
        size_t i = 0;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') i++;
        return i;
    };
    const size_t la = end(a), lb = end(b), n = la < lb ? la : lb;
    int64_t d = int64_t(la > lb ? la - lb : lb - la);
    for (size_t i = 0; i < n; i++) d += a[i] != b[i];
    return d <= param->headerDistance;
}

// The message must take a long and two strings, in that order.
void queryinput::checkNames(const char *message) const {
    if (!headersmatch()) teskFatal(message, long(readCounter), reader[0].nameLine.c_str(), reader[1].nameLine.c_str());
}

// Both sides advance before either result is tested, so files of unequal length are noticed at the
// first record without a partner.
bool queryinput::takeFiles() {
    const bool a = reader[0].next();
    const bool b = twoFiles && reader[1].next();
    if (!twoFiles) return a;
    if (!a && !b) return false;
    if (a != b) {
        const int ended = a ? 2 : 1;
        teskFatal("Error: EOF on R%d(%s) but not R%d at Record # %ld\n", ended, fileName[ended - 1].c_str(), 3 - ended,
                  long(readCounter));
    }
    return true;
}

bool queryinput::takeInterleaved() {
    if (!reader[1].next()) return false;
    queryreader &r0 = reader[0], &r1 = reader[1];
    // The second next() reuses reader[1], so the first mate's fields must be copied out before it.
    // A field added to the record needs copying here too.
    r0.recordNumber = r1.recordNumber;
    r0.nameLine = r1.nameLine;
    r0.qualText = r1.qualText;
    r0.sequence = r1.sequence;
    r0.format = r1.format;
    if (!r1.next())
        teskFatal("Error: EOF on %s[%ld] EOF without matching Mate. \n", fileName[1].c_str(), long(readCounter));
    return true;
}

bool queryinput::takeTSV() {
    do {
        // A last line without a newline still counts: input ends only when nothing was read into
        // line_.
        if (!tsv.getline(line_) && tsv.eof() && line_.empty()) return false;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        tsvLines++;
    } while (line_.empty());
    const size_t tab = line_.find('\t');
    if (tab == std::string::npos)
        teskFatal("Error: TSV format error on line %ld '%s'\n", long(tsvLines), line_.c_str());
    queryreader &r0 = reader[0];
    r0.recordNumber++;
    r0.nameLine.assign("@").append(line_, 0, tab);
    size_t pos = tab + 1;
    r0.format = parseTSVSide(line_, pos, r0.sequence, r0.qualText, long(tsvLines));
    // Text left after the first side means a second side, so single and paired lines can be mixed
    // in one file.
    paired_ = pos < line_.size();
    if (paired_) {
        reader[1].recordNumber = r0.recordNumber - 1;
        reader[1].parseTSV(line_, pos);
        reader[1].nameLine = r0.nameLine;
    }
    return true;
}

// Reads until the record chosen by target() is reached. Passed-over records are read in full, but
// BAM records are converted to text only once chosen.
bool queryinput::take() {
    const int64_t m = target();
    const bool isTSV = tsv.isopen(), interleaved = param->interleaved;
    for (;;) {
        bool got;
        if (bamOpen) got = takeBAM();
        else if (isTSV) got = takeTSV();
        else if (interleaved) got = takeInterleaved();
        else got = takeFiles();
        if (!got) return false;
        if (++recordCounter >= m) break;
    }
    if (bamOpen) {
        const bamrecord &first = *bamrecord::at(bam_[0].data());
        if (!paired_) {
            bamToText(first, reader[0]);
            return true;
        }
        const bamrecord &mate = *bamrecord::at(bam_[1].data());
        // Either order of mates passes: first then second compares true with true, second then
        // first false with false. Two first mates or two second mates fail.
        if (bool(first.flag() & samflag::FIRST) != bool(mate.flag() & samflag::SECOND))
            teskFatal("Error: Read[%ld] is not pair of # %s\n", long(readCounter), first.qname());
        // Side 0 receives the first mate whichever order the records came in.
        const bool firstIsSecond = first.flag() & samflag::SECOND;
        bamToText(firstIsSecond ? mate : first, reader[0]);
        bamToText(firstIsSecond ? first : mate, reader[1]);
        checkNames("Error: Read headers do not match at Record # %ld\n  %s\n  %s\n");
        return true;
    }
    if (!isTSV && (interleaved || twoFiles))
        checkNames(interleaved ? "Error: Read headers do not match at Pair [%ld]\n  %s\n  %s\n"
                               : "Error: Read headers do not match at Record # %ld\n  %s\n  %s\n");
    return true;
}

// side2 is left untouched when the record has no second side.
bool queryinput::next(nawm &side1, nawm &side2) {
    if (!take()) return false;
    reader[0].setwm(side1);
    if (secondSide()) reader[1].setwm(side2);
    return true;
}

// For BAM and TSV the answer belongs to the latest record and can change with each take(); for
// other input it is fixed by the setup.
bool queryinput::secondSide() const {
    if (bamOpen || tsv.isopen()) return paired_;
    return param->interleaved || twoFiles;
}

void queryinput::keep(recordtexts &side1, recordtexts &side2) const {
    reader[0].keep(side1);
    if (secondSide()) reader[1].keep(side2);
}

bool queryinput::eof() const {
    if (bamEnd) return true;
    // BAM input has no text readers open: its end is known once next() met it.
    if (isBamFormat(inputFormat)) return false;
    if (tsv.isopen()) return tsv.eof();
    if (param->interleaved) return reader[1].exhausted();
    // Requiring both ends lets a further read reach takeFiles(), which reports the side that ended
    // early.
    if (twoFiles) return reader[0].exhausted() && reader[1].exhausted();
    return reader[0].exhausted();
}

// Judges by the name line of reader[0] alone. In "@id 1:Y:18:ACGT" the first colon after the space
// is followed by Y, so the read counts as failed. Formats other than these two never do.
bool queryinput::qcfailed() const {
    const std::string &n = reader[0].nameLine;
    if (inputFormat == FMT_QSEQ) return !n.empty() && n.back() == '0';
    if (inputFormat == FMT_ILM18) {
        const size_t sp = n.find(' ');
        if (sp == std::string::npos) return false;
        const size_t colon = n.find(':', sp);
        return colon != std::string::npos && colon + 1 < n.size() && n[colon + 1] == 'Y';
    }
    return false;
}
