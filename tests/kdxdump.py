#!/usr/bin/env python3
"""Independent reader of .kdx reference index files, for the CLI tests.

  kdxdump.py header FILE        header fields, one "name value" a line
  kdxdump.py seqs FILE [--bases]
                                "index start length header" per sequence, each
                                followed by a line of its letters with --bases
  kdxdump.py buckets FILE       "kind code count pos,pos,..." per non-empty bucket
  kdxdump.py bases FILE I       the letters of sequence I
  kdxdump.py expect FASTA K S [-b] [-c] [-m]
                                the buckets an index of FASTA must hold, computed
                                from the FASTA alone (same form as "buckets")
  kdxdump.py check FILE FASTA K S [-b] [-c] [-m]
                                status 0 when FILE's buckets are those of "expect"
                                and the checksum fold of the file is 0

Written from the file format only (standard library), so that the writer is
checked against the format rather than against its own reader.
"""
import struct
import sys

from fixtures import IUB_LETTERS, read_fasta

HDR = struct.Struct("<iiiiBB2xH2xqqqqqqqqqq256s")
assert HDR.size == 360

IUB = {}
for bits, letters in enumerate(IUB_LETTERS[1:], 1):
    IUB[letters] = bits
    IUB[letters.lower()] = bits
IUB["."] = IUB["X"] = IUB["x"] = 15
LETTERS = "\0" + IUB_LETTERS[1:]


def die(msg):
    sys.stderr.write("kdxdump: " + msg + "\n")
    sys.exit(2)


class Kdx:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if len(self.data) < 360:
            die("file shorter than a header")
        (self.vmaj, self.vmin, self.k, self.step, self.masked, self.flags, self.checksum,
         nh0, nh1, self.seqlength, r48, self.nseq, r64, self.hdrbytes, r80, no0, no1,
         name) = HDR.unpack_from(self.data, 0)
        self.nhash = [nh0, nh1]
        self.noffsets = [no0, no1]
        self.reserved = [r48, r64, r80]
        self.name = name.split(b"\0", 1)[0].decode("latin-1")
        self.bs = nh1 != 0
        off = 360
        self.khash_off = [off, off + 4 * nh0]
        off += 4 * nh0 + (4 * nh1 if self.bs else 0)
        self.offsets_off = [off, off + 4 * no0]
        off += 4 * no0 + (4 * no1 if self.bs else 0)
        self.seq_off = off
        off += 16 * self.nseq
        self.bases_off = off
        off += (self.seqlength + self.step + 1) // 2
        self.hdr_off = off
        off += self.hdrbytes
        size = 360 + 4 * (nh0 + no0) + 16 * self.nseq + self.hdrbytes + (self.seqlength + self.step + 1) // 2
        if self.bs:
            size = (size + 3) // 4 * 4 + 4 * (nh1 + no1)
        self.imagesize = size
        if len(self.data) < size:
            die("file shorter than its image size")

    def fold(self):
        x = 0
        d = self.data
        n8 = len(d) // 8
        for (w,) in struct.iter_unpack("<Q", d[: n8 * 8]):
            x ^= w
        for i, b in enumerate(d[n8 * 8:]):
            x ^= b << (8 * i)
        return (x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48)) & 0xFFFF

    def seqs(self):
        out = []
        for i in range(self.nseq):
            start, length, hoff = struct.unpack_from("<QII", self.data, self.seq_off + 16 * i)
            end = self.data.index(b"\0", self.hdr_off + hoff)
            out.append((start, length, self.data[self.hdr_off + hoff:end].decode("latin-1")))
        return out

    def code_at(self, p):
        b = self.data[self.bases_off + p // 2]
        return (b >> 4) & 15 if p & 1 else b & 15

    def buckets(self, kind):
        n = self.nhash[kind]
        kh = struct.unpack_from("<%dI" % n, self.data, self.khash_off[kind])
        offs = struct.unpack_from("<%dI" % self.noffsets[kind], self.data, self.offsets_off[kind])
        if kh[n - 1] != self.noffsets[kind]:
            die("last hash entry %d differs from the position count %d" % (kh[n - 1], self.noffsets[kind]))
        res = {}
        for c in range(n - 1):
            if kh[c] > kh[c + 1]:
                die("bucket %d runs backwards" % c)
            if kh[c + 1] > kh[c]:
                res[c] = list(offs[kh[c]:kh[c + 1]])
        return res


def expect(fasta, k, s, bs, colour, masked):
    seqs = read_fasta(fasta)
    if bs:
        digits = [{1: 0, 4: 1, 8: 2}, {1: 0, 2: 1, 8: 2}]
        base = 3
    else:
        digits = [{1: 0, 2: 1, 4: 2, 8: 3}]
        base = 4
    klen = k + 1 if colour else k
    res = [{} for _ in digits]
    pos = 0
    for _, bases in seqs:
        start = pos + s - pos % s
        for j in range(0, len(bases) - klen + 1):
            p = start + j
            if p % s:
                continue
            chunk = bases[j:j + klen]
            if masked and all((ch.islower() if bs else ord(ch) > 0x60) for ch in chunk):
                continue
            for kind, dig in enumerate(digits):
                options = []
                for ch in chunk:
                    c = IUB[ch]
                    if bs and kind == 0 and c & 2:
                        c = (c & ~2) | 8
                    if bs and kind == 1 and c & 4:
                        c = (c & ~4) | 1
                    options.append([dig[b] for b in (1, 2, 4, 8) if c & b])
                if sum(1 for o in options if len(o) > 1) > 2:
                    continue
                codes = [0]
                for o in options:
                    codes = [x * base + d for x in codes for d in o]
                for code in codes:
                    if colour:
                        ds = [(code >> (2 * (klen - 1 - i))) & 3 for i in range(klen)]
                        code = 0
                        for i in range(k):
                            code = code * 4 + (ds[i] ^ ds[i + 1])
                    res[kind].setdefault(code, []).append(p // s)
        pos = start + len(bases)
    return res


def print_buckets(per_kind):
    for kind, b in enumerate(per_kind):
        for code in sorted(b):
            print("%d %d %d %s" % (kind, code, len(b[code]), ",".join(str(x) for x in b[code])))


def main(argv):
    if len(argv) < 3:
        die(__doc__)
    cmd = argv[1]
    if cmd == "expect":
        k, s = int(argv[3]), int(argv[4])
        flags = argv[5:]
        res = expect(argv[2], k, s, "-b" in flags, "-c" in flags, "-m" in flags)
        print_buckets([{c: sorted(v) for c, v in b.items()} for b in res])
        return
    x = Kdx(argv[2])
    if cmd == "check":
        k, s = int(argv[4]), int(argv[5])
        flags = argv[6:]
        want = expect(argv[3], k, s, "-b" in flags, "-c" in flags, "-m" in flags)
        for kind in range(len(want)):
            got = x.buckets(kind) if kind < (2 if x.bs else 1) else {}
            w = {c: sorted(v) for c, v in want[kind].items()}
            if got != w:
                bad = sorted(set(got) ^ set(w) | {c for c in got if c in w and got[c] != w[c]})
                die("kind %d: %d buckets differ, first code %d: got %s want %s"
                    % (kind, len(bad), bad[0], got.get(bad[0]), w.get(bad[0])))
        if x.fold() != 0:
            die("checksum fold is %d" % x.fold())
        return
    if cmd == "header":
        print("version %d.%d" % (x.vmaj, x.vmin))
        print("kmer %d" % x.k)
        print("step %d" % x.step)
        print("lowerMasked %d" % x.masked)
        print("indexFlags %d" % x.flags)
        print("checksum %d" % x.checksum)
        print("nhash %d %d" % tuple(x.nhash))
        print("seqlength %d" % x.seqlength)
        print("reserved %d %d %d" % tuple(x.reserved))
        print("nsequences %d" % x.nseq)
        print("headerbytes %d" % x.hdrbytes)
        print("noffsets %d %d" % tuple(x.noffsets))
        print("name %s" % x.name)
        print("imagesize %d" % x.imagesize)
        print("filesize %d" % len(x.data))
        print("fold %d" % x.fold())
    elif cmd == "seqs":
        for i, (start, length, hdr) in enumerate(x.seqs()):
            print("%d %d %d %s" % (i, start, length, hdr))
            if "--bases" in argv:
                print("".join(LETTERS[x.code_at(p)] for p in range(start, start + length)))
    elif cmd == "buckets":
        print_buckets([x.buckets(kind) for kind in range(2 if x.bs else 1)])
    elif cmd == "bases":
        start, length, _ = x.seqs()[int(argv[3])]
        print("".join(LETTERS[x.code_at(p)] for p in range(start, start + length)))
    else:
        die("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
