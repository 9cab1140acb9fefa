// Synthetic prepared reads for the seed tests: per-position penalties of a
// read with given bases and mismatch penalties, with the read object's margins.
#pragma once

#include <string>
#include <vector>

#include "align/kmerenum.h"

// Random bases from a fixed seed.
inline std::string randomBases(int n, uint32_t seed) {
    std::string s;
    for (int i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s.push_back("ACGT"[(seed >> 16) & 3]);
    }
    return s;
}

struct seedtestread {
    static constexpr int MARGIN = 32, SIZE = 2048;
    std::vector<uint8_t> pen[16];
    std::vector<int64_t> stats;
    seedread view;

    static uint8_t code4(char c) {
        switch (c) {
        case 'A': return 1;
        case 'C': return 2;
        case 'G': return 4;
        case 'T': return 8;
        default: return 15;
        }
    }

    // mism[j]: penalty of every other base at position j (default 30)
    explicit seedtestread(const std::string &bases, std::vector<int> mism = {}) {
        int L = (int)bases.size();
        if (mism.empty()) mism.assign(L, 30);
        for (int c = 0; c < 16; c++) pen[c].assign(SIZE, 0);
        stats.assign((size_t)SIZE * seedread::STAT_FIELDS, 0);
        for (int j = -MARGIN; j < SIZE - MARGIN; j++) {
            int64_t *r = &stats[(size_t)(j + MARGIN) * seedread::STAT_FIELDS];
            r[seedread::UNC] = 96;
            r[seedread::MINPEN] = 6;
            r[seedread::OCC] = r[seedread::OCC_GA] = 100;
        }
        int64_t u = 0, a = 0;
        for (int j = 0; j < L; j++) {
            uint8_t b = code4(bases[j]);
            for (int c = 1; c < 16; c++) pen[c][j + MARGIN] = (c & b) ? 0 : (uint8_t)mism[j];
            pen[0][j + MARGIN] = 255;
            int64_t *r = &stats[(size_t)(j + MARGIN) * seedread::STAT_FIELDS];
            r[seedread::UNC] = mism[j] >= 30 ? 0 : 96 - mism[j] * 3;
            r[seedread::MINPEN] = 0;
            r[seedread::SUBPEN] = mism[j];
            r[seedread::OCC] = 10;
            u += r[seedread::UNC];
            r[seedread::UNCSUM] = u;
            r[seedread::MINPENSUM] = a;
        }
        // sums run on past the read end: unknown, expensive bases
        for (int j = L; j < L + 19; j++) {
            int64_t *r = &stats[(size_t)(j + MARGIN) * seedread::STAT_FIELDS];
            u += 96;
            a += 6;
            r[seedread::UNCSUM] = u;
            r[seedread::MINPENSUM] = a;
        }
        for (int c = 0; c < 16; c++) view.pen[c] = pen[c].data() + MARGIN;
        view.stats = stats.data() + (size_t)MARGIN * seedread::STAT_FIELDS;
        view.length = L;
    }
};
