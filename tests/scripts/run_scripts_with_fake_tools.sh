#!/usr/bin/env bash
# Runs the project's scripts from a copy of scripts/ with cmake, ctest, nproc, git, clang-format,
# scripts/setup and apt-get replaced by stand-ins that write down how they were called (a machine
# of six cores, a build that makes nothing, or that fails where only the build's call is looked
# at), and checks that JOBS sets the parallelism of each build and test run, that every core is
# the default, and that each script installs the packages of its own purpose alone. With the
# build folder of this tree, it also checks there that the tests that build run alone.
# Usage: run_scripts_with_fake_tools.sh SOURCE-DIR [BUILD-DIR]
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=${2:-}
real_ctest=$(command -v ctest || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bench" "$root/fuzz/corpus/ogg_fuzz" "$work/bin"
cp -r "$source_dir/scripts" "$root/scripts"
touch "$root/bench/font_bench.cpp" "$root/bench/game_bench.cpp" "$root/fuzz/ogg_fuzz.cpp"
export FAKE_RECORD=$work/record

# A program that writes its name and arguments down.
cat >"$work/program" <<'END'
#!/usr/bin/env bash
echo "$(basename "$0") $*" >>"$FAKE_RECORD"
END
chmod +x "$work/program"
for tool in ctest git clang-format apt-get; do cp "$work/program" "$work/bin/$tool"; done
cp "$work/program" "$root/scripts/setup"
# dpkg-query: the packages FAKE_INSTALLED names are installed, no other; sudo runs its command.
cat >"$work/bin/dpkg-query" <<'END'
#!/usr/bin/env bash
[[ " ${FAKE_INSTALLED:-} " == *" ${!#} "* ]] && echo "install ok installed"
exit 0
END
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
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
# line; "!pattern" for an extended regular expression no call may match), then the command with
# its environment.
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
    if [[ $line == !* ]]; then
      ! grep -qE -- "${line#!}" "$FAKE_RECORD" || bad+="${bad:+; }a call matching '${line#!}'"
    else
      grep -qxF -- "$line" "$FAKE_RECORD" || bad+="${bad:+; }no call '$line'"
    fi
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
  "setup test
cmake --build build/test -j 2
ctest --test-dir build/test --output-on-failure -j 2" \
  JOBS=2 scripts/test
check "scripts/test without JOBS: every core" 0 \
  "cmake --build build/test -j 6
ctest --test-dir build/test --output-on-failure -j 6 -R name" \
  scripts/test -R name
mkdir -p "$root/build/release/play"
check "JOBS=2 scripts/run installs the game's packages, builds, makes the data and starts the game" 0 \
  "setup game
cmake --build build/release -j 2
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
check "JOBS=2 scripts/bench" 1 "setup bench
cmake --build build/bench -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/bench
benches="build/bench/bench/font_bench build/bench/bench/game_bench"
check "scripts/bench --build-only builds and runs nothing" 0 "cmake --build build/bench -j 6
!_bench" \
  FAKE_BUILD_MAKES="$benches" scripts/bench --build-only
check "scripts/bench runs every program with the arguments" 0 "font_bench --x=1
game_bench --x=1" \
  FAKE_BUILD_MAKES="$benches" scripts/bench --x=1
check "scripts/bench font runs that program alone" 0 "font_bench --x=1
!game_bench" \
  FAKE_BUILD_MAKES="$benches" scripts/bench font --x=1
check "scripts/bench refuses a program it does not have, before it builds" 2 "!cmake" \
  scripts/bench movie
check "JOBS=2 scripts/fuzz" 1 "setup fuzz
cmake --build build/fuzz -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/fuzz 1
check "scripts/fuzz refuses a target without seeds, before it builds" 2 "!cmake" scripts/fuzz 1 lz_fuzz
if ! grep -q "fuzz/corpus/lz_fuzz is missing" "$work/out"; then
  echo "FAIL scripts/fuzz did not name the missing fuzz/corpus/lz_fuzz:
$(cat "$work/out")"
  failures=$((failures + 1))
fi
check "JOBS=2 scripts/check-outside-project" 1 \
  "cmake --build $work/outside/subdirectory/hello -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/check-outside-project subdirectory "$work/outside"
check "JOBS=2 scripts/check-outside-project package" 1 \
  "cmake --build $work/outside/package/engine -j 2" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/check-outside-project package "$work/outside"
check "JOBS=2 scripts/tsan" 1 "setup test
cmake --build build/tsan -j 2 --target media_tests platform_tests gstreamer_probe_race" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/tsan
check "JOBS=2 scripts/soak" 1 "setup test
cmake --build build/test -j 2 --target mub mubgen" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/soak 1
check "JOBS=2 scripts/memory-check" 1 \
  "setup memory-check
cmake --build build/release -j 2 --target mub kvapack mubgen moving_graph" \
  JOBS=2 FAKE_BUILD_FAILS=1 scripts/memory-check

# scripts/setup itself, on a machine where nothing is installed, then where everything is: the
# game's purpose installs no package of the tests, benchmarks or fuzzers.
setup=$source_dir/scripts/setup
only_for_others="clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev"
only_for_others+=" libsox-dev libmp3lame-dev libpixman-1-dev xvfb xdotool x11-utils imagemagick"
only_for_others+=" strace clang-format gstreamer1.0-tools ccache"
not_for_the_game=""
for p in $only_for_others; do not_for_the_game+="! $p( |\$)"$'\n'; done
game_packages="build-essential cmake ninja-build pkg-config libsdl2-dev libpng-dev"
game_packages+=" libjpeg62-turbo-dev zlib1g-dev libogg-dev libvorbis-dev libtheora-dev"
game_packages+=" libmpg123-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core"
game_packages+=" fonts-ipafont-gothic libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev"
game_packages+=" gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
check "scripts/setup game installs no package of the tests, benchmarks or fuzzers" 0 \
  "apt-get -o DPkg::Lock::Timeout=600 update -q
$not_for_the_game" "$setup" game
installs() {
  local purpose=$1
  shift
  for p in "$@"; do
    grep -q "^apt-get .* install .* $p\( \|$\)" "$FAKE_RECORD" || {
      echo "FAIL scripts/setup $purpose: $p is not installed"
      failures=$((failures + 1))
    }
  done
}
# shellcheck disable=SC2086
installs game $game_packages
check "scripts/setup test installs the packages of the tests" 0 "" "$setup" test
# shellcheck disable=SC2086
installs test $game_packages googletest libsox-dev xvfb imagemagick strace clang-format
check "scripts/setup game installs nothing where everything is" 0 "!apt-get" \
  FAKE_INSTALLED="$game_packages" "$setup" game
check "scripts/setup without a purpose is refused" 2 "!apt-get" "$setup"
for bad in 0 abc -3 2x; do
  check "JOBS='$bad' is refused before anything runs" 2 "" JOBS="$bad" scripts/test
  if [[ -s $FAKE_RECORD ]] || ! grep -q "JOBS must be a number of jobs" "$work/out"; then
    echo "FAIL JOBS='$bad': ran or did not say why"
    failures=$((failures + 1))
  fi
done

# The tests of this tree that build another project (with JOBS jobs each) run alone.
if [[ -n $build_dir && -n $real_ctest ]]; then
  "$real_ctest" --test-dir "$build_dir" -N -R '^Outside\.' --show-only=json-v1 >"$work/tests.json"
  if python3 - "$work/tests.json" <<'END'; then
import json, sys
tests = json.load(open(sys.argv[1]))['tests']
alone = [t['name'] for t in tests
         if any(p['name'] == 'RUN_SERIAL' and p['value'] for p in t.get('properties', []))]
print('tests that build:', len(tests), 'of them alone:', len(alone))
sys.exit(0 if tests and len(alone) == len(tests) else 1)
END
    echo "ok   the tests that build run alone"
  else
    echo "FAIL the tests that build do not all run alone"
    failures=$((failures + 1))
  fi
fi

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "every script keeps to JOBS and installs for its own purpose"
