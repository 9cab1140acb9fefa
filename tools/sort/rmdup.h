// Duplicate marking and removal: the BAM writer of the merge phase when
// --markDuplicates or --removeDuplicates is given. Alignments are duplicates
// when they agree on library, unclipped 5' position, the mate's unclipped 5'
// position (the Z5 tag), strands and mate state, and optionally tile and
// unique-molecule tags. Of each group the best (primary before secondary and
// supplementary, then the highest Zq, then the smaller name) is kept; the
// others are flagged 0x400 or dropped, and counted as optical, same-tile or
// other duplicates from the tile and X/Y in their read names. Records leave
// in arrival order; a group is resolved once the merged stream has passed its
// first alignment's 5' position by the longest read seen. The destructor
// prints the metrics of every library (sort/dupmetrics.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <regex.h>
#include <string>
#include <vector>

#include "sort/bamoutput.h"
#include "sort/dupmetrics.h"

class rmdup : public bamoutput {
public:
    rmdup() = default;
    ~rmdup() override;
    rmdup(const rmdup &) = delete;
    rmdup &operator=(const rmdup &) = delete;

    void open(FILE *stream, bam_index *idx, int32_t nthreads, const std::string &name, int compression) override;
    void puthdr(const char *line) override;
    void putbam(bamio *src) override;
    void close() override;

    // Called after every header line is in, before the first record: mark
    // (else remove) duplicates, strip the Zq and Z5 tags.
    void setmode(bool mark, bool strip);

private:
    enum class state { PENDING, SKIPPED, KEPT, DUPLICATE };

    struct alignment;
    struct signature {
        int64_t fivePrime = 0;
        int64_t mate5 = 0;
        int32_t library = 0;
        uint16_t orientation = 0;
        const std::string *tile = nullptr;
        std::string uniqueTags;
        bool operator<(const signature &o) const;
    };
    using groupmap = std::map<signature, std::vector<alignment *>>;
    struct alignment {
        uint8_t *rec = nullptr;  // owned
        int64_t fivePrime = 0;
        int64_t mate5 = 0;
        int32_t library = 0;
        int32_t score = 0;
        state st = state::PENDING;
        groupmap::iterator group;
        uint16_t flag() const;
    };
    struct tileLocation {
        const std::string *tile;
        int32_t x, y;
        int32_t readGroup;  // never narrower than the read-group numbers
        int opticalState;   // 0 alone on its tile, 1 same tile, 2 optical
    };

    int32_t lblibrary(const uint8_t *rec) const;
    int32_t rglibrary(const uint8_t *rec) const;
    bool parsetile(int32_t library, const uint8_t *rec, tileLocation &out);
    void addUniqueTags(const uint8_t *rec, std::string &out, bamio *src) const;
    void resolvegroup(groupmap::iterator it);
    void resolveall();
    void optical();
    void flushready();
    void count(const uint8_t *rec, int32_t library, int column, int64_t n = 1);

    std::vector<libraryMetrics> _metrics;
    bool _mark = true;
    bool _strip = true;
    std::deque<alignment *> _queue;
    std::map<std::string, int32_t> _rgNumbers;
    std::map<std::string, int32_t> _rgLibraries;
    std::map<std::string, int32_t> _libraries{{"", 0}};
    std::vector<std::string> _libraryNames{""};
    groupmap _groups;
    std::vector<int64_t> _refOffsets{0, 0};
    int64_t _longest = 0;
    regex_t _regex{};
    bool _customPattern = false;
    std::vector<tileLocation> _tiles;
    int32_t _parseErrors = 0;
    std::vector<uint8_t> _unplaced;
};
