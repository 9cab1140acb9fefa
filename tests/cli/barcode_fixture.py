#!/usr/bin/env python3
"""Reads with planted barcode tags for the teskbarcode command-line test, and
the output tree and counts report the run must give.

  barcode_fixture.py DIR FORMAT POSITION [--qseq-out] [--ilq-use] [--nc-off] [--q30] [--repeat=N]

FORMAT: fa faqual stdfq ilmfq ilm18 qseq prb prbnseq. POSITION: 5 or 3 (the
tag at the read's 5' or 3' end), H (in the header), 55 (pairs, tag at both 5'
ends), Q (qseq reads with a separate qseq index-read file).
Writes DIR/tags.txt, the read files, DIR/expected/<tag>/<file> and
DIR/expected.counts (the counts report). Four tags of 6 bases, each 6 apart
from the others, Distance 3 (threshold 45): a tag read exactly, with one
error at quality 40 (cost 30) or at quality 10 (15), or with one N in a header
(6) goes to its tag; two errors (60), a poor tag window (5 bases at quality 2:
window penalty 20 > 12), a read of no tag, a header without its tag and a
read the base caller failed go to NC. --q30 leaves out the reads with tag
bases below quality 30; --repeat=N makes N reads of each kind."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fixtures import random_bases  # noqa: E402

TAGS = [("s1", "ACGTAC"), ("s2", "CATGCA"), ("s3", "GTACGT"), ("s4", "TGCATG")]
L = 6
OTHER = {"A": "C", "C": "G", "G": "T", "T": "A"}


def mutate(tag, positions):
    return "".join(OTHER[b] if i in positions else b for i, b in enumerate(tag))


class Read:
    def __init__(self, name, seq, quals, to, header_tag="", fail=False):
        self.name, self.seq, self.quals, self.to = name, seq, quals, to
        self.header_tag, self.fail = header_tag, fail


def quality_kinds(has_quals, pairs):
    """(kind, tag text as read, qualities of its 6 bases, goes to the tag). A
    pair's result is not held against 15 x Distance, only its gap: both sides
    with the same two errors still go to their tag."""
    kinds = [("exact", lambda t: t, [40] * L, True),
             ("one error", lambda t: mutate(t, {2}), [40] * L, True),
             ("two errors", lambda t: mutate(t, {1, 4}), [40] * L, pairs)]
    if has_quals:
        kinds += [("low-quality error", lambda t: mutate(t, {3}), [40, 40, 40, 10, 40, 40], True),
                  ("poor window", lambda t: t, [2, 2, 2, 2, 2, 40], False)]
    return kinds


def make_reads(fmt, pos, rng, pairs=False, q30=False, repeat=1):
    reads = []
    n = 0
    for tid, tag in TAGS * repeat:
        if pos == "H":
            kinds = [("exact", tag, True), ("N", tag[:2] + "N" + tag[3:], True),
                     ("one error", mutate(tag, {2}), True), ("two errors", mutate(tag, {1, 4}), False)]
            for kind, text, ok in kinds:
                n += 1
                reads.append(Read("r%d" % n, random_bases(rng, 20), [40] * 20, tag if ok else None, header_tag=text))
            continue
        for kind, make, q, ok in quality_kinds(fmt not in ("fa", "prb", "prbnseq") and not q30, pairs):
            n += 1
            body = random_bases(rng, 14)
            text = make(tag)
            if pos == "3":
                seq, quals = body + text, [40] * 14 + q
            else:
                seq, quals = text + body, q + [40] * 14
            reads.append(Read("r%d" % n, seq, quals, tag if ok else None))
    for _ in range(repeat):
        n += 1
        reads.append(Read("r%d" % n, "AAAAAA" + random_bases(rng, 14), [40] * 20, None, header_tag="AAAAAA"))
    if fmt in ("qseq", "ilm18"):
        # failed by the base caller: NC unless --ILQ_USE
        n += 1
        tag = TAGS[1][1]
        seq = tag + random_bases(rng, 14) if pos != "H" else random_bases(rng, 20)
        reads.append(Read("r%d" % n, seq, [40] * 20, tag, header_tag=tag, fail=True))
    if fmt == "ilmfq":
        n += 1
        reads.append(Read("r%d" % n, random_bases(rng, 20), [40] * 20, None, header_tag=None))
    return reads


def trimmed(read, pos, keep):
    if keep or pos in ("H", "Q"):
        return read.seq, read.quals
    if pos == "3":
        return read.seq[:-L], read.quals[:-L]
    return read.seq[L:], read.quals[L:]


def prb_groups(seq):
    return "\t".join(" ".join("40" if b == c else "-40" for c in "ACGT") for b in seq)


class Writer:
    """Formats records of one format; name(read) is the name line."""

    def __init__(self, fmt, pos, side=1):
        self.fmt, self.pos, self.side = fmt, pos, side

    def qseq_fields(self, read):
        return ["M1", "7", "3", "11", read.name[1:], "900", "0", str(self.side)]

    def name(self, read):
        if self.fmt in ("fa", "faqual"):
            return ">" + read.name
        if self.fmt == "ilmfq":
            return "@%s#%s/%d" % (read.name, read.header_tag, self.side) if read.header_tag is not None \
                else "@%s/%d" % (read.name, self.side)
        if self.fmt == "ilm18":
            return "@M1:7:FC:1:1:%s:900 %d:%s:0:%s" % (read.name[1:], self.side, "Y" if read.fail else "N",
                                                     read.header_tag)
        if self.fmt == "qseq":
            return "@" + "_".join(self.qseq_fields(read)[:7]) + "/%d %d" % (self.side, 0 if read.fail else 1)
        return "@%s/%d" % (read.name, self.side)

    def qual_text(self, quals):
        off = 64 if self.fmt in ("ilmfq", "qseq") else 33
        return "".join(chr(off + q) for q in quals)

    def records(self, read, seq, quals, qseq_lines):
        """{file kind: text} of one read: main file and companion."""
        f = self.fmt
        if f == "fa":
            return {"main": "%s\n%s\n" % (self.name(read), seq)}
        if f == "faqual":
            return {"main": "%s\n%s\n" % (self.name(read), seq),
                    "comp": "%s\n%s\n" % (self.name(read), " ".join(str(q) for q in quals))}
        if f == "prb":
            return {"main": prb_groups(seq) + "\n"}
        if f == "prbnseq":
            return {"main": prb_groups(seq) + "\n", "comp": "2\t7\t%s\t900\t%s\n" % (read.name[1:], seq)}
        if f == "qseq" and qseq_lines:
            fields = self.qseq_fields(read) + [seq, self.qual_text(quals), "0" if read.fail else "1"]
            return {"main": "\t".join(fields) + "\n"}
        return {"main": "%s\n%s\n+\n%s\n" % (self.name(read), seq, self.qual_text(quals))}


def file_names(fmt, side, index=False):
    """(input main, input companion or None, output main, output companion or None) for options."""
    if index:
        return "s_1_2_qseq.txt", None
    return {
        "fa": ("reads_%d.fa" % side, None),
        "faqual": ("reads_%d.fa" % side, "reads_%d.qual" % side),
        "stdfq": ("reads_%d.fq" % side, None),
        "ilmfq": ("reads_%d.fq" % side, None),
        "ilm18": ("reads_%d.fq" % side, None),
        "qseq": ("s_1_%d_qseq.txt" % side, None),
        "prb": ("s_%d_prb.txt" % side, None),
        "prbnseq": ("s_%d_prb.txt" % side, "s_%d_seq.txt" % side),
    }[fmt]


def out_name(name, fastq):
    if fastq:
        if name.endswith("_qseq.txt"):
            name = name[:-9]
        return name + ".fq"
    return name


def main():
    d, fmt, pos = sys.argv[1], sys.argv[2], sys.argv[3]
    opts = set(sys.argv[4:])
    rng = random.Random(23)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "tags.txt"), "w") as f:
        f.write("# the tags of the test\nDistance 3\nFormat %s\n" % {"55": "5 5", "Q": "5"}.get(pos, pos))
        for tid, tag in reversed(TAGS):
            f.write("%s\t%s\n" % (tid, tag))
    inputs, outputs, counts = {}, {}, {t: 0 for _, t in TAGS}
    counts["NC"] = 0

    def emit(folder, fname, text):
        outputs.setdefault((folder, fname), []).append(text)

    def put(fname, text):
        inputs.setdefault(fname, []).append(text)

    if pos == "Q":
        # reads without tags; the index reads hold them
        reads = make_reads("qseq", "5", rng)
        qseq_out = "--qseq-out" in opts
        for r in reads:
            ok = r.to is not None and not (r.fail and "--ilq-use" not in opts)
            folder = r.to if ok else "NC"
            counts[folder] += 1
            body = Read(r.name, random_bases(rng, 20), [40] * 20, None, fail=r.fail)
            idx = Read(r.name, r.seq[:8], r.quals[:8], None, fail=r.fail)
            w, wi = Writer("qseq", "5", 1), Writer("qseq", "5", 2)
            put("s_1_1_qseq.txt", w.records(body, body.seq, body.quals, True)["main"])
            put("s_1_2_qseq.txt", wi.records(idx, idx.seq, idx.quals, True)["main"])
            if folder == "NC" and "--nc-off" in opts:
                continue
            emit(folder, "s_1_1_qseq.txt", w.records(body, body.seq, body.quals, True)["main"])
            s, q = trimmed(idx, "5", folder == "NC")
            emit(folder, out_name("s_1_2_qseq.txt", not qseq_out), wi.records(idx, s, q, qseq_out)["main"])
    else:
        sides = [1, 2] if pos == "55" else [1]
        repeat = int(next((o[9:] for o in opts if o.startswith("--repeat=")), "1"))
        reads = make_reads(fmt, "5" if pos == "55" else pos, rng, pos == "55", "--q30" in opts, repeat)
        pairs = []
        for r in reads:
            if pos == "55":
                mate = Read(r.name, r.seq[:L] + random_bases(rng, 14), r.quals, r.to, fail=r.fail)
                pairs.append((r, mate))
            else:
                pairs.append((r,))
        if pos == "55":
            # two different tags tie: NC
            a = Read("rx", TAGS[0][1] + random_bases(rng, 14), [40] * 20, None)
            b = Read("rx", TAGS[2][1] + random_bases(rng, 14), [40] * 20, None)
            pairs.append((a, b))
        fastq = fmt == "qseq" and "--qseq-out" not in opts
        for pair in pairs:
            r = pair[0]
            ok = r.to is not None and not (r.fail and "--ilq-use" not in opts)
            folder = r.to if ok else "NC"
            counts[folder] += 1
            for side, read in zip(sides, pair):
                w = Writer(fmt, pos, side)
                main_in, comp_in = file_names(fmt, side)
                rec = w.records(read, read.seq, read.quals, True)
                put(main_in, rec["main"])
                if comp_in:
                    put(comp_in, rec["comp"])
                if folder == "NC" and "--nc-off" in opts:
                    continue
                s, q = trimmed(read, "5" if pos == "55" else pos, folder == "NC")
                rec = w.records(read, s, q, not fastq)
                emit(folder, out_name(main_in, fastq or fmt == "stdfq"), rec["main"])
                if comp_in:
                    emit(folder, comp_in, rec["comp"])
    for name, texts in inputs.items():
        with open(os.path.join(d, name), "w") as f:
            f.write("".join(texts))
    for (folder, name), texts in outputs.items():
        os.makedirs(os.path.join(d, "expected", folder), exist_ok=True)
        with open(os.path.join(d, "expected", folder, name), "w") as f:
            f.write("".join(texts))
    with open(os.path.join(d, "expected.counts"), "w") as f:
        f.write("ID\tTag\tCount\n")
        for tid, tag in TAGS:
            f.write("%s\t%s\t%d\n" % (tid, tag, counts[tag]))
        f.write("NC\tNC\t%d\n" % counts["NC"])


if __name__ == "__main__":
    main()
