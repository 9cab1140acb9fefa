#!/bin/bash
# teskutil man2bed: the amplicon and region BED files of a manifest, checked
# against bedtools, and the amplicon file read back by teskalign --amplicons.
set -uo pipefail
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP" || fail "cd"

# A random reference and a manifest made from it: probe headings in their own
# order, a target without probe, tiles that overlap, CRLF line ends, and reads
# cut from the amplicons.
python3 - <<'PY'
import random
rng = random.Random(5)
A = "".join(rng.choice("ACGT") for _ in range(3000))
C = "".join(rng.choice("ACGT") for _ in range(2000))
open("ref.fa", "w").write(">chr1\n%s\n>chr2\n%s\n" % (A, C))
seq = {"chr1": A, "chr2": C}
# name, chrom, 1-based start, end, strand, ULSO length, DLSO length
amps = [("A1", "chr1", 1001, 1200, "+", 25, 22), ("A2", "chr1", 1001, 1200, "-", 25, 22),
        ("panel_tile_1", "chr1", 2001, 2200, "+", 20, 20), ("panel_tile_2", "chr1", 2150, 2400, "+", 20, 20),
        ("B1", "chr2", 101, 300, "-", 24, 21), ("B2", "chr2", 700, 900, "+", 20, 20)]
rows = ["[Header]", "Manifest Name\tpanel", "[Probes]",
        "DLSO Sequence\tTarget ID\tChromosome\tULSO Sequence\tStart Position\tEnd Position\tSpecies"]
for n, c, s, e, st, u, d in amps:
    rows.append("\t".join(["G" * d, n, c, "T" * u, str(s), str(e), "Homo sapiens"]))
rows += ["[Targets]", "TargetA\tTargetB\tTarget Number\tChromosome\tStart Position\tEnd Position\tProbe Strand"]
for n, c, s, e, st, u, d in amps:
    rows.append("\t".join([n, n, "1", c, str(s), str(e), st]))
rows.append("\t".join(["NoProbe", "NoProbe", "1", "chr2", "1500", "1600", "+"]))
rows += ["[Intervals]", "x"]
open("panel.txt", "w").write("\r\n".join(rows) + "\r\n")
with open("reads.fq", "w") as f:
    for n, c, s, e, st, u, d in amps:
        for k in range(3):
            r = seq[c][s - 1:e]
            f.write("@%s_%d\n%s\n+\n%s\n" % (n, k, r, ("I" * 9 + "5") * (len(r) // 10) + "I" * (len(r) % 10)))
PY

"$B/teskutil" man2bed panel.txt >out 2>err || fail "man2bed: $(cat err)"
[ -s panel.amplicons.bed ] && [ -s panel.regions.bed ] || fail "files missing: $(ls)"
grep -qxF "$(printf 'chr1\t1000\t1200\tA1\t0\t+\t1022\t1175')" panel.amplicons.bed || fail "A1: $(cat panel.amplicons.bed)"
grep -qxF "$(printf 'chr1\t1000\t1200\tA2\t0\t-\t1025\t1178')" panel.amplicons.bed || fail "A2: $(cat panel.amplicons.bed)"
[ "$(grep -c "Error: No Probes found for target 'NoProbe'" err)" = 1 ] || fail "missing probe: $(cat err)"
! grep -q NoProbe panel.amplicons.bed panel.regions.bed || fail "target without probe written"
awk -F'\t' 'NF != 8 { exit 1 } NR > 1 && ($1 < c || ($1 == c && $3 < e)) { exit 1 } { c = $1; e = $3 }' \
    panel.amplicons.bed || fail "amplicons not 8 columns sorted by end: $(cat panel.amplicons.bed)"
for l in "# Saved panel.amplicons.bed" "# Saved panel.regions.bed" "# Longest Primer Dimer 47bp" \
    "# Shortest Amplicon Fragment 200bp" "# Longest Amplicon Fragment 251bp" "# Done"; do
  grep -qxF "$l" err || fail "log line '$l' missing: $(cat err)"
done
# Regions: the inserts merged, as bedtools merges them; the tiles give "panel".
cut -f1,7,8 panel.amplicons.bed | sort -k1,1 -k2,2n | bedtools merge -i - >merged.bed || fail "bedtools merge"
cut -f1-3 panel.regions.bed | diff merged.bed - >diff.txt || fail "regions vs bedtools merge: $(cat diff.txt)"
grep -qP '^chr1\t2020\t2380\tpanel$' panel.regions.bed || fail "tile region: $(cat panel.regions.bed)"
bedtools getfasta -fi ref.fa -bed panel.amplicons.bed >/dev/null 2>gf.err || fail "bedtools rejects: $(cat gf.err)"

# teskalign reads the amplicon file and counts the reads of each amplicon.
"$B/teskindex" ref.kdx ref.fa >idx.log 2>&1 || fail "teskindex: $(cat idx.log)"
"$B/teskalign" -d ref.kdx -f reads.fq -o SAM --amplicons panel.amplicons.bed 0 counts.bed >al.sam 2>al.log ||
    fail "teskalign --amplicons: $(cat al.log)"
[ "$(wc -l <counts.bed)" = 6 ] || fail "count BED: $(cat counts.bed)"
for n in B1 B2 panel_tile_1 panel_tile_2; do
  [ "$(awk -F'\t' -v n=$n '$4 == n { print $5 }' counts.bed)" = 3 ] || fail "count of $n: $(cat counts.bed)"
done
[ "$(awk -F'\t' '$4 ~ /^A[12]$/ { s += $5 } END { print s }' counts.bed)" = 6 ] || fail "A1+A2: $(cat counts.bed)"

# Names: ".txt" is cut, other suffixes kept; a path with folders writes beside the manifest.
mkdir -p d && cp panel.txt d/p.TXT && "$B/teskutil" man2bed d/p.TXT 2>/dev/null || fail "p.TXT"
[ -s d/p.TXT.amplicons.bed ] && [ -s d/p.TXT.regions.bed ] || fail ".TXT names: $(ls d)"
echo "teskutil_man2bed: ok"
