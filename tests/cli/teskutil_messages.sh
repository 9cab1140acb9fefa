#!/bin/bash
# Messages and exit statuses of teskutil's SAM, report, FASTA and assembly-report
# sub-commands, one row per case: arguments | exit status | text expected on
# standard output or error. Inputs are made here; the rows run in $TMP.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
cd "$TMP" || fail "cd"

# An assembly report and regions file: an alternate scaffold whose parent
# chromosome 7 is not in the report.
H='# Sequence-Name\tSequence-Role\tAssigned-Molecule\tAssigned-Molecule-Location/Type\tGenBank-Accn\tRelationship\tRefSeq-Accn\tAssembly-Unit\tSequence-Length\tUCSC-style-name\n'
printf "$H"'1\tassembled-molecule\t1\tChromosome\tCM1\t=\tNC_1\tPrimary\t10\tchr1\n' > report.txt
printf 'A7\talt-scaffold\t7\tChromosome\tKI7\t=\tNT_7\tALT\t4\tchr7_alt\n' >> report.txt
printf '# Region-Name\tChromosome\tChromosome-Start\tChromosome-Stop\tScaffold-Role\tScaffold-GenBank-Accn\tScaffold-RefSeq-Accn\tAssembly-Unit\nR\t7\t1\t4\talt-scaffold\tKI7\tNT_7\tALT\n' > regions.txt
printf '>NT_7\nACGT\n' > genome.fa
printf 'NC_1\t1\t2\n' > in.bed
printf 'NC_1\tx\n' > noheading.txt
printf "$H" > norows.txt

while IFS='|' read -r args want text; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  "$U" "$@" > out 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$want" ] || bad "'$args': status $rc, expected $want"
  grep -qF -- "$text" out || bad "'$args': expected '$text' in: $(head -5 out)"
done <<'CASES'
qfilter|255|teskutil: Error: Insufficient arguments for qfilter function
qfilter --help|0|    teskutil qfilter threshold
extractsv --help|0|teskutil extractsv <samfile >svlocations.txt
biseqstrandfixer --help|0|teskutil biseqstrandfixer < input.sam   > output.sam
fafilt|255|Usage:   teskutil fafilt [-l 99] fastafiles...
fafilt -x a.fa|255|Usage:   teskutil fafilt [-l 99] fastafiles...
fafilt --help|0|Remove short contigs from an Abyss contig/scaffold fa file
fafilt nope.fa|255|Error opening fasta file 'nope.fa'
addns|255|Usage:   teskutil addns [-n 99] fastafiles...
addns --help|0|-n  99      Number of Ns to add. default 50.
addns nope.fa|255|Error opening fasta file 'nope.fa'
exreads -f|255|Problem processing command line arguments: Expecting int for -f option. at '-f'
exreads -h|255|Problem processing command line arguments: Expecting filename for -h option. at '-h'
exreads -r|255|Problem processing command line arguments: Expecting chromosome name for -r option. at '-r'
exreads -t|255|Problem processing command line arguments: Expecting float for -t option. at '-t'
exreads -r chr1 5|255|Problem processing command line arguments: Expecting from to range for -r option. at '-r'
exreads -t 1x|255|Problem processing command line arguments: Expecting float value for threshold. at '-t'
exreads -f 12x|255|exreads -f 12x 
exreads -z|255|    TeskSV options
exreads --help|255| -f 999              Sets maximum fragment length
exreads nope.txt|255|nope.txt
exreads -h nope.tab|255|Error opening chromosome header translation stream - nope.tab
alttags|255|Error: Expecting 3 arguments for assembly_report.txt  assembly_regions.txt genome.fa
rename report.txt regions.txt|255|Error: Expecting 3 arguments for assembly_report.txt  assembly_regions.txt <bed/vcf file>
alttags --excise unlocalized report.txt regions.txt genome.fa|255|Error: unlocalized isn't a valid option for --excise <type>.
rename --excise decoy report.txt regions.txt in.bed|255|Error: decoy isn't a valid option for --excise <type>.
alttags --original Nope report.txt regions.txt genome.fa|255|Error: Couldn't find column Nope::report.txt 
rename --id Nope report.txt regions.txt in.bed|255|Error: Couldn't find column Nope::report.txt 
alttags report.txt regions.txt genome.fa|255|Error: Couldn't find 7 in column Sequence-Name of report.txt 
alttags --bogus report.txt regions.txt genome.fa|255|teskutil: For full list of options enter teskutil alttags --help
rename --bogus report.txt regions.txt in.bed|255|teskutil: For full list of options enter teskutil rename --help
alttags --help|0|    --reorder  Reorder sequences to match assembly_report.txt order.
alttags --reorder --HELP|255|    teskutil alttags [options] assembly_report.txt  assembly_regions.txt genome.fa >outfile.fa
rename --help|0|teskutil rename [options] assembly_report.txt  assembly_regions.txt <bed/vcf file> > outputfile
alttags missing.txt regions.txt genome.fa|255|Error: Opening tsv file 'missing.txt'.
alttags noheading.txt regions.txt genome.fa|255|Error: No '#' column heading line in tsv file 'noheading.txt'.
rename norows.txt regions.txt in.bed|255|Error: No data rows in tsv file 'norows.txt'.
alttags regions.txt regions.txt genome.fa|255|Error: Expecting 10 columns in the assembly report file, got 8.
rename report.txt report.txt in.bed|255|Error: Expecting 8 columns in the assembly regions file, got 10.
alttags report.txt regions.txt nope.fa|255|Error: Opening reference genome 'nope.fa'.
rename report.txt regions.txt nope.vcf|255|Error: Opening input file 'nope.vcf'.
CASES
end_checks
echo "teskutil_messages: ok"
