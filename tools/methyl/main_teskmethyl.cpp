// teskmethyl: calls cytosine methylation from a pileup of bisulphite alignments.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/base/fatal.h"
#include "methyl/methylcaller.h"

int main(int argc, char **argv) {
    installFatalHandler(kFatalNegated);
    // Answered only when it is the sole argument, and before the run report begins, so nothing but
    // the version is printed.
    if (argc == 2 && (!strcmp(argv[1], "version") || !strcmp(argv[1], "-version") || !strcmp(argv[1], "--version"))) {
        printf("%s\n", kMethylVersion);
        return 0;
    }
    fprintf(stderr, "#\tTeskmethyl (%s) Run Report\n# ", kMethylVersion);
    for (int i = 0; i < argc; i++) fprintf(stderr, "%s ", argv[i]);
    time_t t = time(nullptr);
    fprintf(stderr, "\n# Starting at %s", ctime(&t));
    int result;
    {
        // The inner block ends the caller's life before main returns, so its destructor runs after
        // the finish time is printed.
        methylcaller caller;
        result = caller.run(argc, argv);
        t = time(nullptr);
        fprintf(stderr, "# Finished at %s", ctime(&t));
    }
    return result;
}
