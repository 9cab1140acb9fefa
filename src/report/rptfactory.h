// Report writer factory: the one place that knows every writer class, so that
// the reporter base does not depend on the writers derived from it.
#pragma once

#include <memory>

#include "report/reporter.h"

// Builds the reporter for the -o format code (0 Native, 1 Pairwise, 2 SAM,
// 3 Extended; other codes SAM). With `main` null the result is the run's main
// reporter; otherwise a job reporter of the same class bound like `main`.
std::unique_ptr<reporter> makeReporter(int outputFormat, ksindex *idx, teskparam *param, alignstats *stats,
                                       const reporter *main);
