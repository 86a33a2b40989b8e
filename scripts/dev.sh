#!/usr/bin/env bash
# Sets up a Debian 12 machine for Vesmiro, builds it, and either starts it or runs every test.
#   scripts/dev.sh run    install missing packages, build, start the program
#   scripts/dev.sh test   install missing packages, build, run unit, integration and end-to-end
#                         tests, the same under AddressSanitizer/UBSan, and the fuzz corpora
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
if [[ $mode != run && $mode != test ]]; then
  echo "usage: $0 run|test" >&2
  exit 2
fi

# What the program needs to build and run.
packages=(
  g++ cmake ninja-build pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev libasio-dev nlohmann-json3-dev libssl-dev libpulse-dev libdeflate-dev
  libsndfile1-dev libicu-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev libleveldb-dev libsnappy-dev
  xvfb xauth dbus fonts-dejavu-core nodejs
)
# What the tests need on top: the fuzzers build with clang 16 and libc++ (libFuzzer, std::expected);
# the audio tests start a private PulseAudio daemon and drive it with pactl; the backup tests
# check their files with gzip, Python's gzip module and openssl, the page's tests a correction
# file with Python's YAML reader.
if [[ $mode == test ]]; then
  packages+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev pulseaudio pulseaudio-utils)
  # The audio tests run on PipeWire as well, with its session manager and pulse server.
  packages+=(pipewire pipewire-bin wireplumber pipewire-pulse libspa-0.2-modules)
  packages+=(gzip python3 python3-yaml openssl)
  # The page's end-to-end tests take screenshots of the virtual screen and read QR codes in them;
  # a measurement through a known parametric band needs the LADSPA plugins.
  packages+=(imagemagick zbar-tools swh-plugins)
fi

# Each phase announces itself with the time, so scripts/suite-times.sh can say where the time of
# a run goes.
phase() {
  if [[ $mode == test ]]; then echo "== vesmiro phase $1 $(date +%s.%N)"; fi
}

phase packages
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

if [[ $mode == run ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target vesmiro -j "$jobs"
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display found: Vesmiro runs under Xvfb, a virtual display you cannot see."
    echo "The page is still served; its address is in ~/.config/vesmiro/defaults.json (ServerPort)."
    exec xvfb-run -a build/vesmiro "${@:2}"
  fi
  exec build/vesmiro "${@:2}"
fi

# Every fuzz target replays its kept corpus.
phase fuzz-configure
cmake --preset fuzz
phase fuzz-build
cmake --build --preset fuzz -j "$jobs"
phase fuzz-test
ctest --preset fuzz --output-junit junit.xml

# Unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer (no display
# stack).
phase asan-configure
cmake --preset asan
phase asan-build
cmake --build --preset asan -j "$jobs"
phase asan-test
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan --output-junit junit.xml

# The normal build last, so the run ends with the whole suite's summary: unit, integration and
# end-to-end tests.
phase default-configure
cmake --preset default
phase default-build
cmake --build --preset default -j "$jobs"
phase default-test
ctest --preset default --output-junit junit.xml
phase done
