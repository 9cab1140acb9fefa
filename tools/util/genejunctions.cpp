/*
 * Turns each refGene line into FASTA records of exon paths across a junction, with the read length
 * of bases on either side. main finds the line's chromosome in the index, has checkLine vet the
 * exons and then makes every exon but the last the anchor in turn. From the anchor, before() walks
 * back and after() walks forward, both by recursion, with the current path held in _before and
 * _after; writeRecord prints it once both sides are full. main must set _bases, _seqStart and
 * _anchor before the recursion starts.
 */
#include "util/genejunctions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "core/base/helpers.h"
#include "util/indexquery.h"

int genejunctions::usage() {
    printf(
        "\nUsage:   teskutil genejunctions [options] teskindexfile refgenefile \n\n"
        "Description:    Creates a fasta file of exon/exon junction records from a genome and a refgene file.\n\n"
        "Where:    teskindexfile is the filename of indexed genome file, and\n"
        "    refgenefile   is a refgene format file of genes and exon annotations for the genome.\n\n"
        "Options (with default value shown):\n"
        "    -l       max read length. Default %d.  This sets the size of junction\n"
        "             records in trems of bp from each exon.\n\n",
        100);
    return -1;
}

bool genejunctions::checkLine(int lineNumber, const seqrec &seq) {
    const int32_t n = _gene.exonCount();
    const char *name = _gene.field(refgene::NAME);
    // The counts are checked first because the loop below reads a start and an end for every exon.
    if (_gene.listedStarts() < n || _gene.listedEnds() < n) {
        fprintf(stderr, "# Warning: line %d (%s): %d exons but fewer exon starts or ends; line skipped.\n", lineNumber,
                name, n);
        return false;
    }
    for (int32_t j = 0; j < n; ++j) {
        int64_t s = _gene.exonStart(j), e = _gene.exonEnd(j);
        if (s < 0 || e < s) {
            fprintf(stderr, "# Warning: line %d (%s): exon %d ends (%ld) before it starts (%ld); line skipped.\n",
                    lineNumber, name, j + 1, static_cast<long>(e), static_cast<long>(s));
            return false;
        }
        // Ends are exclusive, so an end equal to the length still fits; a larger one would read on
        // past this sequence.
        if (e > static_cast<int64_t>(seq.length)) {
            fprintf(stderr,
                    "# Warning: line %d (%s): exon %d ends at %ld, past the end of %s (%u bases); line skipped.\n",
                    lineNumber, name, j + 1, static_cast<long>(e), _gene.field(refgene::CHROM), seq.length);
            return false;
        }
    }
    return true;
}

void genejunctions::writeRecord() {
    _text.clear();
    _text += '>';
    _text += _gene.field(refgene::NAME);
    auto addPiece = [&](const piece &p) {
        _text += ',';
        _text += std::to_string(p.pos);
        _text += ',';
        _text += std::to_string(p.len);
    };
    // _before holds the piece nearest the junction first, so it is walked backwards here and again
    // for the bases, which keeps header and sequence in the same order.
    for (auto it = _before.rbegin(); it != _before.rend(); ++it) addPiece(*it);
    for (const piece &p : _after) addPiece(p);
    _text += '\n';
    auto addBases = [&](const piece &p) {
        int got = _index.GetRefSequencena(p.pos, _bases.data(), p.len);
        _text.append(_bases.data(), static_cast<size_t>(std::max(got, 0)));
    };
    for (auto it = _before.rbegin(); it != _before.rend(); ++it) addBases(*it);
    for (const piece &p : _after) addBases(p);
    _text += '\n';
    _out->put(_text);
}

// The side after the junction: forwards from the exon after `exon`.
void genejunctions::after(int32_t exon, int64_t need) {
    // Each later exon is tried as the next one, which yields the exon-skipping paths. With 100
    // bases needed and later exons of 30 and 200, the records take 30 + 70, then 100 from the
    // second alone. A path that runs out of exons gives no record.
    for (int32_t j = exon + 1; j < _gene.exonCount(); ++j) {
        int64_t len = _gene.exonEnd(j) - _gene.exonStart(j);
        if (len <= 0) continue;
        int64_t n = std::min(need, len);
        _after.push_back({_seqStart + static_cast<uint64_t>(_gene.exonStart(j)), n});
        if (need - n <= 0) writeRecord();
        else after(j, need - n);
        _after.pop_back();
    }
}

// The side before the junction: the last bases of `exon`, and when it is too
// short, those of every earlier exon in turn, down to exon 0.
void genejunctions::before(int32_t exon, int64_t need) {
    int64_t len = _gene.exonEnd(exon) - _gene.exonStart(exon);
    int64_t k = std::min(need, len);
    if (k > 0) _before.push_back({_seqStart + static_cast<uint64_t>(_gene.exonEnd(exon) - k), k});
    // Only a full side goes on to after(), which restarts from _anchor and not from the exon
    // reached here. need is at least 1, so an empty exon is never taken as full and hands the
    // whole need to the earlier exons.
    if (k == need) after(_anchor, _readLength);
    else
        for (int32_t n = exon - 1; n >= 0; --n) before(n, need - k);
    // Same test as for the push: an empty exon pushed nothing, and a pop would remove a piece
    // nearer the junction.
    if (k > 0) _before.pop_back();
}

int genejunctions::main(int argc, char **argv) {
    optind = 0;
    opterr = 1;
    int opt;
    while ((opt = getopt(argc, argv, "l:n:")) != -1) {
        switch (opt) {
        case 'l': _readLength = static_cast<int64_t>(strtod(optarg, nullptr)); break;
        case 'n': _nValue = static_cast<int>(strtod(optarg, nullptr)); break;
        default: return usage();
        }
    }
    // With 0 bases needed, before() would be full at once and the records would hold no bases.
    // _readLength starts at 0, so -l has to be given.
    if (_readLength < 1)
        teskFatal(
            "~ Please use -l option to specify the read length to be used. This determines bp used on either side "
            "of each junction record.\n");
    _bases.resize(static_cast<size_t>(_readLength) + 1);
    if (argc - optind < 2) return usage();
    _index.load("Teskutil", argv[optind], {.validate = true, .useMmap = true});
    lineReader in;
    if (!isReadable(argv[optind + 1]) || !in.open(argv[optind + 1]))
        teskFatal("Unable to open refgene file '%s'\n", argv[optind + 1]);
    textOut out;
    _out = &out;
    std::string line;
    bool cr = false;
    int lineNumber = 0;
    while (readLine(in, line, cr)) {
        ++lineNumber;
        if (line.empty()) continue;
        _gene.parse(line);
        int s = matchheader(_index, _gene.field(refgene::CHROM));
        if (s < 0) continue;
        const seqrec &seq = _index.seq(s);
        if (!checkLine(lineNumber, seq)) continue;
        _seqStart = seq.start;
        // The last exon has nothing after it, so a gene of one exon gives no records.
        for (_anchor = 0; _anchor + 1 < _gene.exonCount(); ++_anchor) before(_anchor, _readLength);
    }
    out.finish();
    _out = nullptr;
    return 0;
}
