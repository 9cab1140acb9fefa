// tesklrcorrector: corrects long reads from the short reads aligned to them.
#include "longread/correcttool.h"

int main(int argc, char **argv) { return lrToolMain(argc, argv, "tesklrcorrector", makeCorrectorTool); }
