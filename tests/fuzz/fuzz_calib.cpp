// Fuzz harness: the base-quality calibration file reader (both sides), then the
// derived tables. A malformed file ends with the reader's message and 255.
#include <cstdio>

#include "core/input/prbcalibrate.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_calib FILE\n");
        return 2;
    }
    for (int side = 0; side < 2; ++side) {
        prbcalibrate cal;
        cal.read(argv[1], side);
        cal.recompute();
        printf("side %d: %d positions\n", side, cal.positions());
    }
    return 0;
}
