#!/usr/bin/env python3
"""Writes the uncompressed BAM stream of every test case to CASE.raw (bgzip
turns it into a BAM file). Cases: good, and one per kind of malformed length."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fixtures import IUB_LETTERS  # noqa: E402

CODES = {c: i for i, c in enumerate(IUB_LETTERS)}


def record(name=b"r1", seq="ACGT", tags=b"", cigar=(), **over):
    l_seq = len(seq)
    packed = bytearray()
    for i in range(0, l_seq, 2):
        hi = CODES[seq[i]]
        lo = CODES[seq[i + 1]] if i + 1 < l_seq else 0
        packed.append(hi << 4 | lo)
    qname = name + b"\0"
    data = qname + b"".join(struct.pack("<I", c) for c in cigar) + bytes(packed) + bytes([30] * l_seq) + tags
    f = dict(refID=-1, pos=-1, l_read_name=len(qname), mapq=0, bin=4680, n_cigar=len(cigar), flag=4,
             l_seq=l_seq, next_refID=-1, next_pos=-1, tlen=0)
    f.update({k: v for k, v in over.items() if k != "block_size"})
    fixed = struct.pack("<iiBBHHHiiii", f["refID"], f["pos"], f["l_read_name"], f["mapq"], f["bin"],
                        f["n_cigar"], f["flag"], f["l_seq"], f["next_refID"], f["next_pos"], f["tlen"])
    block_size = over.get("block_size", 32 + len(data))
    return struct.pack("<i", block_size) + fixed + data


def header(text=b"@HD\tVN:1.6\tSO:unsorted\n", refs=((b"chr1", 1000),), l_text=None, n_ref=None, l_name=None):
    out = b"BAM\1" + struct.pack("<i", len(text) if l_text is None else l_text) + text
    out += struct.pack("<i", len(refs) if n_ref is None else n_ref)
    for name, length in refs:
        n = name + b"\0"
        out += struct.pack("<i", len(n) if l_name is None else l_name) + n + struct.pack("<i", length)
    return out


GOOD = record(b"ok1") + record(b"ok2", seq="ACGTN", tags=b"XAZhello\0")
CASES = {
    "good": header() + GOOD,
    "block-size-small": header() + GOOD + record(block_size=20),
    "block-size-huge": header() + GOOD + record(block_size=0x7fff0000),
    "block-size-negative": header() + GOOD + record(block_size=-5),
    "read-name-zero": header() + record(l_read_name=0),
    "read-name-unterminated": header() + record(name=b"abc", l_read_name=3) + record(),
    "cigar-count-huge": header() + record(n_cigar=60000),
    "seq-length-negative": header() + record(l_seq=-3),
    "seq-length-huge": header() + record(l_seq=0x7fffff00),
    "tag-unknown-type": header() + record(tags=b"XXq\1\2\3"),
    "tag-z-unterminated": header() + record(tags=b"XZZabc"),
    "tag-b-count-huge": header() + record(tags=b"XBBi" + struct.pack("<I", 0x40000000) + b"\0" * 8),
    "tag-b-bad-subtype": header() + record(tags=b"XBBq" + struct.pack("<I", 1) + b"\0" * 4),
    "tag-truncated-int": header() + record(tags=b"XIi\1\2"),
    "text-length-negative": header(l_text=-1),
    "text-length-huge": header(l_text=0x7ffffff0),
    "ref-count-negative": header(n_ref=-2),
    "ref-name-zero": header(l_name=0),
    "ref-name-huge": header(l_name=0x7ffffff0),
    "bad-magic": b"BAM\2" + header()[4:] + GOOD,
}

if __name__ == "__main__":
    # Every case into NAME.raw in the current folder.
    for name, data in CASES.items():
        with open(name + ".raw", "wb") as f:
            f.write(data)
