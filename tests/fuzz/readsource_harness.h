// Shared body of the read-source fuzz harnesses: reads every record of the file
// through the read source (format 0: detected from the file) and prepares each
// read as the aligner does for single-end input.
#pragma once

#include <cstdio>
#include <memory>

#include "core/input/nawm.h"
#include "core/input/queryinput.h"
#include "core/input/teskparam.h"
#include "core/base/threads.h"

inline int runReadSource(int argc, char **argv, int format) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    poolCreate(2);  // unaligned BAM inflates on the process-wide pool
    long reads = 0;
    {
        auto param = std::make_unique<teskparam>(nullptr);
        param->readFile[0] = argv[1];
        if (format) param->readFormat = format;
        queryinput in(param.get());
        in.setmode();
        if (!in.open()) return 255;
        auto side1 = std::make_unique<nawm>(), side2 = std::make_unique<nawm>();
        side1->param = side2->param = param.get();
        side2->side = 1;
        while (in.next(*side1, *side2)) {
            side1->setwm(false);
            ++reads;
        }
    }
    poolDestroy();
    printf("%ld reads\n", reads);
    return 0;
}
