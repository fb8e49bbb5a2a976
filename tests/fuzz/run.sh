#!/usr/bin/env bash
# Builds the fuzz targets of the wire codec, its record parsers, the EI
# message decoder and the web server's request reader with clang's libFuzzer
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a
# fixed time from the seed corpus. Any crash, leak, sanitizer report or broken check fails.
#
#   run.sh SOURCE_DIR WORK_DIR [SECONDS]
#
# Exits 77 (a skip for CTest) when no clang with libFuzzer is there.
# CLANGXX picks the compiler; FUZZ_SECONDS overrides the time per target.
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2
seconds=${FUZZ_SECONDS:-${3:-20}}
targets=(fuzz_frame fuzz_records fuzz_ei fuzz_http)
skip=77

cxx=${CLANGXX:-}
if [ -z "$cxx" ]; then
  for c in clang++-14 clang++; do
    if command -v "$c" >/dev/null 2>&1; then
      cxx=$c
      break
    fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ found, skipped"
  exit $skip
fi

mkdir -p "$work/obj" "$work/probe" "$work/artifacts"
flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -Wall -Wextra -Wno-unused-command-line-argument -I"$src/src")

# libFuzzer's runtime comes in a separate package on some systems.
probe=$work/probe/probe.cpp
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe" -o "$work/probe/probe" >"$work/probe/log" 2>&1; then
  echo "fuzz: $cxx cannot link libFuzzer, skipped"
  cat "$work/probe/log"
  exit $skip
fi

# clang 14 cannot compile the <expected> of libstdc++ 12: use the stand-in.
printf '%s\n' '#include <expected>' '#include <string>' \
  'std::expected<std::string, int> f() { return std::string("x"); }' 'int main() { return f()->size() - 1; }' \
  >"$work/probe/expected.cpp"
if ! "$cxx" -std=c++2b "$work/probe/expected.cpp" -o "$work/probe/expected" >/dev/null 2>&1; then
  flags+=(-I"$src/tests/fuzz/compat")
fi

# Compiles one source into an object when the object is older than the
# source or any header of the packages it may include.
headers=$(ls -t "$src"/src/proto/*.h "$src"/src/ei/*.h "$src"/src/base/*.h "$src"/src/i18n/i18n.h "$src"/src/geom/*.h \
  "$src"/src/input/*.h "$src"/src/app/webport/http.h "$src"/tests/fuzz/compat/expected 2>/dev/null | head -n 1)
compile() {
  local in=$1 out=$2
  if [ -f "$out" ] && [ "$out" -nt "$in" ] && [ "$out" -nt "$headers" ] && [ "$out" -nt "$0" ]; then
    return 0
  fi
  # Another run at the same time may compile the same object: each writes a
  # file of its own and renames it into place.
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$in" -o "$out.tmp.$$" && mv "$out.tmp.$$" "$out"
}

sources=("$src"/src/proto/*.cpp "$src/src/base/error.cpp" "$src/tests/fuzz/i18n_stub.cpp")
# The EI decoder without its socket files, and the formatter its errors use.
sources+=("$src"/src/ei/{wire,session,request_codec,ei_errors}.cpp)
sources+=("$src"/src/base/{format,fmt_writer,quote,utf8,unicode_print,system,system_unix,fd_unix,buffer_pool}.cpp)
# The small web server's request reader.
sources+=("$src/src/app/webport/http.cpp")
for t in "${targets[@]}"; do sources+=("$src/tests/fuzz/$t.cpp"); done
pids=()
# Only the objects of today's sources are linked: an object left by a file
# that was renamed or removed would define its functions twice.
common=()
for s in "${sources[@]}"; do
  name=$(echo "${s#"$src"/}" | tr '/' '_')
  o="$work/obj/${name%.cpp}.o"
  compile "$s" "$o" &
  pids+=($!)
  case $o in */tests_fuzz_fuzz_*) ;; *) common+=("$o") ;; esac
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ $failed -ne 0 ]; then
  echo "fuzz: build failed"
  exit 1
fi

# The programs and their logs are this run's own, so that runs at the same
# time (several copies of the tests) never start a program another is still
# writing; the objects, the corpus and the crash inputs are shared.
run=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$work/obj/tests_fuzz_$t.o" "${common[@]}" -o "$run/$t"
done

# The targets run at once; new inputs go to the work folder, the seeds in
# the source tree stay as committed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  corpus=$work/corpus/$t
  mkdir -p "$corpus"
  dict=()
  [ -f "$src/tests/fuzz/$t.dict" ] && dict=(-dict="$src/tests/fuzz/$t.dict")
  # libFuzzer's own error exit code is 77, which CTest would take for a skip.
  "$run/$t" -max_total_time="$seconds" -max_len=70000 -timeout=20 -rss_limit_mb=2048 \
    -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$work/artifacts/$t-" "$corpus" "$src/tests/fuzz/corpus/$t" >"$run/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t passed ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$run/$t.log" | grep -o '[0-9]*$') runs)"
  else
    status=1
    echo "fuzz: $t FAILED; the input is in $work/artifacts/"
    tail -n 80 "$run/$t.log"
  fi
done
exit $status
