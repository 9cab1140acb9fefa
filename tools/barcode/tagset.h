// Tag sets of the barcode classifier: the tags of a tag file with their output
// files and counts, the classification of a read (pair) to one of them or to
// the catch-all record "NC", and the writing of the read without its tag.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class nawm;
class queryinput;

// Where the tag of one read side is found.
enum t_tagpos : int32_t {
    TAG5 = 0,       // the first bases of the read
    TAG3 = 1,       // the last bases of the read
    TAG3ADAPT = 2,  // the bases in front of the 3' adapter
    TAGHDR = 3,     // the read header after '#' (ILMFQ)
    TAGHDR18 = 4,   // the read header after the last ':' (ILM1.8)
    TAGQSEQ = 5,    // the first bases of the read of the index-read file
    TAGNONE = 6     // no tag on this side
};

constexpr int MAX_TAG_LENGTH = 32;

// One (tag index, score) entry of a scoring list.
struct tagScore {
    int32_t index;
    int32_t score;
};

// A classification: record index, best score and the gap to the second best.
struct tagResult {
    int32_t index;
    int32_t best;
    int32_t gap;
};

// The name of a read file's copy in a tag folder: without .gz and .bz2, for
// FASTQ output without _qseq.txt and with .fq appended, without its folder.
std::string demuxFileName(const std::string &input, int format);

// One tag, or the catch-all record: its codes, output files and count.
class barcode {
public:
    barcode() = default;
    ~barcode();
    barcode(const barcode &) = delete;
    barcode &operator=(const barcode &) = delete;

    // Sets the ID (the tag when idText is empty), the tag, its 2-bit code and its IUB codes.
    void set(const std::string &idText, const std::string &tagText);
    void setNC(const char *name);
    void setAdapter(const std::string &adapter) { matchText = tag + adapter; }
    // Counts (side 0) and writes one side of a read in the format; opens the
    // record's files at its first write.
    void write(int side, const std::string &name, const std::string &seq, const std::string &qual,
               const std::string &companion, int format);
    // Closes the open files; a failed close ends the run with a message.
    void closeFiles();

    uint64_t code = 0;
    uint8_t iubcode[MAX_TAG_LENGTH + 1] = {};
    std::string tag, id, matchText, folder;
    int32_t count = 0;
    bool gzip = false;
    std::string paths[2][2];  // per read side: the sequence file and the companion file
    const queryinput *input = nullptr;

private:
    void openFiles(int format);
    void put(int side, int slot, const std::string &text);
    [[noreturn]] void writeFailed(int side, int slot, const char *reason) const;
    bool opened = false;
    FILE *files[2][2] = {};
    gzFile gzFiles[2][2] = {};
    std::string text_;
};

// The tags of a tag file in code order, "NC" last.
class barcodes {
public:
    // Reads the tag file: tags, Distance and Format records (errors end the run).
    void readTagFile(const std::string &name, int format);
    // 3' tags become tags in front of the adapter; every record learns its text.
    void setAdapter(const std::string &adapter);
    void setInput(const queryinput *in);

    // The record of a read (side2 null for a single read); names are the sides' header lines.
    int32_t classify(nawm &side1, nawm *side2, const std::string &name1, const std::string &name2, int64_t threshold,
                     int ilqMode);
    tagResult classifySide(const std::string &name, nawm &read, int pos, std::vector<tagScore> &list);
    tagResult classifyPair(const std::string &name, nawm &read1, int pos1, nawm &read2, int pos2);
    tagResult scoreTags(const std::string &name, std::vector<tagScore> &list, const nawm &read, int pos);
    tagResult scoreTagsAdapter(std::vector<tagScore> &list, nawm &read);

    // The format the set writes reads of the input format in.
    int outputFormat(int inputFormat) const;
    // Writes the read (pair) just classified through record index, its tag removed.
    void writeread(const nawm &side1, const nawm *side2, const queryinput &in, int32_t index);
    void closeFiles();
    // "ID\tTag\tCount" and one line per record on standard output.
    void report() const;

    int32_t catchall() const { return int32_t(tags.size()) - 1; }

    std::vector<std::unique_ptr<barcode>> tags;
    int32_t tagPos[2] = {TAGNONE, TAGNONE};
    int32_t tagLength = 0;
    int32_t readTagLength = 0;
    int32_t distance = 0;
    bool headerTag = false;
    bool fastqFromQseq = true;
    bool gzip = false;
    std::string folder;

private:
    tagResult catchallResult() const { return {catchall(), 30 * distance, 0}; }
    void removeWindow(int format, long start, long len);
    std::vector<tagScore> lists_[2], sums_;
    std::vector<uint8_t> tagCodes_;  // the real tags' IUB codes by position: tag j at k is [k * codeStride_ + j]
    int codeStride_ = 0;             // the tag count rounded up to 16
    std::vector<uint16_t> sums16_;
    bool simd_ = false;
    std::string name_, seq_, qual_, comp_;
};
