// Pairwise report writer: for every read a block in the style of a
// sequence-similarity search result, with the read, match and reference rows
// of each alignment.
#pragma once

#include "report/reporter.h"

class rptBlast : public reporter {
public:
    rptBlast(ksindex *idx, teskparam *param, alignstats *stats) : reporter(idx, param, stats) {}
    explicit rptBlast(const reporter &main) : reporter(main) {}
    ~rptBlast() override = default;

    void rptunaligned(int why) override;
    void rptsingle(wmsearch *s, t_side side) override;
    void rptpair(wmsearch *s) override;

    // The alignment block of `algnloc` (after getdetails).
    void blastrpt(t_side side);

    int32_t ialign = 0;

private:
    void readline(t_side side);
};
