#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for SECONDS (default 60). Exits non-zero on any crash, leak,
# sanitizer report or failed property. Working corpora and crash files go to a temporary
# directory (kept and named when something was found); the seed corpora in the tree are
# only read. The target "mutate", never run unless named, is the mutation-server run
# (scripts/mutate.sh, its own g++ sanitizer build) for SECONDS.
#   scripts/fuzz.sh [SECONDS]        all libFuzzer targets
#   FUZZ_TARGETS="quote_buffer" scripts/fuzz.sh 30
#   FUZZ_TARGETS="mutate" scripts/fuzz.sh 3600     the mutation run for an hour
#   FUZZ_SHORT_SECONDS=20 scripts/fuzz.sh 30       the targets in short_targets for 20 s
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
build=${ZEM_FUZZ_BUILD_DIR:-build-fuzz}
targets=${FUZZ_TARGETS:-"decode_buffer encode_buffer quote_buffer verify_format extract_text
  extract_line incoming_decoder smtp_conversation pop3_conversation line_assembler tls_transport
  capabilities imap_responses scram_messages pop3_listing address_lists"}
# Targets whose smoke run in CI is shorter (FUZZ_SHORT_SECONDS, default SECONDS), so that
# the run keeps CI's budget; a long run by hand gives every target the same time.
short_targets="scram_messages pop3_listing address_lists"
short_seconds=${FUZZ_SHORT_SECONDS:-$seconds}

run_mutate=0
fuzz_targets=""
for target in $targets; do
  if [ "$target" = mutate ]; then run_mutate=1; else fuzz_targets="$fuzz_targets $target"; fi
done
targets=$fuzz_targets
failed=()
if [ "$run_mutate" = 1 ]; then
  echo "== mutate: ${seconds}s"
  bash scripts/mutate.sh "$seconds" || failed+=(mutate)
fi
if [ -z "${targets// /}" ]; then
  [ ${#failed[@]} -eq 0 ] || { echo "fuzzing found problems in: ${failed[*]}"; exit 1; }
  exit 0
fi

if ! command -v "${CXX:-clang++}" >/dev/null 2>&1; then
  echo "fuzz.sh needs clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_FUZZ=ON -DZEM_SANITIZE=ON >/dev/null
ninja -C "$build" fuzz_targets

dictionary() {
  case "$1" in
    incoming_decoder) echo mime ;;
    smtp_conversation) echo smtp ;;
    pop3_conversation) echo pop3 ;;
    tls_transport) echo tls ;;
    capabilities) echo capabilities ;;
    imap_responses) echo imap ;;
    scram_messages) echo scram ;;
    pop3_listing) echo pop3 ;;
    address_lists) echo address ;;
    *) echo text ;;
  esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/zem-fuzz-run.XXXXXX")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in $targets; do
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target"
  mkdir -p "$corpus" "$artifacts" "$work/tmp/$target"
  run_seconds=$seconds
  case " $short_targets " in *" $target "*) run_seconds=$short_seconds ;; esac
  echo "== $target: ${run_seconds}s"
  # The targets make their scratch files under TMPDIR and run in a directory of their own.
  # No symbolizing of newly covered functions: it costs the slow targets half their time.
  if ! (cd "$work/tmp/$target" && TMPDIR="$work/tmp/$target" "$root/$build/tests/fuzz/fuzz_$target" \
          -max_total_time="$run_seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
          -print_final_stats=1 -print_funcs=0 -artifact_prefix="$artifacts/" \
          -dict="$root/tests/fuzz/dict/$(dictionary "$target").dict" \
          "$corpus" "$root/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1); then
    failed+=("$target")
    tail -40 "$work/$target.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|cov: " "$work/$target.log" | tail -3 || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (logs and inputs in $work)"
  exit 1
fi
rm -rf "$work"
echo "fuzzing: no findings in ${seconds}s per target"
