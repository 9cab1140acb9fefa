/*
 * Writes FASTA input back to standard output with the variants of one SNP file worked into the
 * bases, and moves BED records along when indels change the length. The SNP file is loaded first;
 * then main takes the remaining paths in order and tells FASTA from BED by the first character.
 * fasta walks the bases one at a time, counting positions from 1, while cursors kept in the
 * current vcfchrom move forward through its SNPs and indels. putBase wraps the output, and
 * endSequence logs the counts and clears _seq, which holds all state of the sequence in progress.
 */
#include "util/iupac.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "util/bedfile.h"

int iupac::usage() {
    printf(
        "\nUsage:   teskutil iupac [-q 99] [-g] [-i] [-w] [-s 9] snpfile fastafiles...  [bedfiles...]\n\n"
        "Description:    Inserts SNPs into a fasta file as IUPAC ambiguous codes formed\n"
        "    from the reference base and high quality alternate alleles from\n"
        "    the vcf file.\n"
        "    Any N's in the reference that have alt alleles called (subject \n"
        "    to quality check) will be replaced with IUPAC code for alt alleles.\n\n"
        "    The VCF files CHROM attribute should match the chromosome name on the\n"
        "    fasta header (the first whitespace delimited field).\n"
        "    The test is vcfname == fastname || 'chr' + vcfname == fastaname || vcfname == 'chr' + fastname\n\n"
        "Where:\n"
        "    -q  <99>    Lower quality limit for SNPs. Default 30.\n"
        "                SNPs with quality of '.' are assumed as high quality.\n\n"
        "    -g          Replace reference base with the genotype base code.\n"
        "                The reference base will not be included in the IUPAC code if\n"
        "                the SNP is homozygous. Zygosity is determined as follows:\n"
        "                if -s is specified then from GT attribute of the sample\n"
        "                else if there is an AF tag then AF=1 is homozygous\n"
        "                else check first GT tag.\n"
        "    -h          Only homozygous SNPs are corrected.\n"
        "    -i          Update reference with homozygous indels from the vcf file.\n"
        "                Note. That this changes the length of reference and will affect\n"
        "                location of annotations hence ability to give a list of bed \n"
        "                files to be relocated.\n\n"
        "    -w          Use with SNP files in wgsim format rather than vcf.\n\n"
        "    -s 9        Sets sample (1 based) to use for multi-sample vcf files.\n"
        "                When a sample is specified the GT of that sample is used for\n"
        "                determining genotype. If sample has ./. in GT attribute then\n"
        "                the SNP is not encoded into the reference.\n"
        "                If a multi-sample vcf file is used and -s is not specified\n"
        "                then all SNPs are applied and AF attribute is used to determine\n"
        "                genotype, AF=1.0 is homozygous for the SNP.\n\n"
        "    snpfile     is a sorted vcf file of SNPs, and\n"
        "    fastafiles  is one or more fasta files to be processed.\n"
        "                Input files may be compressed with gzip or bzip.\n\n"
        "    bedfiles    BED format files whose coordinates should be updated to match the new \n"
        "                fasta file. Useful if indels are being incorporated in the new fasta files.\n"
        "                Relocated BED filenames are prefixed by 'new.'\n\n"
        "Output:\n"
        "    A single concatenated fasta file with IUPAC codes is written to stdout.\n"
        "    A log with counts of substituted SNPs and Indels per sequence is written\n"
        "    to stderr.\n\n"
        "   The iupac function \x1b[33;7mdoes not recalculate the md5sum\x1b[0m of the sequence (M5: tag) \n");
    return -1;
}

// Runs before a header is written and again at the end of the file. On the first header _seq is
// still empty, so nothing is printed. A non-empty name implies that chrom is set, because fasta
// assigns both together; the log lines dereference it on that ground.
void iupac::endSequence(const std::string &path, textOut &out) {
    // putBase has already broken the line after a multiple of 60 bases: 120 bases need nothing
    // more here, 125 leave a line of 5 still open.
    if (_seq.outputCount % 60 != 0) out.put('\n');
    if (!_seq.name.empty() && _seq.snps + _seq.ns + _seq.indels > 0) {
        if (_indels)
            fprintf(stderr, "%s\t%s\t%ld\t%ld\t%d\t%d\t%d\t%d\n", path.c_str(), _seq.name.c_str(), _seq.inputLength,
                    _seq.outputCount, _seq.snps, _seq.ns, _seq.indels, _seq.chrom->mismatches);
        else
            fprintf(stderr, "%s\t%s\t%ld\t%d\t%d\t%d\n", path.c_str(), _seq.name.c_str(), _seq.inputLength, _seq.snps,
                    _seq.ns, _seq.chrom->mismatches);
    }
    // An indel does not reach past its sequence.
    _seq = sequenceState();
}

void iupac::fasta(lineReader &in, const std::string &path, std::string &line, textOut &out) {
    bool cr = false;
    // The caller has already read the first line to recognise the format, so the body runs before
    // the next read. A continue at this level goes to the readLine condition, not back to the top
    // with the same header.
    do {
        if (!line.empty() && line[0] == '>') {
            endSequence(path, out);
            size_t end = 1;
            while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
            _seq.name = line.substr(1, end - 1);
            _seq.chrom = &_vcf.chromosome(_seq.name);
            out.line(line);
            continue;
        }
        if (!_seq.chrom) _seq.chrom = &_vcf.none;  // bases before any header
        // The cursor loops below have no bounds test. They rely on both lists being in position
        // order and ending with an entry whose position is not below any p.
        vcfchrom &c = *_seq.chrom;
        for (char base : line) {
            int baseCode = iub.codeOf(base);
            if (baseCode == 0 && isspace(static_cast<unsigned char>(base))) continue;
            // Positions count input bases from 1, including those an indel removes, so they stay
            // in the coordinates of the variant file. Whitespace is left out, and outputCount runs
            // separately.
            uint32_t p = static_cast<uint32_t>(++_seq.inputLength);
            // A new indel is looked up only when none is being consumed. One that starts inside
            // the previous indel is therefore never applied: by the next lookup p has gone beyond
            // it and the cursor skips it.
            if (_indels && _seq.pending == 0) {
                while (c.indels[c.indelCursor].position < p) ++c.indelCursor;
                const vcfindel &d = c.indels[c.indelCursor];
                if (d.position == p && d.refLength >= 1) {
                    _seq.pending = d.refLength;
                    _seq.pendingAlt = &d.alternate;
                }
            }
            // The reference bases of an indel are swallowed and the alternate is written at the
            // last of them. With position 100, refLength 3 and alternate "A", bases 100 and 101
            // are dropped and "A" replaces base 102. A refLength of 1 writes the alternate at
            // once.
            if (_seq.pending > 1) {
                --_seq.pending;
                continue;
            }
            if (_seq.pending == 1) {
                for (char a : *_seq.pendingAlt) putBase(a, out);
                ++_seq.indels;
                _seq.pending = 0;
                continue;
            }
            char upper = static_cast<char>(toupper(static_cast<unsigned char>(base)));
            if (baseCode == 0) {
                // Not a base letter: an N keeps the position.
                putBase(upper == base ? 'N' : 'n', out);
                continue;
            }
            while (c.snps[c.snpCursor].position < p) ++c.snpCursor;
            int code = baseCode;
            const vcfsnp &snp = c.snps[c.snpCursor];
            if (snp.position == p) {
                // Codes are bit sets of bases, so a zero AND means that the two share no base.
                // Mismatches are all counted for the log, but only the first nine per chromosome
                // print a warning; the SNP is applied either way.
                if ((baseCode & iub.codeOf(snp.reference)) == 0 && ++c.mismatches <= 9)
                    fprintf(stderr, "Warning: Base %c at %s:%u does not match vcf reference base %c\n", base,
                            c.name.c_str(), p, snp.reference);
                code = iub.codeOf(snp.genotype);
            }
            // With -h a code of several bases falls back to the reference base. Otherwise, unless
            // -g is given, the reference is merged in: reference A with genotype G becomes R. A
            // reference N is left out of the merge, since it would turn the result back into N.
            if (_homozygous) {
                if (iubcodes::rec[code].nbases > 1) code = baseCode;
            } else if (!_genotype && upper != 'N') {
                code |= baseCode;
            }
            char letter = static_cast<char>(iubcodes::rec[code].letter);
            // A SNP that leaves the letter as it was is not counted.
            if (snp.position == p && letter != upper) {
                if (upper == 'N') ++_seq.ns;
                else ++_seq.snps;
            }
            // The case of the input base is kept, so lower-case masked stretches stay masked.
            putBase(upper == base ? letter : static_cast<char>(tolower(letter)), out);
        }
    } while (readLine(in, line, cr));
    endSequence(path, out);
}

int iupac::main(int argc, char **argv) {
    // In glibc an optind of 0 restarts the scan; argv[0] is the sub-command word and is passed
    // over like a program name.
    optind = 0;
    opterr = 1;
    int opt;
    while ((opt = getopt(argc, argv, "hwgiq:s:")) != -1) {
        switch (opt) {
        case 'h': _homozygous = true; break;
        case 'w': _wgsim = true; break;
        case 'g': _genotype = true; break;
        case 'i': _indels = true; break;
        case 'q': _minQuality = static_cast<int>(strtol(optarg, nullptr, 10)); break;
        case 's':
            _sample = static_cast<int>(strtol(optarg, nullptr, 10));
            // Text that is not a number parses as 0 and is refused here as well. Without -s the
            // value stays -1.
            if (_sample < 1) {
                fprintf(stderr, "teskutil iupac: Error: -s takes a sample number of 1 or more, not '%s'\n", optarg);
                return -1;
            }
            break;
        default: return usage();
        }
    }
    // The SNP file and at least one FASTA or BED file must remain after the options.
    if (argc - optind < 2) return usage();
    fprintf(stderr, "Loading VCF file...\n");
    if (_wgsim) _vcf.loadwgsim(argv[optind]);
    else _vcf.load(argv[optind], _minQuality, _sample);
    _vcf.report();
    fprintf(stderr, "Processing FASTA files...\n");
    // The two headings match the two row layouts in endSequence, so a column added to one has to
    // be added to the other.
    fprintf(stderr, _indels ? "File\tChromosome\tLength\tNew Length\tSNPS\tNs\tIndels\tErrors\n"
                            : "FILE\tCHROM\tLENGTH\tSNPS\tNs\tErrors\n");
    textOut out;
    std::string line;
    bool cr = false;
    // One textOut serves the whole loop, which is what joins the FASTA inputs into a single
    // output.
    for (int a = optind + 1; a < argc; ++a) {
        const std::string path = argv[a];
        lineReader in;
        if (!in.open(path)) teskFatal("Error opening fasta/bed file '%s'\n", path.c_str());
        // An empty file has no first line to judge by and is passed over.
        if (!readLine(in, line, cr)) continue;
        if (!line.empty() && line[0] == '>') {
            fasta(in, path, line, out);
            continue;
        }
        // The reader has already taken the first line, so the BED file is handed on by path rather
        // than through it.
        in.close();
        bedfile bed;
        bed.relocate(path);
        // Only indels that were applied move the records.
        bed.shift(_indels ? &_vcf : nullptr);
        bed.write();
        fprintf(stderr, "Relocated %s to %s  %d records\n", path.c_str(), bed.newpath().c_str(), bed.count());
    }
    out.finish();
    fprintf(stderr, "Done.\n");
    return 0;
}
