#!/usr/bin/env bash
# Runs the README's test command (scripts/dev.sh test) and prints where its time goes: each
# phase (package check; configure, build and test of every preset), the ten slowest compilation
# units and the ten slowest tests. Ends with the test command's own exit status.
#   scripts/suite-times.sh           run the suite here, then report
#   scripts/suite-times.sh --report  report on the last run's logs without running anything
set -uo pipefail
cd "$(dirname "$0")/.."

log=build-times.log
if [[ ${1:-} != --report ]]; then
  scripts/dev.sh test 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  # A failing phase ends the run before its own end is marked.
  echo "== vesmiro phase end $(date +%s.%N)" >> "$log"
else
  status=0
fi

python3 - "$log" <<'PY'
import glob, os, re, sys
import xml.etree.ElementTree as ET

phases = []
if not os.path.exists(sys.argv[1]):
    sys.exit(f"no {sys.argv[1]} here: run scripts/suite-times.sh without --report first")
with open(sys.argv[1], errors="replace") as log:
    for line in log:
        match = re.match(r"== vesmiro phase (\S+) ([0-9.]+)", line)
        if match:
            phases.append((match.group(1), float(match.group(2))))

print("\nPhase                    seconds")
for (name, start), (_, end) in zip(phases, phases[1:]):
    print(f"{name:<24} {end - start:8.1f}")
if len(phases) > 1:
    print(f"{'total':<24} {phases[-1][1] - phases[0][1]:8.1f}")

# .ninja_log (format v5): start and end in milliseconds, then the output. A rebuilt output
# appears again; its last line counts.
units = {}
for folder in sorted(glob.glob("build*")):
    path = os.path.join(folder, ".ninja_log")
    if not os.path.exists(path):
        continue
    cpu = 0.0
    with open(path) as ninja:
        entries = {}
        for line in ninja:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 4:
                entries[fields[3]] = (int(fields[1]) - int(fields[0])) / 1000.0
    for output, seconds in entries.items():
        cpu += seconds
        if output.endswith(".o"):
            units[f"{folder}: {output}"] = seconds
    print(f"{folder}: {len(entries)} steps, {cpu:.0f} s summed over all steps")

print("\nSlowest compilation units          seconds")
for name, seconds in sorted(units.items(), key=lambda item: -item[1])[:10]:
    print(f"{seconds:8.1f}  {name}")

tests = []
for path in sorted(glob.glob("build*/junit.xml")):
    folder = os.path.dirname(path)
    for case in ET.parse(path).getroot().iter("testcase"):
        tests.append((float(case.get("time", 0)), f"{folder}: {case.get('name')}"))
print("\nSlowest tests                      seconds")
for seconds, name in sorted(tests, reverse=True)[:10]:
    print(f"{seconds:8.1f}  {name}")
PY
report=$?
# The test command's own failure comes first; otherwise the report's.
if ((status != 0)); then exit "$status"; fi
exit "$report"
