#include "align/seedplan.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Natural logarithms of the small occurrence counts, taken once.
struct logtable {
    static constexpr int N = 4096;
    double v[N];
    logtable() {
        for (int i = 0; i < N; i++) v[i] = std::log((double)i);
    }
};
const logtable LOGS;

inline double lnof(int64_t n) { return n < logtable::N ? LOGS.v[n] : std::log((double)n); }

}  // namespace

seedplan::seedplan() = default;
seedplan::~seedplan() = default;

void seedplan::reset(const seedread *read) {
    rd = read;
    nseg = 0;
    for (auto &t : tab)
        if (t) t->prepared = false;
}

int seedplan::meansub(int q) const {
    int64_t sum = 0;
    for (int j = q; j < q + W; j++) sum += rd->stat(j, seedread::SUBPEN);
    return (int)(sum / W);
}

// Enumerates window q down to the budget (clamped to the count table) and
// records the depth reached.
void seedplan::enumerate(int kind, int q, int budget, seedenum &en, const seedtable &table) {
    budget = std::max(budget, (int)MAXBUDGET);
    en.run(q, budget, counts(kind, q), kind, table);
    tab[kind]->enumerated[q] = budget;
}

// One step deeper, by the window's mean substitution penalty (at least 1).
void seedplan::deepen(int kind, int q, seedenum &en, const seedtable &table) {
    int cur = tab[kind]->enumerated[q];
    enumerate(kind, q, cur - std::max(1, meansub(q)), en, table);
}

void seedplan::layoutstarts(int kind, int n, int *starts) const {
    const kindtables &t = *tab[kind];
    int st = t.layout[n - 1][0].start;
    for (int i = 0; i < n; i++) {
        starts[i] = st;
        if (i + 1 < n) st = t.layout[n - 2 - i][st + W].start;
    }
}

// out[q] for q = last..0: the cheapest of cost[q'] + (rest ? rest[q'].cost : 0)
// over q' from q to last and out[last + 1], the earlier start on ties; the
// best so far stays in registers rather than being read back from out[q + 1].
void seedplan::suffixmin(const int32_t *cost, const cell *rest, int last, cell *out) {
    cell best = out[last + 1];
    if (!rest) {
        for (int q = last; q >= 0; q--) {
            if (cost[q] <= best.cost) best = cell{cost[q], q};
            out[q] = best;
        }
        return;
    }
    for (int q = last; q >= 0; q--) {
        const int32_t c = cost[q] + rest[q].cost;
        if (c <= best.cost) best = cell{c, q};
        out[q] = best;
    }
}

void seedplan::bounds(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    // the tables are filled before they are read: no need to clear 13 MB up front
    if (!tab[kind]) tab[kind].reset(new kindtables);
    kindtables &t = *tab[kind];
    W = k + s - 1;
    L = rd->length;
    t.prepared = true;
    t.counted = 0;
    t.built = 0;
    t.maxseg = std::min((L + 3) / W, (int)MAXSEGMENTS);
    const int last = L - W + 3;  // last window start
    if (L < k - 3 || last < 0 || last + 1 >= STARTS || k < 1) {
        t.maxseg = 0;
        return;
    }
    const int ctxsum = kind ? seedread::CTXPENSUM_GA : seedread::CTXPENSUM;
    const int occf = kind ? seedread::OCC_GA : seedread::OCC;
    const int e = (k + 3) / 4;
    // k-mer costs for every k-mer of a window start 0..last
    int32_t kcost[STARTS + 16];
    const int lastk = last + s - 1;
    // the occurrences of the k-mer's middle positions q+e .. q+k-e-1, summed on
    // from one k-mer to the next
    const int nocc = std::max(0, k - 2 * e);
    int64_t occsum = 0;
    for (int j = e; j < e + nocc; j++) occsum += rd->stat(j, occf);
    for (int q = 0; q <= lastk; q++) {
        auto delta = [&](int f) { return rd->stat(q + k - 1, f) - rd->stat(q - 1, f); };
        int64_t dA = delta(seedread::MINPENSUM), dK = delta(ctxsum), dU = delta(seedread::UNCSUM);
        if (q > 0 && nocc > 0) occsum += rd->stat(q + e + nocc - 1, occf) - rd->stat(q + e - 1, occf);
        int64_t meanocc = nocc > 0 ? occsum / nocc : rd->stat(q, occf);
        // a k-mer absent from the index has no logarithm: count it as occurring once
        double lnocc = lnof(std::max<int64_t>(meanocc, 1));
        int64_t c = dA <= 3 * k ? (int64_t)(pw.w[3] * (float)dA) : UNUSABLE;
        c += (int64_t)(pw.w[1] * (float)((dK + 7) / 16));
        c += (int64_t)((double)pw.w[0] * lnocc);
        c += (int64_t)(pw.w[2] * (float)((dU + 7) / 16));
        kcost[q] = (int32_t)std::clamp<int64_t>(c, -UNUSABLE, UNUSABLE);
    }
    for (int q = 0; q <= last; q++) {
        int32_t c = kcost[q];
        for (int o = 1; o < s; o++) c = std::max(c, kcost[q + o]);
        t.cost[q] = c;
        t.enumerated[q] = 1;
    }
    const cell none{INT32_MAX / 2, -1};
    // one window: the cheapest start at or after q (the earlier start on ties)
    t.layout[0][last + 1] = none;
    suffixmin(t.cost, nullptr, last, t.layout[0]);
    if (t.layout[0][0].cost >= UNUSABLE) {
        t.maxseg = 0;
        return;
    }
    int q0 = t.layout[0][0].start;
    int b0 = (int)std::trunc(-0.95 * meansub(q0));
    if (b0 < 0) enumerate(kind, q0, b0, en, table);
    t.built = 1;
}

// Builds the layouts of up to r + 1 windows not built yet, each from the one of
// a window fewer: the cheapest layout of n windows starting at or after q. A
// layout that cannot be used (no room, or an unusable window) makes maxseg its
// window count less one, and no more layouts are built; so maxseg is final as
// far as the layouts are built, and a plan builds no more than the one past
// the windows it may use.
void seedplan::buildlayouts(int kind, int r) {
    kindtables &t = *tab[kind];
    const cell none{INT32_MAX / 2, -1};
    for (; t.built <= r && t.built < t.maxseg; t.built++) {
        const int b = t.built;
        const int lastq = L - (b + 1) * W + 3;
        if (lastq < 0) {
            t.maxseg = b;
            break;
        }
        t.layout[b][lastq + 1] = none;
        suffixmin(t.cost, t.layout[b - 1] + W, lastq, t.layout[b]);
        if (t.layout[b][0].cost >= UNUSABLE) {
            t.maxseg = b;
            break;
        }
        int starts[MAXSEGMENTS];
        layoutstarts(kind, b + 1, starts);
        for (int i = 0; i <= b; i++)
            if (t.cost[starts[i]] >= UNUSABLE) t.maxseg = std::min(t.maxseg, b);
    }
}

// Counts the windows of the layouts of up to n windows not counted yet, each
// (but the cheapest single window, counted by bounds()) first to 0.8 of its
// mean substitution penalty. A window's first count does not depend on when
// it is made (the layouts are fixed once built, and only windows of counted
// layouts are deepened), so the layouts of more windows than a plan tries
// are never counted.
void seedplan::countlayouts(int kind, int n, seedenum &en, const seedtable &table) {
    kindtables &t = *tab[kind];
    for (int r = t.counted + 1; r < n; r++) {
        int starts[MAXSEGMENTS];
        layoutstarts(kind, r + 1, starts);
        for (int i = 0; i <= r; i++) {
            int q = starts[i];
            if (t.enumerated[q] == 1) {
                int b = (int)std::trunc(-0.8 * meansub(q));
                if (b < 0) enumerate(kind, q, b, en, table);
            }
        }
    }
    t.counted = std::max(t.counted, n - 1);
}

void seedplan::prepareall(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    if (!rd || kind < 0 || kind > 1) return;
    if (!tab[kind] || !tab[kind]->prepared) bounds(k, s, kind, en, table, pw);
    buildlayouts(kind, MAXSEGMENTS);
    countlayouts(kind, tab[kind]->maxseg, en, table);
}

int64_t seedplan::target(int64_t B, int n) {
    if (n <= 2) return B;
    // T = B + trunc((0.001 * (|B|^n - P))^(1/n)), P = (|B| - 30)^n below -29
    double a = (double)-B;
    double P = B < -29 ? std::pow(a - 30.0, n) : 0.0;
    double an = std::pow(a, n);
    double relax;
    if (std::isfinite(an)) relax = std::pow(0.001 * (an - P), 1.0 / n);
    else  // the same, factored so that large powers do not overflow
        relax = a * std::pow(0.001 * (B < -29 ? 1.0 - std::pow(1.0 - 30.0 / a, n) : 1.0), 1.0 / n);
    return B + (int64_t)std::trunc(relax);
}

// Budgets for n segments at bound B; returns the segment count.
int seedplan::attempt(int n, int64_t B, int kind, seedenum &en, const seedtable &table, bool final) {
    kindtables &t = *tab[kind];
    int64_t T = std::max<int64_t>(target(B, n), MAXBUDGET);
    if (n == 1 || T == 0) {
        int q = t.layout[0][0].start;
        seg[0] = seedsegment();
        seg[0].start = q;
        seg[0].end = L;
        seg[0].budget = T;
        n = 1;
    } else {
        countlayouts(kind, n, en, table);
        int starts[MAXSEGMENTS];
        layoutstarts(kind, n, starts);
        int64_t sum = 0;
        for (int i = 0; i < n; i++) {
            seg[i] = seedsegment();
            seg[i].start = starts[i];
            seg[i].end = i + 1 < n ? starts[i + 1] : L;
        }
        // budget that costs nothing: depths whose count equals the exact count
        for (int i = 0; i < n && sum >= T; i++) {
            int q = seg[i].start;
            int64_t *c = counts(kind, q);
            if (t.enumerated[q] >= 0 || c[1] != c[0]) continue;
            while (seg[i].budget > t.enumerated[q] && c[-seg[i].budget + 1] == c[0]) {
                seg[i].budget--;
                if (--sum < T) break;
            }
        }
        // balance: lower the segment whose count grows least
        while (sum >= T) {
            int64_t step = (sum - T) / n + 1;
            int best = -1;
            int64_t bestinc = 0;
            for (int i = 0; i < n; i++) {
                if (seg[i].budget <= MAXBUDGET) continue;
                int q = seg[i].start;
                int en_i = t.enumerated[q];
                int64_t inc = 0;
                if (en_i < 1) {
                    int64_t target = std::max<int64_t>(seg[i].budget - step, en_i);
                    inc = counts(kind, q)[-target] - counts(kind, q)[-seg[i].budget];
                }
                if (best < 0 || inc < bestinc) best = i, bestinc = inc;
            }
            if (best < 0) break;  // every budget is as deep as the tables allow
            seedsegment &sg = seg[best];
            int q = sg.start;
            if (sg.budget - step < t.enumerated[q] && t.enumerated[q] > MAXBUDGET) {
                deepen(kind, q, en, table);
                continue;
            }
            int64_t drop = std::min<int64_t>(step, sg.budget - MAXBUDGET);
            sg.budget -= drop;
            sum -= drop;
            while (sum >= T) {
                if (sg.budget <= t.enumerated[q]) {
                    if (t.enumerated[q] <= MAXBUDGET) break;
                    deepen(kind, q, en, table);
                }
                int64_t *c = counts(kind, q);
                if (c[-sg.budget + 1] != c[-sg.budget]) break;
                sg.budget--;
                sum--;
            }
        }
    }
    attemptTotal = 0;
    for (int i = 0; i < n; i++) {
        int q = seg[i].start;
        if (seg[i].budget < t.enumerated[q]) enumerate(kind, q, (int)seg[i].budget, en, table);
        seg[i].count = counts(kind, q)[-seg[i].budget];
        attemptTotal += seg[i].count;
    }
    if (!final) callTotal += attemptTotal;
    return n;
}

int seedplan::plan(int64_t B, int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    nseg = 0;
    attemptTotal = callTotal = 0;
    if (B >= 1 || !rd || kind < 0 || kind > 1) return 0;
    if (!tab[kind] || !tab[kind]->prepared) bounds(k, s, kind, en, table, pw);
    W = k + s - 1;
    L = rd->length;
    maxseg = tab[kind]->maxseg;
    if (maxseg == 0) return 0;
    // as many windows as the bound needs: their summed substitution cost covers it
    int n = 1;
    for (;;) {
        int starts[MAXSEGMENTS];
        layoutstarts(kind, n, starts);
        int64_t sigma = 0;
        for (int i = 0; i < n; i++) sigma += meansub(starts[i]);
        if ((int64_t)std::trunc(0.7 * (double)sigma) <= -B && (buildlayouts(kind, n), n < tab[kind]->maxseg)) n++;
        else break;
    }
    maxseg = tab[kind]->maxseg;
    bound = B;
    bool haveprev = false, final = false;
    int64_t tprev = 0;
    for (;;) {
        nseg = attempt(n, B, kind, en, table, final);
        n = nseg;
        if (final) break;
        int64_t t = attemptTotal;
        bool retry = false;
        if (!(t == 0 || n == 1) && !(haveprev && tprev <= t) && t > 2 * (int64_t)n) {
            int64_t d = (-B) / (n - 1);
            double rmax = 0.0, rmin = 1e300;
            bool idle = false;
            for (int i = 0; i < n; i++) {
                double r = (double)seg[i].count * n / (double)t;
                rmax = std::max(rmax, r);
                rmin = std::min(rmin, r);
                if (seg[i].count == countat(kind, seg[i].start, 0)) idle = true;
            }
            if (d >= 80 && rmax <= 0.98 * n) retry = false;
            else if (idle) retry = d < 28.3 || (rmax > 1.96 && d < 37.2) || rmax > 2.9 || rmin < 0.01;
            else retry = rmax > 2.6 || rmin < 0.026;
        }
        if (retry) {
            tprev = t;
            haveprev = true;
            n--;
            continue;
        }
        if (haveprev && tprev < t) {
            // the previous layout was better: redo it once more as the final pass
            n++;
            final = true;
            continue;
        }
        break;
    }
    return nseg;
}
