// Record readers of the read file formats.
#include "core/input/queryreader.h"

#include <cstdio>
#include <cstring>

#include "core/base/bamio.h"
#include "core/base/fatal.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

// Sequence lines of Windows files end in a carriage return that is no base.
inline void appendLine(std::string &to, const std::string &line) {
    size_t n = line.size();
    if (n && line[n - 1] == '\r') n--;
    to.append(line, 0, n);
}

}  // namespace

// Closes what was open first, so a reader can be opened again. If the companion fails to open, the
// main file is closed too, and fileName and companionName change only on success. badHeaders is
// not reset here, so its limit runs across files.
bool queryreader::open(int fmt, const std::string &file, const std::string &comp) {
    close();
    format = fmt;
    if (!main.open(file)) {
        std::fprintf(stderr, "Error opening sequence file: %s\n", file.c_str());
        return false;
    }
    if (!comp.empty() && !companion.open(comp)) {
        std::fprintf(stderr, "Error opening quality file: %s\n", comp.c_str());
        close();
        return false;
    }
    recordNumber = 0;
    fileName = file;
    companionName = comp;
    return true;
}

void queryreader::close() {
    main.close();
    companion.close();
}

// Whichever file ends first ends the input. A companion that was never opened is left out of the
// test, or single-file formats would depend on it.
bool queryreader::atEnd() const { return main.eof() || (companion.isopen() && companion.eof()); }

bool queryreader::exhausted() const { return atEnd(); }

bool queryreader::next() {
    if (atEnd()) return false;
    // Counted before the record is parsed, because nextPRB builds the read's name from this
    // number: the first record must already see 1.
    recordNumber++;
    switch (format) {
    case FMT_FA: return nextFASTA();
    case FMT_FAQUAL: return nextFASTAQUAL();
    // The FASTQ variants share one syntax and differ only in how loadRecord has the qualities
    // read.
    case FMT_SLXFQ:
    case FMT_STDFQ:
    case FMT_ILMFQ:
    case FMT_ILM18: return nextFASTQ();
    case FMT_PRB:
    case FMT_SYMPRB: return nextPRB();
    case FMT_PRBNSEQ: return nextPRBSEQ();
    case FMT_SYMPRBNSEQ: {
        if (!nextPRB()) return false;
        companion.getline(companionLine);
        // Replaces the numbered name that nextPRB has just made with the whole companion line.
        // nextPRBSEQ, by contrast, keeps only the first four fields.
        nameLine.assign(">").append(companionLine);
        return true;
    }
    case FMT_QSEQ: return nextQSEQ();
    default: teskFatal("Internal error: read format %d has no record reader (queryreader::next).\n", int(format));
    }
}

// Reads lines until a FASTA header; lines before it are reported, and more
// than 10 such lines over the reader's life end the program. False when the
// main file ends with the line just read, or the companion file has no header left.
bool queryreader::findHeader(lineReader &in, std::string &line) {
    // The same search serves both files, but they end differently: a header on the main file's
    // last line has no sequence after it and gives no record, while for the companion an empty
    // line at the end of the file stops the search.
    const bool isMain = &in == &main;
    for (;;) {
        in.getline(line);
        if (isMain && atEnd()) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF files
        // An empty line is no header, so blank lines where a header is due are reported and
        // counted as well.
        if (!line.empty() && line[0] == '>') return true;
        if (!isMain && in.eof() && line.empty()) return false;
        std::fprintf(stderr, "File %s : Expecting FASTA header at line %ld got %s\n", in.fileName().c_str(),
                     long(in.lineNumber()), line.c_str());
        // The eleventh such line ends the run; its message above says why.
        if (++badHeaders > 10) teskExit(255);
    }
}

bool queryreader::nextFASTA() {
    if (!findHeader(main, nameLine)) return false;
    sequence.clear();
    // On a FIFO one line is taken as the whole sequence. Looking for the next header would make
    // this record wait until the writer sends another one.
    const bool fifo = main.isfifo();
    while (main.getline(line_)) {
        if (!line_.empty() && line_[0] == '>') {
            // The header belongs to the next record; pushed back, it is what findHeader reads on
            // the following call.
            main.unget(line_);
            break;
        }
        appendLine(sequence, line_);
        if (fifo || atEnd()) break;
    }
    // A header followed directly by another header is still a record, with an empty sequence. Only
    // an empty sequence at the end of the input means that there is no record.
    if (!atEnd() || !sequence.empty()) {
        qualText.clear();
        return true;
    }
    return false;
}

bool queryreader::nextFASTAQUAL() {
    // The sequence comes first because both steps use line_ as their buffer. The quality file's
    // header is read and dropped: records of the two files are matched by their order, not by
    // name.
    if (!nextFASTA()) return false;
    std::string header;
    if (!findHeader(companion, header)) {
        // a quality file without further records: keep reporting until the limit ends the run
        for (;;) {
            std::fprintf(stderr, "File %s : Expecting FASTA header at line %ld got %s\n", companion.fileName().c_str(),
                         long(companion.lineNumber()), "");
            if (++badHeaders > 10) teskExit(255);
        }
    }
    qualText.clear();
    const bool fifo = companion.isfifo();
    while (companion.getline(line_)) {
        if (!line_.empty() && line_[0] == '>') {
            companion.unget(line_);
            break;
        }
        // With lines "10 20" and "30 40" the text becomes "10 20 30 40"; joined directly, 20 and
        // 30 would turn into 2030.
        if (!qualText.empty()) qualText += ' ';  // a line break separates two numbers
        appendLine(qualText, line_);
        if (fifo) break;
    }
    return true;
}

// Takes exactly four lines, so sequence and qualities must each be on one line. The end of the
// file is tested after each of the first three, since a record must not stop there.
bool queryreader::nextFASTQ() {
    if (!main.getline(nameLine)) return false;
    if (main.eof()) {
        // A header as the last line is a record cut short; a blank last line ends the file.
        if (nameLine.empty() || nameLine == "\r") return false;
        teskFatal("File %s : Unexpected eof at line %ld.\n", fileName.c_str(), long(main.lineNumber()));
    }
    // A carriage return before the line end (CRLF files) belongs to the line end.
    if (!nameLine.empty() && nameLine.back() == '\r') nameLine.pop_back();
    if (nameLine.empty() || nameLine[0] != '@')
        teskFatal("File %s : Expecting FASTQ header at line %ld got %s\n", fileName.c_str(), long(main.lineNumber()),
                  nameLine.c_str());
    main.getline(sequence);
    if (main.eof()) teskFatal("File %s : Unexpected eof at line %ld.\n", fileName.c_str(), long(main.lineNumber()));
    main.getline(separatorLine);
    if (main.eof()) teskFatal("File %s : Unexpected eof at line %ld.\n", fileName.c_str(), long(main.lineNumber()));
    if (separatorLine.empty() || separatorLine[0] != '+')
        teskFatal("File %s : Expecting '+' at line %ld got %s\n", fileName.c_str(), long(main.lineNumber()),
                  separatorLine.c_str());
    // No end test follows, because the quality line of the last record is normally the last line
    // of the file.
    main.getline(qualText);
    if (!sequence.empty() && sequence.back() == '\r') sequence.pop_back();
    if (!qualText.empty() && qualText.back() == '\r') qualText.pop_back();
    return true;
}

bool queryreader::nextPRB() {
    main.getline(qualText);
    // Only an empty line at the end of the input stops the reader; an empty line before that still
    // counts as a record and keeps the numbering in step with the lines.
    if (qualText.empty() && atEnd()) return false;
    nameLine.assign(">Read_").append(std::to_string(recordNumber));
    // These formats carry no separate bases: loadRecord passes on the quality text alone. Clearing
    // keeps an earlier record's sequence from being copied by keep().
    sequence.clear();
    return true;
}

bool queryreader::nextPRBSEQ() {
    if (!nextPRB()) return false;
    companion.getline(companionLine);
    nameLine = ">";
    int tabs = 0;
    for (char c : companionLine) {
        // The fourth tab ends the name and the first three become underscores: "4", "1", "23",
        // "456" and a sequence, split by tabs, give ">4_1_23_456".
        if (c == '\t' && ++tabs == 4) break;
        nameLine += (c == '\t') ? '_' : c;
    }
    return true;
}

bool queryreader::nextQSEQ() {
    main.getline(rawLine);
    if (rawLine.empty() && atEnd()) return false;
    if (!rawLine.empty() && rawLine.back() == '\r') rawLine.pop_back();
    std::string *f = qseqFields_;
    size_t pos = 0;
    int n = 0;
    while (n < 11 && tsvField(rawLine, pos, f[n])) n++;
    if (n < 11 || f[10].empty())
        teskFatal("File %s : Expecting 11 tab-separated qseq fields at line %ld got %s\n", fileName.c_str(),
                  long(main.lineNumber()), rawLine.c_str());
    nameLine = "@";
    for (int i = 0; i < 7; i++) {
        if (i) nameLine += '_';
        nameLine += f[i];
    }
    // The first seven fields are joined by underscores, then come the eighth and the first
    // character of the last: M, 1, 2, 3, 4, 5, 0, 1 with a last field of 1 give "@M_1_2_3_4_5_0/1
    // 1".
    nameLine.append("/").append(f[7]).append(" ").append(1, f[10][0]);
    // Swapping avoids a copy. The fields then hold the previous record's texts, which the next
    // line overwrites, so f[8] and f[9] must not be read after this point.
    sequence.swap(f[8]);
    qualText.swap(f[9]);
    qseqFilter = f[10][0] - '0';
    return true;
}

namespace {

// The one place where a record's texts reach a read object. Both queryreader::setwm and
// recordtexts::setwm go through it, so a copied record is loaded just like a direct one.
void loadRecord(nawm &r, int32_t format, const std::string &name, const std::string &sequence,
                const std::string &qualText) {
    r.name.assign(name);
    switch (format) {
    case FMT_FA: r.setreadFASTA(sequence); break;
    case FMT_FAQUAL: r.setreadFASTAQUAL(sequence, qualText); break;
    case FMT_SLXFQ: r.setreadSLXFQ(sequence, qualText); break;
    // 33 and 64 are the offsets of the quality characters: 'I' (code 73) means 40 with offset 33,
    // but 9 with offset 64.
    case FMT_STDFQ: r.setreadFASTQ(sequence, qualText, 33); break;
    case FMT_ILMFQ: r.setreadFASTQ(sequence, qualText, 64); break;
    case FMT_QSEQ:
        r.setreadFASTQ(sequence, qualText, 64);
        r.setqcflag();
        break;
    case FMT_ILM18:
        r.setreadFASTQ(sequence, qualText, 33);
        r.setqcflag();
        break;
    case FMT_PRB:
    case FMT_PRBNSEQ: r.setreadPRB(qualText); break;
    case FMT_SYMPRB:
    case FMT_SYMPRBNSEQ: r.setreadSYMPRB(qualText); break;
    default: teskFatal("Internal error: read format %d cannot be handed over (queryreader::setwm).\n", int(format));
    }
}

}  // namespace

bool queryreader::setwm(nawm &r) {
    loadRecord(r, format, nameLine, sequence, qualText);
    return true;
}

void queryreader::keep(recordtexts &to) const {
    // The format travels with the texts because parseTSV can change it from record to record: one
    // side may have qualities and its mate none.
    to.format = format;
    to.name.assign(nameLine);
    to.sequence.assign(sequence);
    to.qual.assign(qualText);
}

void recordtexts::setwm(nawm &r) const { loadRecord(r, format, name, sequence, qual); }

bool tsvField(const std::string &line, size_t &pos, std::string &out) {
    // A position equal to the length still gives one empty field, so a trailing tab counts. For
    // "A", tab, "B" the position goes 0, 2, 4, and the third call returns false, leaving out as it
    // was.
    if (pos > line.size()) return false;
    size_t tab = line.find('\t', pos);
    if (tab == std::string::npos) tab = line.size();
    out.assign(line, pos, tab - pos);
    pos = tab + 1;
    return true;
}

int parseTSVSide(const std::string &line, size_t &pos, std::string &seq, std::string &qual, long lineNumber) {
    tsvField(line, pos, seq);
    qual.clear();
    if (pos >= line.size()) return FMT_FA;  // the sequence ended the line
    // The empty field keeps the place of the qualities. In "ACGT", two tabs, "GG" the position is
    // 5 here and moves to 6, where the mate starts; without the field, GG would be taken for
    // qualities.
    if (line[pos] == '\t') {                // an empty quality field
        pos++;
        return FMT_FA;
    }
    // The quality field is measured by the sequence, not by searching for a tab. For "r1", "ACGT",
    // "IIII", "GG" split by tabs, the sequence starts at 3, pos is now 8 and end is 12, a tab, so
    // the next side starts at 13.
    const size_t end = pos + seq.size();
    if (end < line.size() && line[end] != '\t')
        teskFatal("Error: TSV format error on line %ld '%s', Len(sequence) != Len(Qualities)\n", lineNumber,
                  line.c_str());
    const size_t stop = end < line.size() ? end : line.size();
    qual.assign(line, pos, stop - pos);
    pos = stop + 1;
    return FMT_STDFQ;
}

bool queryreader::parseTSV(const std::string &line, size_t &pos) {
    recordNumber++;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
        teskFatal("Error: TSV format error on line %d '%s'\n", int(recordNumber), line.c_str());
    // The name always comes from the start of the line, so both sides of a pair get the same one,
    // whatever pos the caller passes.
    nameLine.assign("@").append(line, 0, tab);
    format = parseTSVSide(line, pos, sequence, qualText, recordNumber);
    return pos < line.size();
}

void bamTagsText(const teskparam &param, const bamrecord &rec, std::string &text) {
    text.clear();
    char buf[64];
    for (const std::string &tag : param.bamTags) {
        if (tag.size() != 2) continue;
        const uint8_t *p = rec.findtag(tag.c_str());
        if (!p) continue;
        // A tag starts with its two-letter name, then one type character, then the value.
        const uint8_t *v = p + 3;
        const char type = char(p[2]);
        switch (type) {
        case 'A': std::snprintf(buf, sizeof buf, "A:%c", char(v[0])); break;
        // The signed cast matters: byte 0xFF is -1 here but 255 under 'C'. Integers of every width
        // are written as type i, so a 'C' value 5 of tag NM becomes "NM:i:5".
        case 'c': std::snprintf(buf, sizeof buf, "i:%d", int(int8_t(v[0]))); break;
        case 'C': std::snprintf(buf, sizeof buf, "i:%u", unsigned(v[0])); break;
        case 's': {
            int16_t x;
            // Copied bytewise because a value can start at an odd address, where reading it
            // through a typed pointer is undefined.
            std::memcpy(&x, v, 2);
            std::snprintf(buf, sizeof buf, "i:%d", int(x));
            break;
        }
        case 'S': {
            uint16_t x;
            std::memcpy(&x, v, 2);
            std::snprintf(buf, sizeof buf, "i:%u", unsigned(x));
            break;
        }
        case 'i': {
            int32_t x;
            std::memcpy(&x, v, 4);
            std::snprintf(buf, sizeof buf, "i:%d", x);
            break;
        }
        case 'I': {
            uint32_t x;
            std::memcpy(&x, v, 4);
            std::snprintf(buf, sizeof buf, "i:%u", x);
            break;
        }
        case 'f': {
            float x;
            std::memcpy(&x, v, 4);
            std::snprintf(buf, sizeof buf, "f:%.8g", double(x));
            break;
        }
        case 'd': {  // SAM text has no double type: written as a float value
            double x;
            std::memcpy(&x, v, 8);
            std::snprintf(buf, sizeof buf, "f:%.8g", x);
            break;
        }
        case 'Z':
            // Strings have no fixed length and could exceed buf, so they are appended directly up
            // to their terminating zero. The continue skips the shared ending below, which would
            // write buf.
            text += '\t';
            text += tag;
            text += ":Z:";
            text += reinterpret_cast<const char *>(v);
            continue;
        default: continue;  // H, B and unknown types are not passed through
        }
        text += '\t';
        text += tag;
        text += ':';
        text += buf;
    }
}

void queryreader::addBamTags(const teskparam &param, const bamrecord &rec) {
    // line_ serves as a scratch buffer. The name must be set before this call, and a second call
    // for the same record would append the tags again.
    bamTagsText(param, rec, line_);
    nameLine += line_;
}
