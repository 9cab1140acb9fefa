// The driver of teskbarcode: set-up, the classify-and-write loop, the report.
#include "barcode/barcoderun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "barcode/barcodeopts.h"
#include "barcode/tagset.h"
#include "core/base/fatal.h"
#include "core/input/nawm.h"
#include "core/input/queryinput.h"
#include "core/input/readformats.h"
#include "core/input/teskparam.h"

namespace {

// Two input files whose copies in a tag folder would have one name would
// overwrite each other: refused before any read is written.
void checkOutputNames(const barcodes &readSet, const queryinput &in, const barcodes *indexSet,
                      const queryinput *index) {
    std::vector<std::pair<std::string, std::string>> names;  // (output name, input file)
    auto add = [&names](const queryinput &q, const barcodes &set, int sides) {
        const int format = set.outputFormat(q.format());
        for (int s = 0; s < sides; s++)
            for (const std::string *f : {&q.side(s).fileName, &q.side(s).companionName}) {
                if (f->empty()) continue;
                const std::string out = demuxFileName(*f, format);
                for (const auto &n : names)
                    if (n.first == out)
                        teskFatal("Error: Input files %s and %s would both be written to demux files named %s.\n",
                                  n.second.c_str(), f->c_str(), out.c_str());
                names.emplace_back(out, *f);
            }
    };
    add(in, readSet, in.paired() ? 2 : 1);
    if (index) add(*index, *indexSet, 1);
}

}  // namespace

int teskbarcodeMain(int argc, char **argv) {
    if (argc == 2 && !std::strcmp(argv[1], "version")) {
        std::printf("%s\n", BARCODE_VERSION);
        return 0;
    }
    // The parameter object is built around the two fragment-length tables; nothing here uses them.
    auto first = std::make_unique<fragdist>(), second = std::make_unique<fragdist>();
    fragdist *dists[2] = {first.get(), second.get()};
    auto P = std::make_unique<teskparam>(dists);
    barcodeopts o;
    barcodeParse(*P, o, argc, argv);
    printBanner(argc, argv);
    // The aligner's read filters mean nothing here; the repeat filter would cost time.
    P->dinucleotideFilter = 0;

    auto in = std::make_unique<queryinput>(P.get());
    in->setmode();
    if (!in->open())
        teskFatal("Error: Cannot open input sequence files. %s  %s \n", P->readFile[0].c_str(), P->readFile[1].c_str());
    const int format = P->readFormat;
    if (isBamFormat(format) || format == FMT_TSV)
        teskFatal("Error: teskbarcode cannot write %s input; give the reads as FASTA, FASTQ, qseq or prb files.\n",
                  readFormatName(format));

    auto readSet = std::make_unique<barcodes>(), indexSet = std::make_unique<barcodes>();
    for (barcodes *s : {readSet.get(), indexSet.get()}) {
        s->folder = o.folder;
        s->gzip = o.gzip;
        s->readTagLength = o.readTagLength;
    }
    readSet->readTagFile(o.tagFile, format);
    const int64_t threshold = o.threshold ? o.threshold : 15 * int64_t(readSet->distance);
    if (o.qseqOut) readSet->fastqFromQseq = indexSet->fastqFromQseq = false;
    if (o.adapter == adapterMode::SET) readSet->setAdapter(o.adapterText);
    readSet->setInput(in.get());

    auto index = std::make_unique<queryinput>(P.get());
    const bool useIndex = !o.indexFile.empty();
    if (useIndex) {
        index->setfiles(o.indexFile, "");
        readSet->tagPos[0] = TAGQSEQ;
        readSet->tagPos[1] = TAGNONE;
        if (!index->open()) teskFatal("Error: Cannot open qseq tag file - %s \n", o.indexFile.c_str());
        indexSet->readTagFile(o.tagFile, format);
        indexSet->setInput(index.get());
    }
    checkOutputNames(*readSet, *in, indexSet.get(), useIndex ? index.get() : nullptr);

    auto reads = std::make_unique<wmsearch>(P.get()), tagReads = std::make_unique<wmsearch>(P.get());
    reads->setparam(P.get());
    tagReads->setparam(P.get());

    const bool adapterOn = o.adapter != adapterMode::OFF;
    // A tag at the 5' end, in the header or in the index read is scored in the
    // first bases only: the read objects are prepared that far. 3' tags and the
    // adapter need the whole read, and so does an index read whose tag sits at its 3' end.
    auto inFront = [](const barcodes &set) {
        const int p = set.tagPos[0], q = set.tagPos[1];
        return (p == TAG5 || p == TAGQSEQ || p == TAGHDR || p == TAGHDR18) && (q == TAG5 || q == TAGNONE);
    };
    if (!adapterOn && inFront(*readSet) && (!useIndex || inFront(*indexSet))) P->maxReadLength = readSet->readTagLength;
    if (adapterOn && !(readSet->tagPos[0] == TAG3ADAPT && !in->paired()))
        std::fprintf(stderr, "Warning: Adapter triming only applies to single end reads with 3' index tags.\n");
    if (in->paired() && (readSet->tagPos[0] == TAG3 || readSet->tagPos[0] == TAG3ADAPT))
        std::fprintf(stderr, "Warning: Are you sure the index tags on the 3' ends of the paired end reads.\n");
    std::fflush(stdout);

    nawm &r1 = *reads->getwm(0, 0), &r2 = *reads->getwm(1, 0);
    nawm &t1 = *tagReads->getwm(0, 0), &t2 = *tagReads->getwm(1, 0);
    const std::string none;
    while (in->next(r1, r2)) {
        const bool paired = in->paired();
        r1.setwm(false);
        if (paired) r2.setwm(false);
        if (adapterOn && readSet->tagPos[0] != TAG3ADAPT) {
            int score = 0;
            const int at = r1.findseq(o.adapterText.c_str(), score);
            if (r1.length - at > 0) r1.clip3(r1.length - at);
        }
        int32_t rec;
        if (useIndex) {
            if (!index->next(t1, t2))
                teskFatal("Error: Index-read file %s ends before read file %s.\n", o.indexFile.c_str(),
                          P->readFile[0].c_str());
            t1.setwm(false);
            rec = readSet->classify(t1, nullptr, index->side(0).nameLine, none, threshold, P->ilqMode);
        } else {
            rec = readSet->classify(r1, paired ? &r2 : nullptr, in->side(0).nameLine,
                                    paired ? in->side(1).nameLine : none, threshold, P->ilqMode);
        }
        if (o.ncOutput || rec != readSet->catchall()) {
            readSet->writeread(r1, paired ? &r2 : nullptr, *in, rec);
            if (useIndex) indexSet->writeread(t1, nullptr, *index, rec);
        } else {
            readSet->tags.back()->count++;
        }
    }
    // Every file is complete before the counts are reported.
    readSet->closeFiles();
    indexSet->closeFiles();
    readSet->report();
    const time_t now = std::time(nullptr);
    std::printf("# Finished at %s", std::ctime(&now));
    // The counts report is the run's result: a standard output that cannot
    // be written (a full disk) fails the run.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        teskFatal("teskbarcode: Error writing output: %s\n", std::strerror(errno ? errno : EIO));
    return 0;
}
