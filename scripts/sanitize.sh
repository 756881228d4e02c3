#!/usr/bin/env bash
# The C++ tests built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer at -O1 into build-sanitize/, then run. Any report
# fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for dir in frontend lib/nb-export/typst-engine; do
  if [[ -f $dir/package-lock.json && ! -d $dir/node_modules ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# At -O1 with the sanitizers gcc warns of values it cannot follow through the
# standard library (std::function in std::regex): warnings stay warnings here.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g $sanitize" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="$sanitize" \
  -DNIMBRA_BUILD_SHELL=OFF -DNIMBRA_BUILD_TESTS=ON -DNIMBRA_BUILD_BENCH=OFF \
  -DNIMBRA_WERROR=OFF
cmake --build build-sanitize ${SANITIZE_JOBS:+-j "$SANITIZE_JOBS"}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
# The package is built from the shell, which this build leaves out.
ctest --test-dir build-sanitize -E "^packaging\." --output-on-failure --timeout 600 -j "${SANITIZE_JOBS:-2}"
