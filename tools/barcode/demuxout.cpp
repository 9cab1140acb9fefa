// Per-tag output files: tag removal per format, file names, folders, plain
// and gzip streams, and the counts report.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "barcode/tagset.h"
#include "core/base/fatal.h"
#include "core/input/nawm.h"
#include "core/input/queryinput.h"
#include "core/input/teskparam.h"

namespace {

bool endsWith(const std::string &s, const char *tail) {
    // The size test comes first because s.size() - n is unsigned and would wrap for a short text.
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The part [start, start + len) of [0, size), as a range (from, to).
void clipWindow(long size, long start, long len, long &from, long &to) {
    from = start < 0 ? 0 : start > size ? size : start;
    // Comparing len with size - start avoids adding start and len, which could overflow for the
    // huge length writeread passes to mean "to the end". Size 10, start 8, len 5 gives (8, 10);
    // start -2, len 7 gives (0, 5).
    const long end = len > size - start ? size : start + len;
    to = end < from ? from : end;
}

void cutText(std::string &t, long start, long len) {
    long from, to;
    clipWindow(long(t.size()), start, len, from, to);
    t.erase(size_t(from), size_t(to - from));
}

// Removes the items [start, start + len) of a text of items, each ended by the
// separator (the last one by the end of the text), with their separators.
void cutItems(std::string &t, char sep, long start, long len) {
    // One more item than separators, so an empty text counts as one item.
    long n = 1;
    for (char c : t) n += c == sep;
    long from, to;
    clipWindow(n, start, len, from, to);
    if (from == to) return;
    size_t a = 0, b = t.size();
    long item = 0;
    for (size_t i = 0; i < t.size() && item < to; i++) {
        if (t[i] != sep) continue;
        item++;
        // a moves to the first character of item from, and b to just past the separator that ends
        // item to - 1. When the window reaches the last item, no separator ends it and b stays at
        // the end of the text.
        if (item == from) a = i + 1;
        if (item == to) b = i + 1;
    }
    // For "a\tb\tc" with the third item removed, a steps back from 4 to 3 and "a\tb" is left,
    // without a trailing separator.
    if (to == n && from > 0) a--;  // through the end: the separator before the window goes too
    t.erase(a, b - a);
}

// Numbers of a .qual record, one per base, separated by blanks.
void cutNumbers(std::string &t, long start, long len) {
    // The record is rebuilt from the numbers that stay, joined by single blanks, so the original
    // spacing is not kept.
    std::string out;
    long k = 0;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) i++;
        if (i >= t.size()) break;
        const size_t j = t.find_first_of(" \t", i);
        const size_t e = j == std::string::npos ? t.size() : j;
        // Written as k - start >= len so that start + len is never formed. A negative start
        // removes fewer numbers, which matches what clipWindow does to the sequence.
        if (k < start || k - start >= len) {
            if (!out.empty()) out += ' ';
            out.append(t, i, e - i);
        }
        k++;
        i = e;
    }
    t.swap(out);
}

const char *gzReason(gzFile g) {
    // zlib reports Z_ERRNO when the file system failed; the useful text is then in errno, not in
    // zlib's own message.
    int err = 0;
    const char *m = gzerror(g, &err);
    return err == Z_ERRNO ? std::strerror(errno) : m;
}

}  // namespace

// The order of the steps matters: the compression suffix hides "_qseq.txt" until it is removed.
// For standard FASTQ output, "run/s_1_qseq.txt.gz" becomes "run/s_1", then "run/s_1.fq", and
// finally "s_1.fq".
std::string demuxFileName(const std::string &input, int format) {
    std::string n = input;
    if (n.size() > 3 && endsWith(n, ".gz")) n.resize(n.size() - 3);
    if (n.size() > 4 && endsWith(n, ".bz2")) n.resize(n.size() - 4);
    if (format == FMT_STDFQ) {
        if (n.size() > 9 && endsWith(n, "_qseq.txt")) n.resize(n.size() - 9);
        n += ".fq";
    }
    const size_t slash = n.rfind('/');
    if (slash != std::string::npos) n.erase(0, slash + 1);
    return n;
}

// The answer for qseq input depends on tagPos, so it holds only once the tag file is read and the
// driver has set TAGQSEQ for an index file. File names and record layout both follow from it and
// must agree.
int barcodes::outputFormat(int inputFormat) const {
    if (inputFormat != FMT_QSEQ) return inputFormat;
    return tagPos[0] != TAGQSEQ && fastqFromQseq ? FMT_STDFQ : FMT_QSEQ;
}

// Cuts the same bases from each text of the current read, working on the member copies that
// writeread fills. start and len count bases; in prb text one tab-separated item stands for one
// base.
void barcodes::removeWindow(int format, long start, long len) {
    switch (format) {
    case FMT_FA: cutText(seq_, start, len); break;
    case FMT_FAQUAL:
        cutText(seq_, start, len);
        cutNumbers(qual_, start, len);
        break;
    case FMT_SLXFQ:
    case FMT_STDFQ:
    case FMT_ILMFQ:
    case FMT_QSEQ:
    case FMT_ILM18:
        cutText(seq_, start, len);
        cutText(qual_, start, len);
        break;
    case FMT_PRBNSEQ: {
        // the sequence-file line ends in the sequence
        const size_t tab = comp_.rfind('\t');
        const size_t at = tab == std::string::npos ? 0 : tab + 1;
        std::string s = comp_.substr(at);
        cutText(s, start, len);
        comp_.replace(at, std::string::npos, s);
        cutItems(qual_, '\t', start, len);
        break;
    }
    case FMT_PRB: cutItems(qual_, '\t', start, len); break;
    default: break;  // symbolic prb keeps its scores
    }
}

// Copies the reader's texts, trims the copies and hands them to the tag's record. Trimming depends
// on headerTag from the last classification, so a read must be written before the next one is
// classified.
void barcodes::writeread(const nawm &side1, const nawm *side2, const queryinput &in, int32_t index) {
    barcode &rec = *tags[size_t(index)];
    const int format = in.format(), out = outputFormat(format);
    const int sides = in.paired() && side2 ? 2 : 1;
    for (int s = 0; s < sides; s++) {
        const queryreader &r = in.side(s);
        const nawm &w = s == 0 ? side1 : *side2;
        name_ = r.nameLine;
        seq_ = r.sequence;
        qual_ = r.qualText;
        comp_ = r.companionLine;
        const int pos = tagPos[s];
        // header and index-read tags leave the read as it is
        if (!headerTag && index != catchall() && pos != TAGQSEQ && pos != TAGNONE && pos != TAGHDR && pos != TAGHDR18) {
            // The cut is readTagLength long, which may be more than the tag: with 36 bases and a
            // length of 7, a 3' tag removes 29 to 35. For TAG3ADAPT, w.length is already the
            // position where the tag starts, because scoreTagsAdapter clipped the read object.
            const long rl = w.length, l = readTagLength;
            if (pos == TAG5) removeWindow(format, 0, l);
            else if (pos == TAG3ADAPT) removeWindow(format, rl, LONG_MAX / 2);  // the tag, the adapter and on
            else removeWindow(format, rl - l, l);
        }
        // For qseq the raw line travels in the name argument, since write needs its other fields.
        rec.write(s, out == FMT_QSEQ ? r.rawLine : name_, seq_, qual_, comp_, out);
    }
}

void barcodes::closeFiles() {
    for (auto &b : tags) b->closeFiles();
}

void barcodes::report() const {
    std::printf("ID\tTag\tCount\n");
    // Rows follow the sorted order of the tags, with the catch-all last. A read pair counts once.
    for (const auto &b : tags) std::printf("%s\t%s\t%d\n", b->id.c_str(), b->tag.c_str(), b->count);
}

// Closes what is still open without checking for errors. Handles that closeFiles has dealt with
// are null and are skipped.
barcode::~barcode() {
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 2; k++) {
            if (files[s][k]) std::fclose(files[s][k]);
            if (gzFiles[s][k]) gzclose(gzFiles[s][k]);
        }
}

// Runs at the first record written, so a tag that gets no reads has neither folder nor files.
// input must be set by then, because the file names come from its sides.
void barcode::openFiles(int format) {
    opened = true;
    // No separator is added, so folder has to end in a slash, as the default "./" does.
    const std::string dir = folder + tag;
    bool made = false;
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 2; k++) {
            const queryreader &r = input->side(s);
            const std::string &from = k == 0 ? r.fileName : r.companionName;
            if (from.empty() || (s == 1 && !input->paired())) continue;
            if (!made) {
                // An existing folder is accepted and its files of the same names are overwritten.
                // mkdir creates one level, so the parent folder must exist.
                if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST)
                    teskFatal("Error creating folder %s - %s\n", dir.c_str(), std::strerror(errno));
                made = true;
            }
            std::string &path = paths[s][k];
            path = dir + "/" + demuxFileName(from, format) + (gzip ? ".gz" : "");
            errno = 0;
            if (gzip) {
                gzFiles[s][k] = gzopen(path.c_str(), "wb");
                // gzopen can fail without setting errno when memory runs out; having cleared errno
                // beforehand makes that case recognisable.
                if (!gzFiles[s][k])
                    teskFatal("Error opening demux file %s - %s\n", path.c_str(),
                              std::strerror(errno ? errno : ENOMEM));
            } else {
                files[s][k] = std::fopen(path.c_str(), "w");
                if (!files[s][k]) teskFatal("Error opening demux file %s - %s\n", path.c_str(), std::strerror(errno));
                // setvbuf has to come before the first write to the stream.
                std::setvbuf(files[s][k], nullptr, _IOFBF, 1 << 16);
            }
        }
}

void barcode::writeFailed(int side, int slot, const char *reason) const {
    teskFatal("Error writing demux file %s - %s\n", paths[side][slot].c_str(), reason);
}

void barcode::put(int side, int slot, const std::string &text) {
    if (gzip) {
        gzFile g = gzFiles[side][slot];
        TESK_ASSERT(g);
        // gzwrite returns the number of uncompressed bytes taken, or 0 on error. Data is buffered
        // in both branches, so a full disk may not show until closeFiles.
        if (gzwrite(g, text.data(), unsigned(text.size())) != int(text.size())) writeFailed(side, slot, gzReason(g));
    } else {
        FILE *f = files[side][slot];
        TESK_ASSERT(f);
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) writeFailed(side, slot, std::strerror(errno));
    }
}

// Builds one record in the output format. Slot 0 takes the main file and slot 1 the companion;
// text_ serves both, so the companion text must be put before the buffer is refilled.
void barcode::write(int side, const std::string &name, const std::string &seq, const std::string &qual,
                    const std::string &companion, int format) {
    // Counting on side 0 alone makes a pair one read.
    if (side == 0) count++;
    if (!opened) openFiles(format);
    std::string &t = text_;
    switch (format) {
    case FMT_FA: t.assign(name).append("\n").append(seq).append("\n"); break;
    case FMT_FAQUAL:
        t.assign(name).append("\n").append(qual).append("\n");
        put(side, 1, t);
        t.assign(name).append("\n").append(seq).append("\n");
        break;
    case FMT_SLXFQ:
    case FMT_STDFQ:
    case FMT_ILMFQ:
    case FMT_ILM18: t.assign(name).append("\n").append(seq).append("\n+\n").append(qual).append("\n"); break;
    case FMT_PRB:
    case FMT_SYMPRB: t.assign(qual).append("\n"); break;
    case FMT_PRBNSEQ:
    case FMT_SYMPRBNSEQ:
        t.assign(companion).append("\n");
        put(side, 1, t);
        t.assign(qual).append("\n");
        break;
    case FMT_QSEQ: {
        // fields 1 to 8 and 11 on of the raw line; 9 and 10 are the trimmed texts
        size_t tabs = 0, eighth = std::string::npos, tenth = std::string::npos;
        for (size_t i = 0; i < name.size(); i++)
            if (name[i] == '\t') {
                // The text up to and including the eighth tab is kept, the ninth and tenth fields
                // are replaced, and copying resumes after the tenth tab. A raw line with fewer
                // than ten tabs trips the assertion below.
                if (++tabs == 8) eighth = i;
                if (tabs == 10) {
                    tenth = i;
                    break;
                }
            }
        TESK_ASSERT(tenth != std::string::npos);
        t.assign(name, 0, eighth + 1).append(seq).append("\t").append(qual).append("\t");
        t.append(name, tenth + 1).append("\n");
        break;
    }
    default: teskFatal("Internal error: read format %d cannot be written (barcode::write).\n", format);
    }
    put(side, 0, t);
}

// Reports errors that show up when buffered data is flushed. It can be called again, or on a set
// that never opened a file, and then does nothing.
void barcode::closeFiles() {
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 2; k++) {
            if (FILE *f = files[s][k]) {
                // The handle is cleared before anything can fail, so neither the destructor nor a
                // second call closes it twice.
                files[s][k] = nullptr;
                errno = 0;
                const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
                // fclose may change errno, so the reason for a failed flush is saved first.
                const int e = errno;
                const bool closed = std::fclose(f) == 0;
                if (!flushed || !closed) writeFailed(s, k, std::strerror(!flushed ? e : errno));
            }
            if (gzFile g = gzFiles[s][k]) {
                gzFiles[s][k] = nullptr;
                errno = 0;
                const int r = gzclose(g);
                // After gzclose the handle is gone and gzerror can no longer be asked, so the
                // message comes from the return code.
                if (r != Z_OK) writeFailed(s, k, r == Z_ERRNO ? std::strerror(errno) : zError(r));
            }
        }
}
