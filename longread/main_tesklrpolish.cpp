// tesklrpolish: polishes draft contigs from short and long reads aligned to them.
#include "longread/lrpolishtool.h"

int main(int argc, char **argv) {
    return lrToolMain(argc, argv, kPolishName, [] { return std::unique_ptr<lrTool>(new LRPolishTool); });
}
