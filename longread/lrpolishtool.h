// The tool of tesklrpolish: its options and the driver that feeds the
// filtered alignments of a coordinate-sorted BAM file through the pileup
// engine to the polishing visitor, writing every contig of the range.
#pragma once

#include "longread/lrbam.h"
#include "longread/lrpolish.h"
#include "longread/lrtool.h"

class LRPolishTool : public lrTool {
public:
    LRPolishTool();
    const LRPolishSettings &settings() const { return _settings; }

protected:
    bool run(lrRunContext &context) override;

private:
    // The read groups of the libraries named by -LBShort and -LBLong, with
    // the warnings about what is not found.
    void classifyLibraries(const std::vector<lrReadGroup> &groups);
    // The read class of a record: 0 short, 1 long.
    int32_t readClass(const bamrecord *r) const;

    LRPolishSettings _settings;
};

inline constexpr const char *kPolishName = "tesklrpolish";
