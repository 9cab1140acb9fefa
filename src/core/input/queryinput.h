// The aligner's read source: opens the read input (one file, two files, one
// interleaved file, a tab-separated file or unaligned BAM), recognises its
// format, and hands the next read or pair to a job's read objects, with
// sub-sampling (-#), pair checks (--HdrHD) and the base caller's filter flag.
// Callers hold the input lock around next, eof and qcfailed.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "core/base/baminput.h"
#include "core/base/fileio.h"
#include "core/input/queryreader.h"

class nawm;
class teskparam;

class queryinput : public baminput {
public:
    explicit queryinput(teskparam *param);
    ~queryinput() override;
    queryinput(const queryinput &) = delete;
    queryinput &operator=(const queryinput &) = delete;

    // Takes the file names from the parameters.
    void setmode();
    // Takes the given file names: a pair when the second is given and differs.
    void setfiles(const std::string &first, const std::string &second);
    // Opens the input and settles its format (written back to the parameters'
    // readFormat). False after a message.
    bool open();
    // Hands the next read (side 1) or pair (both sides) to the forward read
    // objects of the calling job. False at the end of the input.
    bool next(nawm &side1, nawm &side2);
    // Takes the next read or pair like next() but hands nothing over: the texts
    // stay with the record readers until keep() copies them out.
    bool take();
    // Copies the read or pair taken last: side 1, and side 2 when the record has one.
    void keep(recordtexts &side1, recordtexts &side2) const;
    bool eof() const;
    // The read handed over last failed the base caller's filter.
    bool qcfailed() const;
    // The two sides' names are within the --HdrHD distance.
    bool headersmatch() const;
    // The detected format of a file, or 0 after printing why.
    static int fileformat(const std::string &dir, const std::string &name, const teskparam *param);

    bool paired() const { return paired_; }
    // The record reader of a side (0 or 1): the current record's texts and the
    // side's file names.
    const queryreader &side(int s) const { return reader[s]; }
    int format() const { return inputFormat; }
    int64_t readCount() const { return readCounter; }
    int64_t recordCount() const { return recordCounter; }

private:
    // The BAM stream's own open stays with the BAM input path (openBAM).
    using baminput::open;
    // The record taken last has a second side to hand over.
    bool secondSide() const;
    bool openSide(int side, const std::string &name, int &fmt);
    bool takeFiles();
    bool takeInterleaved();
    bool takeTSV();
    bool openBAM();
    bool takeBAM();
    // The next record that is neither secondary nor supplementary, copied into buf;
    // false at the end of the data.
    bool nextPrimary(std::vector<uint8_t> &buf, bool primaryOnly);
    void bamToText(const bamrecord &r, queryreader &to);
    void checkNames(const char *message) const;
    int64_t target();

    bool bamEnd = false;
    lineReader tsv;
    std::string fileName[2];
    std::string companion[2];
    int32_t inputFormat = 0;
    queryreader reader[2];
    bool twoFiles = false;
    bool paired_ = false;
    teskparam *param;
    int64_t readCounter = 0;
    int64_t recordCounter = 0;
    int64_t tsvLines = 0;
    std::string line_;
    std::vector<uint8_t> bam_[2];  // the current record and its mate, reused
    bool bamOpen = false;
};
