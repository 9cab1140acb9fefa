// The forms of a routine that is chosen while the program loads (portable,
// AVX2 and the chosen one), for the tests that hold every form to the same
// definition.
#pragma once

#include <cstdio>

// Calls check(name, form) for each form the processor can run and says which
// it skips; returns the number of forms checked.
template <class Fn, class Check> int eachVectorForm(Fn portable, Fn avx2, bool avx2Runs, Fn chosen, Check check) {
    const struct {
        const char *name;
        Fn fn;
        bool runs;
    } forms[] = {{"portable", portable, true}, {"avx2", avx2, avx2Runs}, {"chosen", chosen, true}};
    int ran = 0;
    for (const auto &f : forms) {
        if (!f.runs) {
            std::printf("[ SKIPPED  ] %s: the processor lacks its instruction set\n", f.name);
            continue;
        }
        ran++;
        check(f.name, f.fn);
    }
    return ran;
}
