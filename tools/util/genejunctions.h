// genejunctions: FASTA records of exon-exon junctions of a refGene annotation
// on a reference index, exon-skipping paths included. Each record holds the
// read length of bases before the junction and as many after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/refgene.h"
#include "core/base/ksindex.h"
#include "util/textio.h"

class genejunctions {
public:
    // argv[0] is the sub-command word. 0 at the end of the annotation, -1 after
    // the usage; fatal errors end the program.
    int main(int argc, char **argv);
    // The usage on standard output; -1.
    int usage();

private:
    struct piece {
        uint64_t pos;  // genome position of the first base
        int64_t len;
    };
    // One annotation line; false (after a warning) when its exons do not fit.
    bool checkLine(int lineNumber, const seqrec &seq);
    void before(int32_t exon, int64_t need);
    void after(int32_t exon, int64_t need);
    void writeRecord();

    ksindex _index;
    refgene _gene;
    textOut *_out = nullptr;
    int64_t _readLength = 0;
    int _nValue = 6;
    uint64_t _seqStart = 0;
    int32_t _anchor = 0;
    std::vector<piece> _before;  // nearest the junction first
    std::vector<piece> _after;   // in genome order
    std::vector<char> _bases;
    std::string _text;
};
