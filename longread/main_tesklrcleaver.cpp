// tesklrcleaver: cuts SMRTbell adaptors out of long reads.
#include "longread/cleaver.h"

int main(int argc, char **argv) { return runCleaver(argc, argv); }
