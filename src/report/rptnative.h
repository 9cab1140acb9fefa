// Native report writer (and Extended, its variant with the trimming and
// proper-pair columns): one tab-separated line per reported alignment, or one
// status line for a read without alignment.
#pragma once

#include "report/reporter.h"

class rptNative : public reporter {
public:
    rptNative(ksindex *idx, teskparam *param, alignstats *stats) : reporter(idx, param, stats) {}
    explicit rptNative(const reporter &main) : reporter(main) {}
    ~rptNative() override = default;

    void rptunaligned(int why) override;
    void rptsingle(wmsearch *s, t_side side) override;
    void rptpair(wmsearch *s) override;

    // A read line without alignment columns, ending in the status (and for an
    // 'R' status the count).
    void rptstatus(const char *status, int64_t count);
    // An aligned read line for `algnloc` (after getdetails).
    void rptalign(const char *status, int64_t count);
    void rptlocn();
    void rptpairlocn();
    void rptmismatch();

    bool extcols = false;
    bool extpair = false;
    int32_t ialign = 0;

private:
    void readcolumns(const nawm &r, bool aligned);
    void matecolumns(const alignpart &mate);
};
