// Throughput of the candidate kernels per instruction-set build and band:
//   build/bench/shortnw_bench [--benchmark_filter=...]
// Items are kernel calls; the "cells" counter is band lanes times steps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/shortnw.h"

namespace {

struct benchread {
    uint8_t pen[16][2048];
    uint8_t spen[16][2048];
    nwread view;
    std::vector<uint8_t> window;

    // A 150-base read and its window of band a, a few edits apart.
    benchread(int a, unsigned seed) {
        static const uint8_t B[4] = {1, 2, 4, 8};
        std::mt19937 g(seed);
        const int L = 150;
        std::memset(pen, 0, sizeof pen);
        std::memset(spen, 0, sizeof spen);
        std::vector<uint8_t> b(L);
        for (int q = 0; q < L; q++) {
            b[q] = B[g() % 4];
            for (int c = 1; c < 16; c++) pen[c][q + 32] = (c & b[q]) ? 0 : 30;
            pen[0][q + 32] = 255;
            for (int c = 0; c < 16; c++) spen[c][q + 32] = c ? uint8_t((pen[c][q + 32] + 1) / 2) : 255;
        }
        view.length = L;
        view.pen = pen;
        view.spen = spen;
        view.scale = 2;
        view.gapOpenScaled = 20;
        view.gapExtendScaled = 3;
        view.gapExtendRewardScaled = 6;
        window.resize(L + 2 * a + 1);
        for (auto &x : window) x = B[g() % 4];
        for (int q = 0; q < L; q++) window[a + q] = (q % 37 == 5) ? B[g() % 4] : b[q];
    }
};

// False, with the benchmark marked skipped, when the processor lacks the build.
bool runnable(benchmark::State &state, nwvariant v) {
    if (shortnw::runs(v)) return true;
    state.SkipWithError("build not supported by this processor");
    return false;
}

void BM_checkalign(benchmark::State &state) {
    const auto v = nwvariant(state.range(0));
    const int a = int(state.range(1));
    if (!runnable(state, v)) return;
    auto rd = std::make_unique<benchread>(a, 42);
    shortnw nw;
    nw.setvariant(v);
    int pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nw.checkalign(rd->view, a, -120, rd->window.data(), pos, 0));
        benchmark::DoNotOptimize(pos);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cells"] =
        benchmark::Counter(double(state.iterations()) * (2 * a + 1) * (150 + 2 * a), benchmark::Counter::kIsRate);
    state.SetLabel(shortnw::variantname(v));
}

BENCHMARK(BM_checkalign)
    ->ArgNames({"build", "band"})
    ->ArgsProduct({{NW_PLAIN, NW_AVX, NW_AVX2}, {0, 2, 7, 15, 31, 127, 1024}});

// Two windows of the same read per call (side by side on the AVX2 build, one
// after the other on the others): the read's own window and one of another
// read, which ends early.
void BM_checkalign2(benchmark::State &state) {
    const auto v = nwvariant(state.range(0));
    const int a = int(state.range(1));
    if (!runnable(state, v)) return;
    auto rd = std::make_unique<benchread>(a, 42);
    auto other = std::make_unique<benchread>(a, 43);
    shortnw nw;
    nw.setvariant(v);
    t_qscore s1 = 0, s2 = 0;
    int pos1 = 0, pos2 = 0;
    for (auto _ : state) {
        nw.checkalign2(rd->view, a, -120, rd->window.data(), other->window.data(), 0, s1, pos1, s2, pos2);
        benchmark::DoNotOptimize(s1);
        benchmark::DoNotOptimize(s2);
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.SetLabel(std::string(shortnw::variantname(v)) + (nw.pairs(a) ? " side by side" : " one by one"));
}

BENCHMARK(BM_checkalign2)->ArgNames({"build", "band"})->ArgsProduct({{NW_AVX, NW_AVX2}, {1, 2, 4, 7}});

// n windows of the same read per call, as the search passes them: the read's
// own window, which runs to the end, among windows of other reads, which end
// early.
void BM_checkalignmany(benchmark::State &state) {
    const int a = int(state.range(0)), n = int(state.range(1));
    std::vector<std::unique_ptr<benchread>> rd;
    for (int i = 0; i < n; i++) rd.push_back(std::make_unique<benchread>(a, 42 + i));
    const uint8_t *wins[shortnw::BATCH];
    for (int i = 0; i < n; i++) wins[(i + n / 2) % n] = rd[i]->window.data();
    shortnw nw;
    t_qscore s[shortnw::BATCH];
    int pos[shortnw::BATCH];
    for (auto _ : state) {
        nw.checkalignmany(rd[0]->view, a, -120, wins, n, 0, s, pos);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(n * state.iterations());
    state.SetLabel(nw.avx512() ? "AVX-512" : shortnw::variantname(nw.variant()));
}

BENCHMARK(BM_checkalignmany)->ArgNames({"band", "n"})->ArgsProduct({{1, 2, 4, 7}, {2, 4, 5, 8}});

}  // namespace

BENCHMARK_MAIN();
