#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (in build/fuzz, apart from the main builds)
# and runs each for the given time.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET (default 600)] [TARGET ...]
#   TARGET is a name such as read_wav (fuzz/read_wav_fuzz.cpp); without one, every target runs.
# A target's seed inputs come from fuzz/NAME_seeds.sh when there is one, its dictionary from
# fuzz/NAME.dict. Inputs that reach new
# code collect in build/fuzz/corpus/NAME; inputs that crash or hang land in
# build/fuzz/findings/NAME, and the script then exits with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQRV_BUILD_FUZZ=ON -DQRV_BUILD_TESTS=OFF -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${QRV_BUILD_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

status=0
for name in "${targets[@]}"; do
  program="$build/fuzz/${name}_fuzz"
  corpus="$build/corpus/$name"
  seeds="$build/seeds/$name"
  findings="$build/findings/$name"
  log="$build/$name.log"
  mkdir -p "$corpus" "$findings"
  if [ ! -d "$seeds" ] && [ -x "$root/fuzz/${name}_seeds.sh" ]; then
    "$root/fuzz/${name}_seeds.sh" "$seeds.part"
    mv "$seeds.part" "$seeds"
  fi
  mkdir -p "$seeds"
  dictionary=()
  [ -f "$root/fuzz/$name.dict" ] && dictionary=(-dict="$root/fuzz/$name.dict")
  echo "== fuzzing $name for $seconds s (log: $log)"
  if "$program" "${dictionary[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*DONE' "$log" || grep -E '^#[0-9]+' "$log" | tail -n 1
  else
    echo "!! $name found a fault; the input is in $findings"
    grep -E -A 30 'ERROR|==[0-9]+==|runtime error|broke its promise|deadly signal|timeout' "$log" | head -n 60
    status=1
  fi
done
exit $status
