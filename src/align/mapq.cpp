/*
 * Turns an alignment's score and the summed probability of its candidates into a Phred quality.
 * mapqsingle and mapqpair work out the log10 of the posterior, and finishquality converts it to
 * the chance of being wrong and applies the cap, which in exhaustive mode follows from the scores.
 */
#include "align/mapq.h"

#include <cmath>

#include "core/base/fatal.h"

// x is the log10 of the posterior probability that the location is right.
static double finishquality(double x, double cap, const char *func) {
    double q = -10.0 * std::log10(1.0 - std::pow(10.0, x));
    // A posterior of 0.9 gives 10. At exactly 1 the logarithm makes q infinite, and a posterior
    // rounded above 1 makes it NaN; both return the cap.
    if (std::isnan(q) || q > cap) return cap;
    if (!(q >= 0)) teskFatal("src/wmsearch: %s: Assertion `q >= 0' failed.\n", func);
    return q;
}

double mapqsingle(double psum, double term, int64_t score, int64_t offset, bool exhaustive, int64_t sidewindow) {
    double cap = MAPQ_CAP;
    if (exhaustive) {
        int64_t c = score + 30 - sidewindow + offset;
        if (c < 0) return 0.0;
        cap = (double)c;
    }
    double x = -10.0 * std::log10(psum + term);
    x += (double)offset;
    x += (double)score;
    return finishquality(x / 10.0, cap, __PRETTY_FUNCTION__);
}

double mapqpair(double psum, double term, int64_t score0, int64_t score1, int32_t svpen, int32_t fragpen,
                int64_t offset0, int64_t offset1, bool exhaustive, int64_t pairbound) {
    double cap = MAPQ_CAP;
    if (exhaustive) {
        int64_t c = score0 + score1 + 30 - fragpen - pairbound + offset0 + offset1;
        if (c < 0) return 0.0;
        cap = (double)c;
    }
    // the pair score is formed from the low 32 bits of the scores
    int32_t s = (int32_t)((uint32_t)score0 + (uint32_t)score1 - (uint32_t)svpen - (uint32_t)fragpen);
    double x = -10.0 * std::log10(psum + term);
    x += (double)offset0;
    x += (double)offset1;
    x += (double)s;
    return finishquality(x / 10.0, cap, __PRETTY_FUNCTION__);
}
