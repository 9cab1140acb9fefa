#!/usr/bin/env bash
# bench/engine_profile.py: every instruction of a callgrind file goes to one
# stage (nothing counted twice, nothing lost), a helper called from two stages
# is shared by what each caller spent in it, a part of the neighbourhood walk
# keeps its caller's stage, and the one-read run is subtracted.
source "$(dirname "$0")/lib.sh"
prof=${TESK_TESTS:-$(dirname "$0")/..}/../bench/engine_profile.py
cd "$TMP"

# A callgrind file's head: the whole run's total and main's own 10 instructions.
head_cg() {  # total
    printf '# callgrind format\nversion: 1\npositions: line\nevents: Ir\nsummary: %s\n\n' "$1"
    printf 'fl=(1) /src/a.cpp\nfn=(1) main\n1 10\n'
}
# main (own 10) -> plan (own 100), seedextend (own 200 + 120 inlined), memcpy
# plan -> walk (3 calls, 160), memcpy (40); seedextend -> walk (1 call, 40)
# walk (own 150) -> its own recursion level (own 50); whole run 710
{ head_cg 710; cat <<'EOF'; } > full.cg
cfn=(2) seedplan::plan(long, int)
calls=1 5
2 300
cfn=(3) wmsearch::seedextend(int, int) const
calls=2 7
3 360
cfn=(4) __memcpy_avx_unaligned_erms
calls=1 1
+1 40

fn=(2)
5 100
cfn=(5) bool seedenum::walk(bool)
calls=3 9
6 160
cfn=(4)
calls=1 1
7 40

fn=(3)
7 200
fi=(2) /src/b.h
9 120
fe=(1)
cfn=(5)
calls=1 9
-1 40

fn=(5)
9 150
cfn=(6) bool seedenum::walk(bool)'2
calls=4 9
10 50

fn=(6)
9 50

fn=(4)
1 80
EOF
head_cg 10 > one.cg

expect_run 0 "stages" python3 "$prof" stages full.cg one.cg 2
python3 - out <<'PY' || fail "stage costs"
import json, sys
r = json.load(open(sys.argv[1]))
st = r["stages"]["Ir"]
want = {
    "seed planning|planner (bounds, attempt, deepen)": 140,  # plan 100 + its half of memcpy
    "seed planning|neighbourhood walk (seedenum)": 160,      # 160 of walk's 200
    "enumeration and index look-ups|k-mers, index lists (seedextend)": 320,
    "enumeration and index look-ups|neighbourhood walk (seedenum)": 40,
    "other (job loop, allocation, libc)|": 40,               # main's other half of memcpy
}
got = {k: round(v, 6) for k, v in st.items() if abs(v) > 1e-9}
if got != want:
    sys.exit(f"stages: {got}")
if r["total"]["Ir"] != 700 or abs(sum(st.values()) - 700) > 1e-6:
    sys.exit(f"total {r['total']} against {sum(st.values())}")
c = r["counters"]
if c["seed windows extended (seedextend)"] != 2 or c["k-mers taken in extension (kmerat)"] is not None:
    sys.exit(f"counters: {c}")
# walk: 4 calls and 200 instructions from its two callers (its recursion counts neither)
if r["calls"].get("seedenum::walk") != [4, 200]:
    sys.exit(f"calls: {r['calls']}")
PY

# The walk's nodes: executions of one source line (instruction-level file),
# counted once per walk function however many instructions the line has; the
# same line number in an inlined header, a call's cost and other functions
# do not count.
cat > nodes.cg <<'EOF'
# callgrind format
version: 1
positions: instr line
events: Ir
summary: 100

fl=(1) /src/kmerenum.cpp
fn=(1) bool seedenum::walkg<0>(bool)
0x10 40 7
+4 * 7
+4 +1 5
cfn=(2) memset
calls=7 0x99 1
+4 40 50
fi=(2) /src/other.h
+4 * 9
fe=(1)
+4 * 7
fn=(3) bool seedenum::walkg<2>(bool)
0x80 40 11
+4 * 11
fn=(4) wmsearch::seedextend(int)
0x90 40 99
EOF
head_cg 10 > nodes1.cg
expect_run 0 "nodes" python3 "$prof" stages nodes.cg nodes1.cg 2 /src/kmerenum.cpp:40
python3 - out <<'PY' || fail "node count"
import json, sys
n = json.load(open(sys.argv[1]))["counters"]["neighbourhood walk nodes (row tests, planner and extension)"]
if n != 18:  # 7 in walkg<0>, 11 in walkg<2>
    sys.exit(f"nodes {n}")
PY

expect_run 0 "total" python3 "$prof" total full.cg one.cg 2
[ "$(cat out)" = 700.0 ] || fail "total: $(cat out)"
end_checks
