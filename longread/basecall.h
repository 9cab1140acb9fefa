// The accumulators that turn the bases seen in a pileup column into a called
// base (or deletion, or inserted base) with a Phred-scaled quality. Each holds
// one integer penalty per state in Phred units (lower is better), starts from
// a prior, adds the evidence of each observed base from the quality penalty
// tables (cap 30) and calls the state with the lowest penalty.
//
// An observed base counts for its IUB code's state: A, C, G, T, and M as C,
// R as G, W as T; every other code (N included) counts as A.
#pragma once

#include <cstdint>

// Phred-scaled quality of the call over n penalties: the called state (the
// lowest penalty, the lower index on ties) is stored in best, and every
// penalty becomes its state's posterior quality (the called state's is the
// result).
int32_t callStates(int32_t *penalty, int n, int32_t &best);

// The state index (A 0, C 1, G 2, T 3) an observed base counts for.
int baseState(char base);

// Four bases.
class HaploidCall {
public:
    void SetPrior(int32_t penalty) { _prior = penalty; }
    void SetPriorProbability(double p);
    // Every state gets 5 + prior, then the bases of the reference's IUB code
    // get 0 (one base), 3 (two), 5 (three) or 6 (N).
    void Reset(char reference);
    void ClearCounts();
    // q = the smaller of cap and quality - 33 (0 to 60): the base's state gets
    // the match penalty of q, the other three the mismatch penalty.
    void AddBase(int32_t cap, char base, char quality);
    // The called letter ("ACGT"); its quality goes to quality.
    char Call(int32_t &quality);

    int32_t penalty[4] = {};
    int32_t count[4] = {};

private:
    double _prior = 0;
};

// Four bases and a fifth state (a deletion, or no insertion): the shared
// evidence and call of the polisher's two accumulators.
class fiveStateCall {
public:
    // Moves only the observed state, by match minus mismatch penalty (when
    // that is not positive); the count grows with it.
    void AddBase(int32_t cap, char base, char quality);
    // Calls and returns the quality; CalledState() is 4 for the fifth state.
    int32_t Call() { return callStates(penalty, 5, _called); }
    int32_t CalledState() const { return _called; }
    char CalledBase() const { return "ACGT"[_called & 3]; }

    int32_t penalty[5] = {};
    int32_t count[5] = {};

protected:
    // Evidence for the fifth state at quality q, as AddBase.
    void addFifth(int32_t q);
    void clear();

    int32_t _called = 0;
};

// Four bases and a deletion (state 4).
class BaseDeletionCall : public fiveStateCall {
public:
    void SetPriors(double baseProbability, double deletionProbability);
    // A to T get 5 + the base prior, the deletion the deletion prior.
    void Reset();
    void AddDeletion(int32_t q) { addFifth(q); }

private:
    double _basePrior = 0, _deletionPrior = 0;
};

// Four inserted bases and no insertion (state 4).
class InsertionCall : public fiveStateCall {
public:
    void SetPrior(double probability);
    // A to T get the prior, no insertion 0.
    void Reset();
    // Evidence for no insertion at quality q.
    void AddGap(int32_t q) { addFifth(q); }

private:
    double _prior = 0;
};
