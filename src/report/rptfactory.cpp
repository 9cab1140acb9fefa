/*
 * Picks the writer class for an output format code and builds it as a main or a job reporter.
 */
#include "report/rptfactory.h"

#include "core/input/teskparam.h"
#include "report/rptblast.h"
#include "report/rptnative.h"
#include "report/rptsam.h"

std::unique_ptr<reporter> makeReporter(int outputFormat, ksindex *idx, teskparam *param, alignstats *stats,
                                       const reporter *main) {
    switch (outputFormat) {
    case OUT_NATIVE:
    case OUT_EXTENDED: {
        auto r = main ? std::make_unique<rptNative>(*main) : std::make_unique<rptNative>(idx, param, stats);
        // Set for job reporters too: `main` is passed as a plain reporter, which has no such
        // members to copy.
        r->extcols = r->extpair = outputFormat == OUT_EXTENDED;
        return r;
    }
    case OUT_PAIRWISE: return main ? std::make_unique<rptBlast>(*main) : std::make_unique<rptBlast>(idx, param, stats);
    default: return main ? std::make_unique<rptSAM>(*main) : std::make_unique<rptSAM>(idx, param, stats);
    }
}
