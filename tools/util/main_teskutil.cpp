/*
 * Hands the command line to teskutilMain and returns its status.
 */
#include "util/teskutil.h"

int main(int argc, char **argv) { return teskutilMain(argc, argv); }
