// tesklrcorrector's tool: its options, and the run that feeds the short reads
// aligned to the long reads (a coordinate-sorted BAM file whose references are
// the long reads) through the pileup engine to the correcting visitor.
#pragma once

#include <memory>

#include "longread/corrector.h"
#include "longread/lrtool.h"

class lrCorrectorTool : public lrTool {
public:
    lrCorrectorTool();

protected:
    bool run(lrRunContext &context) override;

private:
    lrCorrectorSettings _s;
};

std::unique_ptr<lrTool> makeCorrectorTool();
