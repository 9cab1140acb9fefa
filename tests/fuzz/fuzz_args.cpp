// Fuzz harness: the aligner's command line and its post-parse completion. The
// file holds the arguments one per line (the program name comes first by
// itself); the index is the small seed index unless the arguments name one.
// The harness never lets the run write files: it ends with _exit before the
// parameter object's destructor (which writes --hpstats) and never saves -K.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "align/fragdist.h"
#include "core/input/prbcalibrate.h"
#include "core/input/qualtables.h"
#include "core/input/teskparam.h"

#ifndef TESK_FUZZ_SOURCE
#define TESK_FUZZ_SOURCE "."
#endif

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_args FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::string> words{"teskalign"};
    std::string w;
    bool hasIndex = false;
    while (std::getline(in, w) && words.size() < 64) {
        if (w.size() > 4096) w.resize(4096);
        hasIndex |= w.rfind("-d", 0) == 0;
        words.push_back(w);
    }
    if (!hasIndex) {
        words.push_back("-d");
        words.push_back(TESK_FUZZ_SOURCE "/tests/fuzz/seeds/kdx/r6.kdx");
    }
    std::vector<char *> args;
    for (auto &s : words) args.push_back(s.data());
    const int n = static_cast<int>(args.size());
    args.push_back(nullptr);

    initQualityTables(qualityTables, 30);
    fragdist d0, d1;
    fragdist *dists[2] = {&d0, &d1};
    auto *p = new teskparam(dists);  // never destroyed: see above
    p->parse(n, args.data(), true);
    setupFragDists(*p);
    p->finish("teskalign", p->validateIndex);
    prbcalibrate c0, c1;
    if (p->calibrate || p->collectCalibration) p->setCalibration(&c0, &c1);
    printf("parsed %d arguments\n", n);
    fflush(stdout);
    _exit(0);
}
