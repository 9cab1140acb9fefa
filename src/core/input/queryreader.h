// The record reader of one side's read file (and its companion file): record
// syntax by format, and the hand-over of a record to the side's read object.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/fileio.h"

class bamrecord;
class nawm;
class teskparam;

// The texts of one record, kept apart from its reader: a job copies a record
// out while it holds the read source and loads it into its read object later.
struct recordtexts {
    int32_t format = 0;
    std::string name, sequence, qual;

    // Hands the texts to a read object, as queryreader::setwm does.
    void setwm(nawm &read) const;
};

class queryreader {
public:
    queryreader() = default;
    queryreader(const queryreader &) = delete;
    queryreader &operator=(const queryreader &) = delete;

    // Opens the file and, when its name is not empty, the companion file.
    // False after a message when either cannot be opened.
    bool open(int format, const std::string &file, const std::string &companion);
    void close();
    // Reads the next record; false at the end of the input.
    bool next();
    // True when the main file, or an open companion file, is at its end.
    bool exhausted() const;
    // Hands the current record to a read object (the forward object of its side).
    bool setwm(nawm &read);
    // Copies the current record's texts (capacity kept: no allocation once warm).
    void keep(recordtexts &to) const;
    // Parses the second side of a tab-separated line from position pos (just
    // past the first side's fields); pos moves past this side's fields. True
    // when text follows.
    bool parseTSV(const std::string &line, size_t &pos);
    // Appends the record's pass-through tags (the parameters' bamTags) to the name line.
    void addBamTags(const teskparam &param, const bamrecord &rec);

    int32_t format = 0;
    int32_t recordNumber = 0;
    int32_t badHeaders = 0;
    lineReader main;
    lineReader companion;
    std::string nameLine, separatorLine, companionLine, sequence, qualText;
    std::string fileName, companionName;
    std::string rawLine;
    int32_t qseqFilter = 1;

private:
    bool atEnd() const;
    bool nextFASTA();
    bool nextFASTAQUAL();
    bool nextFASTQ();
    bool nextPRB();
    bool nextPRBSEQ();
    bool nextQSEQ();
    bool findHeader(lineReader &in, std::string &line);
    std::string line_;
    std::string qseqFields_[11];
};

// The SAM text of a BAM record's pass-through tags, each after a tab, in the
// order of the parameters' bamTags; absent tags and arrays give nothing.
void bamTagsText(const teskparam &param, const bamrecord &rec, std::string &text);

// One field of a tab-separated line: the text from pos to the next tab (or the
// end); pos moves past that tab. False when pos is past the end.
bool tsvField(const std::string &line, size_t &pos, std::string &out);

// Parses one side's sequence and optional qualities of a tab-separated line from
// pos (the sequence field's start). lineNumber and the line are for messages.
// Returns the format (8 with qualities, 2 without); pos moves past the fields.
int parseTSVSide(const std::string &line, size_t &pos, std::string &seq, std::string &qual, long lineNumber);
