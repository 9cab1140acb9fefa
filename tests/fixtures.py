"""Shared pieces of the Python test and benchmark helpers: the 4-bit base
codes, FASTA reading and writing, random bases and qualities, reverse
complements. Scripts outside tests/ put this folder on sys.path first."""

# The 4-bit base codes of BAM records and of the index, in code order (0..15).
IUB_LETTERS = "=ACMGRSVTWYHKDBN"

_COMPLEMENT = str.maketrans("ACGT", "TGCA")


def read_fasta(path):
    """(header line without '>', letters) per record; the letters keep their
    case and lose carriage returns and spaces."""
    seqs = []
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            if raw.startswith(">"):
                seqs.append([raw[1:], []])
            else:
                seqs[-1][1].append(raw.replace("\r", "").replace(" ", ""))
    return [(t, "".join(parts)) for t, parts in seqs]


def write_fasta(f, header, seq, width):
    """One record on the open file f, the letters in lines of width."""
    f.write(">%s\n" % header)
    for i in range(0, len(seq), width):
        f.write(seq[i:i + width] + "\n")


def random_bases(rng, n):
    """n letters of ACGT drawn from rng (a random.Random or the random module)."""
    return "".join(rng.choice("ACGT") for _ in range(n))


def random_quals(rng, n, lo=0, hi=40):
    """n Phred+33 quality letters, each of a quality in lo..hi-1."""
    return "".join(chr(33 + rng.randrange(lo, hi)) for _ in range(n))


def reverse_complement(seq):
    return seq.translate(_COMPLEMENT)[::-1]
