#!/usr/bin/env bash
# Runs the project's scripts from a copy of scripts/ with cmake, ctest, nproc, git and clang-format
# replaced by stand-ins that write down how they were called (a machine of six cores, a build that
# makes nothing, or that fails where only the build's call is looked at), and checks that JOBS
# sets the parallelism of each build and test run, and that every core is the default.
# Usage: run_scripts_with_fake_tools.sh SOURCE-DIR
set -euo pipefail
source_dir=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root" "$work/bin"
cp -r "$source_dir/scripts" "$root/scripts"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
export FAKE_RECORD=$work/record

# A program that writes its name and arguments down.
cat >"$work/program" <<'END'
#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$FAKE_RECORD"
END
chmod +x "$work/program"
for tool in ctest git clang-format; do cp "$work/program" "$work/bin/$tool"; done
printf '#!/bin/sh\necho 6\n' >"$work/bin/nproc"
# cmake: a configure writes its -D options into a cache; a build makes the programs that
# FAKE_BUILD_MAKES names (relative to the folder it runs in), or fails when FAKE_BUILD_FAILS is set.
cat >"$work/bin/cmake" <<END
#!/usr/bin/env bash
echo "cmake \$*" >>"\$FAKE_RECORD"
if [[ \$1 == --build ]]; then
  [[ -z \${FAKE_BUILD_FAILS:-} ]] || exit 1
  for made in \${FAKE_BUILD_MAKES:-}; do
    mkdir -p "\$(dirname "\$made")"
    cp "$work/program" "\$made"
  done
  exit 0
fi
while ((\$#)); do
  case \$1 in
    -B) build=\$2; shift ;;
    -D*=*) options+=("\${1#-D}") ;;
  esac
  shift
done
if [[ -n \${build:-} ]]; then
  mkdir -p "\$build"
  for option in "\${options[@]}"; do echo "\${option%%=*}:BOOL=\${option#*=}"; done \
    >"\$build/CMakeCache.txt"
fi
END
chmod +x "$work/bin/cmake" "$work/bin/"*
export PATH=$work/bin:$PATH
unset JOBS FAKE_BUILD_FAILS FAKE_BUILD_MAKES

failures=0
# Runs one case: its name, the status it must end with, the calls the record must hold (one per
# line), then the command with its environment.
check() {
  local name=$1 want=$2 lines=$3
  shift 3
  : >"$FAKE_RECORD"
  local status=0
  (cd "$root" && env "$@") >"$work/out" 2>&1 || status=$?
  local bad=""
  ((status == want)) || bad="it ended with status $status, not $want"
  while IFS= read -r line; do
    [[ -z $line ]] && continue
    grep -qxF -- "$line" "$FAKE_RECORD" || bad+="${bad:+; }no call '$line'"
  done <<<"$lines"
  if [[ -n $bad ]]; then
    echo "FAIL $name: $bad
calls:
$(cat "$FAKE_RECORD")
output:
$(cat "$work/out")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "JOBS=2 scripts/test" 0 \
  "cmake --build build/test -j 2
ctest --test-dir build/test --output-on-failure -j 2" \
  JOBS=2 scripts/test
check "scripts/test without JOBS: every core" 0 \
  "cmake --build build/test -j 6
ctest --test-dir build/test --output-on-failure -j 6 -R name" \
  scripts/test -R name
mkdir -p "$root/build/release/play"
check "JOBS=2 scripts/run builds, makes the data and starts the game" 0 \
  "cmake --build build/release -j 2
mubgen content build/release/play
mub " \
  JOBS=2 FAKE_BUILD_MAKES="build/release/game/mub build/release/content/mubgen" scripts/run
check "JOBS=2 scripts/stress: twice as many tests as jobs" 0 \
  "cmake --build build/test -j 2
ctest --test-dir build/test --output-on-failure -j 2 -j 4 -R name --repeat until-fail:200" \
  JOBS=2 scripts/stress 1 -R name --repeat until-fail:200
check "scripts/stress without JOBS: twice every core" 0 \
  "cmake --build build/test -j 6
ctest --test-dir build/test --output-on-failure -j 6 -j 12" \
  scripts/stress 1
check "JOBS=2 scripts/bench" 1 "cmake --build build/bench -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/bench
check "JOBS=2 scripts/fuzz" 1 "cmake --build build/fuzz -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/fuzz 1
check "JOBS=2 scripts/check-outside-project" 1 \
  "cmake --build $work/outside/subdirectory/outside/build -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/check-outside-project subdirectory "$work/outside"
check "JOBS=2 scripts/tsan" 1 "cmake --build build/tsan -j 2 --target media_tests platform_tests" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/tsan
check "JOBS=2 scripts/soak" 1 "cmake --build build/test -j 2 --target mub mubgen" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/soak 1
check "JOBS=2 scripts/memory-check" 1 \
  "cmake --build build/release -j 2 --target mub kvapack mubgen moving_graph" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/memory-check
for bad in 0 abc -3 2x; do
  check "JOBS='$bad' is refused before anything runs" 2 "" JOBS="$bad" scripts/test
  if [[ -s $FAKE_RECORD ]] || ! grep -q "JOBS must be a number of jobs" "$work/out"; then
    echo "FAIL JOBS='$bad': ran or did not say why"
    failures=$((failures + 1))
  fi
done

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "every script keeps to JOBS"
