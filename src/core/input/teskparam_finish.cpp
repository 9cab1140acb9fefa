// Completion of the settings once the read files are open: the index load and
// the defaults that depend on it, and the link to the calibration tables.
#include <cstdio>
#include <cstdlib>

#include "core/input/amplicons.h"
#include "core/input/prbcalibrate.h"
#include "core/base/seqgroups.h"
#include "core/input/teskparam.h"

// The index is loaded first because later defaults depend on its kind and its logNg. Settings
// still at a marker value (0, -1 or -4321) or with their flag unset are then filled in; values
// already chosen stay.
void teskparam::finish(const char *progName, bool validate) {
    index.load(progName, indexPath,
               {.validate = validate, .useMmap = mmapIndex, .mapLocked = lockIndex, .hugePages = hugePages});
    const bool bisulphite = index.isBisulphite();

    // Must come before the tests of bisulphiteMask below, so that a bisulphite index is treated
    // like a mask set beforehand on another index.
    if (bisulphite && bisulphiteMask == 0) bisulphiteMask = 15;
    if ((bisulphite || bisulphiteMask != 0) && calibrate) {
        calibrate = false;
        fputs("# Warning: Quality calibration is disabled for for Bisulphite alignment mode.\n", stderr);
    }
    if (homopolymerFilter == -4321) homopolymerFilter = bisulphite ? 120 : 60;

    if (svForm == 2) {
        groups = std::make_unique<seqgroups>(groupRegex, &index);
    }

    if (!planWeightsSet) {
        static const float bsWeights[4] = {11.0f, 0.5f, 1.5f, 1.6f};
        static const float weights[4] = {7.15f, 1.582f, 1.0f, 1.461f};
        for (int i = 0; i < 4; i++) planWeights[i] = bisulphite ? bsWeights[i] : weights[i];
    }
    if (bisulphiteMask != 0) bitsPerBase = 1.7f;

    // With logNg 16, minInformation becomes 21, or 18 for mirna, and thresholdOffset 17. The slope
    // follows the mask, not the index kind.
    const int logNg = index.getlogNg();
    if (minInformation == -1) minInformation = logNg + (mirna ? 2 : 5);
    if (thresholdMode == 0) {
        thresholdMode = 2;
        thresholdOffset = logNg + 1;
        thresholdSlope = bisulphiteMask != 0 ? 5.625f : 4.5f;
    }

    if (altMode) {
        altMode = index.loadAlts() ? 1 : 0;
        if (!altMode) fputs("Warning: --alt ignored as reference has no alt-scaffold sequences.\n", stderr);
    }

    if (!ampliconBed.empty()) {
        amplicons = std::make_unique<class amplicons>();
        amplicons->load(ampliconBed.c_str(), index, ampliconDelta);
        if (calibrate) {
            calibrate = false;
            fputs("Warning: Base Quality calibration is disabled for amplicon sequencing.\n", stderr);
        }
    }
}

// Either pointer may be null and is then passed over. The objects stay the caller's property and
// must live until saveCalibration has used them.
void teskparam::setCalibration(prbcalibrate *first, prbcalibrate *second) {
    calibration[0] = first;
    calibration[1] = second;
    for (prbcalibrate *c : calibration) {
        if (!c) continue;
        c->attach(this, q2Indicator);
        // recompute has to run between the two setPositions calls to work with POSITIONS; the
        // value is back at 0 before a file is read.
        c->setPositions(prbcalibrate::POSITIONS);
        c->recompute();
        c->setPositions(0);
    }
    if (!calibrationIn.empty()) {
        if (first) first->read(calibrationIn.c_str(), 0);
        if (second) second->read(calibrationIn.c_str(), 1);
    }
}

bool teskparam::saveCalibration() {
    // Without an output path there is nothing to save, which counts as success. With one, both
    // sides must be present.
    if (calibrationOut.empty()) return true;
    if (!calibration[0] || !calibration[1]) {
        fprintf(stderr, "Error: Cannot open Quality Calibration file %s for writing.\n", calibrationOut.c_str());
        return false;
    }
    // Side 1 is appended to side 0's file: without a complete side 0 it is not written.
    return calibration[0]->write(calibrationOut.c_str(), 0, commandLine.c_str()) &&
           calibration[1]->write(calibrationOut.c_str(), 1, commandLine.c_str());
}
