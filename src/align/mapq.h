// Mapping quality: the Phred-scaled probability that a reported location is
// wrong, from the alignment's own weight and the summed weights of every
// location the search found for the read (plus the priors of an origin outside
// the reference and of a random match).
#pragma once

#include <cstdint>

// Highest mapping quality reported.
constexpr double MAPQ_CAP = 70.0;

// One read: psum is the side's probability sum, term the alignment's own
// probability term (pmapq or pza), score its score and offset the side's
// quality offset. In Exhaustive mode the cap follows the alignment's distance
// from the side's search window instead of the fixed 70.
double mapqsingle(double psum, double term, int64_t score, int64_t offset, bool exhaustive, int64_t sidewindow);

// A pair: the same from the pair's probability sum and term, the two parts'
// scores less the structural-variant and fragment-length penalties.
double mapqpair(double psum, double term, int64_t score0, int64_t score1, int32_t svpen, int32_t fragpen,
                int64_t offset0, int64_t offset1, bool exhaustive, int64_t pairbound);
