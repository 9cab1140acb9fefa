// teskalign: the short-read aligner's entry point.
#include <cstdio>
#include <cstring>

#include "align/fragdist.h"
#include "core/prbcalibrate.h"
#include "core/teskparam.h"

int main(int argc, char **argv) {
    if (argc == 2 && (strcmp(argv[1], "version") == 0 || strcmp(argv[1], "-version") == 0 ||
                      strcmp(argv[1], "--version") == 0)) {
        // The minor number is padded to two digits, so 4 and 3 print as V4.03 before the build
        // text.
        printf("V%d.%2.2d.%s\n", TESK_VERSION_MAJOR, TESK_VERSION_MINOR, TESK_VERSION_BUILD);
        return 0;
    }

    fragdist *dists[2] = {new fragdist, new fragdist};
    teskparam par(dists);
    par.parse(argc, argv, true);
    setupFragDists(par);
    par.finish("teskalign", par.validateIndex);
    prbcalibrate *cal[2] = {nullptr, nullptr};
    // Tested after finish, which can switch calibrate off. Either both objects exist or neither
    // does, and par only borrows them: they are deleted below, where deleting a null pointer does
    // nothing.
    if (par.calibrate || par.collectCalibration) {
        cal[0] = new prbcalibrate;
        cal[1] = new prbcalibrate;
        par.setCalibration(cal[0], cal[1]);
    }

    fprintf(stderr, "Error: Alignment is not available in this build of teskalign yet.\n");
    delete cal[0];
    delete cal[1];
    delete dists[0];
    delete dists[1];
    return 255;
}
