# The fatal-signal handler: interruption line, stack dump, exit status by style.
. "$TESK_TESTS/cli/lib.sh"
P=$TESK_PROBES/fatalprobe

# check STYLE WANT_STATUS SIGNAL ACTION...: runs the probe and checks status and text.
check() {
  local style=$1 want=$2 sig=$3; shift 3
  local got=0
  "$P" "$style" "$@" >"$TMP/out" 2>"$TMP/err" || got=$?
  [ "$got" = "$want" ] || { cat "$TMP/err" >&2; fail "$style $*: status $got, expected $want"; }
  printf '\nInterrupted..%s\n Stack  Dump ...\n' "$sig" >"$TMP/head"
  head -c "$(wc -c <"$TMP/head")" "$TMP/err" | cmp -s - "$TMP/head" || { cat "$TMP/err" >&2; fail "$style $*: interruption line"; }
  grep -Eq '^ip = 0x[ 0-9a-f]{16}, sp = 0x[ 0-9a-f]{16}$' "$TMP/err" || fail "$style $*: no stack frame lines"
  if grep -Ev '^(|Interrupted\.\.[0-9]+| Stack  Dump \.\.\.|ip = 0x[ 0-9a-f]{16}, sp = 0x[ 0-9a-f]{16})$' "$TMP/err" >&2; then
    fail "$style $*: unexpected text on standard error"
  fi
}

# Raised signals, both styles: 256 - s and s.
for s in 2 4 8 11 15; do
  check neg $((256 - s)) $s raise $s
  check plain $s $s raise $s
done

# Real faults: an invalid write on the main thread and on another thread.
check neg 245 11 segv
check neg 245 11 thread
check plain 11 11 segv
# A real division by zero (the sanitizer build reports it itself before any signal).
if [ "${TESK_SANITIZE:-0}" != 1 ]; then check neg 248 8 fpe; fi

# Signals sent from outside while the program runs.
for s in TERM INT; do
  n=$(kill -l $s)
  "$P" neg wait >"$TMP/ready.$s" 2>"$TMP/err" &
  pid=$!
  for i in $(seq 100); do grep -q ready "$TMP/ready.$s" && break; sleep 0.1; done
  kill -s $s $pid
  got=0; wait $pid || got=$?
  [ "$got" = $((256 - n)) ] || fail "kill -$s: status $got, expected $((256 - n))"
  grep -q "^Interrupted\.\.$n\$" "$TMP/err" || fail "kill -$s: interruption line"
done
echo ok
