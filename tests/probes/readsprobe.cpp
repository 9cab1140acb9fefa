// Test probe: reads a read input through the read source and writes every read
// handed over as it reaches the search, in FASTQ layout (name line as stored,
// prepared bases, Phred+33 qualities or "*"), pairs as two records.
//   readsprobe [-F code] [-i] [-# fraction|skip:step] [-H distance] [-T tags] [-p] [-k] file [file2]
// -p also prints the read object's statistics line (trim, clip, filter flags);
// -e prints whether the source says end of input before the first read;
// -k takes each read as the alignment jobs do: the record's texts are kept
// (queryinput::take, keep) and loaded into the read objects from the copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/input/nawm.h"
#include "core/input/queryinput.h"
#include "core/input/queryreader.h"
#include "core/input/readformats.h"
#include "core/input/teskparam.h"

int main(int argc, char **argv) {
    auto param = std::make_unique<teskparam>(nullptr);
    bool details = false;
    bool eofAtStart = false;
    bool kept = false;
    int files = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!std::strcmp(a, "-F") && i + 1 < argc) param->readFormat = std::atoi(argv[++i]);
        else if (!std::strcmp(a, "-i")) param->interleaved = true;
        else if (!std::strcmp(a, "-p")) details = true;
        else if (!std::strcmp(a, "-e")) eofAtStart = true;
        else if (!std::strcmp(a, "-k")) kept = true;
        else if (!std::strcmp(a, "-T") && i + 1 < argc) {
            for (char *t = std::strtok(argv[++i], ","); t; t = std::strtok(nullptr, ",")) param->bamTags.push_back(t);
        } else if (!std::strcmp(a, "-H") && i + 1 < argc) param->headerDistance = std::atoi(argv[++i]);
        else if (!std::strcmp(a, "-#") && i + 1 < argc) {
            const char *v = argv[++i];
            if (const char *c = std::strchr(v, ':')) {
                param->sampleSkip = std::atoi(v);
                param->sampleStep = std::atoi(c + 1);
            } else {
                param->sampleFraction = std::atof(v);
            }
        } else if (files < 2) param->readFile[files++] = a;
    }
    queryinput in(param.get());
    in.setmode();
    if (!in.open()) return 255;
    std::printf("# format %d %s\n", param->readFormat, readFormatName(param->readFormat));
    if (eofAtStart) std::printf("# eof at start %d\n", in.eof() ? 1 : 0);
    auto side1 = std::make_unique<nawm>(), side2 = std::make_unique<nawm>();
    side1->param = side2->param = param.get();
    side2->side = 1;
    recordtexts texts[2];
    auto nextRead = [&]() {
        if (!kept) return in.next(*side1, *side2);
        if (!in.take()) return false;
        in.keep(texts[0], texts[1]);
        texts[0].setwm(*side1);
        if (in.paired()) texts[1].setwm(*side2);
        return true;
    };
    while (nextRead()) {
        const bool pair = in.paired();
        for (nawm *r : {side1.get(), side2.get()}) {
            if (r == side2.get() && !pair) break;
            r->setwm(pair);
            std::printf("%s\n%s\n+\n%s\n", r->name.c_str(), r->seq.c_str(),
                        r->phredQual.empty() ? "*" : r->phredQual.c_str());
            if (details)
                std::printf("~ len %d trim5 %d clip3 %d qc %d poly %d\n", r->length, r->trim5count, r->clip3count,
                            in.qcfailed() ? 0 : 1, r->polyclonalFail ? 1 : 0);
        }
    }
    if (!param->readGroup.id.empty())
        std::printf("# read group %s PU %s LB %s\n", param->readGroup.id.c_str(), param->readGroup.platformUnit.c_str(),
                    param->readGroup.library.c_str());
    std::printf("# reads %ld records %ld eof %d\n", long(in.readCount() - 1), long(in.recordCount()), in.eof() ? 1 : 0);
    return 0;
}
