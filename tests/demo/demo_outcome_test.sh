#!/usr/bin/env bash
# scripts/demo-outcome: a dry run of the sample file (its deliberately refused card ABC17 and
# nothing else) is what the sample should give; every other outcome, made by changing one thing
# in that run's report or rejects file, is not. Needs the project's PostgreSQL with v7 (a dry
# run changes nothing there) and jq.
# Usage: demo_outcome_test.sh CLI SOURCE_DIR
set -euo pipefail

cli="$1"
source_dir="$2"
work="$(mktemp -d /tmp/kaven-demo-outcome-XXXXXX)"
trap 'rm -rf "$work"' EXIT
touch "$work/odbc.ini"

status=0
ODBCINI="$work/odbc.ini" KAVEN_ACCESS_PASSWORD="" "$cli" run --dry-run --language en \
  --access "$source_dir/demo/ornix4_sample.mdb" --report "$work/report.json" \
  --rejects "$work/rejects.tsv" </dev/null >"$work/out.txt" 2>&1 || status=$?
if [ "$status" -ne 1 ]; then
  echo "the sample's run should exit with 1 (its refused card), not $status:"
  cat "$work/out.txt"
  exit 1
fi

failures=0
check() {
  local name="$1" expected="$2" report="$3" rejects="$4" got=0
  bash "$source_dir/scripts/demo-outcome" "$report" "$rejects" || got=$?
  if [ "$got" -ne "$expected" ]; then
    echo "FAIL: $name: exit code $got, expected $expected"
    failures=$((failures + 1))
  fi
}

# One change to the report per case.
variant() {
  jq "$1" "$work/report.json" >"$work/$2.json"
  echo "$work/$2.json"
}

check "the sample's own run" 0 "$work/report.json" "$work/rejects.tsv"
check "another record failed too" 1 "$(variant '.failedRecords = 2' two)" "$work/rejects.tsv"
check "a converter stopped early" 1 \
  "$(variant '(.tables[] | select(.tableKey == "Timer")).abortError = "x"' abort)" "$work/rejects.tsv"
check "the card failed as a part of a record" 1 \
  "$(variant '(.tables[] | select(.tableKey == "CardData")).failedParts = 1' part)" "$work/rejects.tsv"
check "another table failed instead" 1 \
  "$(variant '(.tables[] | select(.tableKey == "Timer")).failed = 1' timer)" "$work/rejects.tsv"
check "the closing pass failed" 1 "$(variant '.finishUsers.errors = ["x"]' finish)" "$work/rejects.tsv"
check "the run was cancelled" 1 "$(variant '.cancelled = true' cancelled)" "$work/rejects.tsv"
check "the connection failed" 1 "$(variant '.connectionFailed = true' connection)" "$work/rejects.tsv"
check "no report" 1 "$work/missing.json" "$work/rejects.tsv"

cp "$work/rejects.tsv" "$work/two-rejects.tsv"
printf 'Timer\t\tstopped early: x\n' >>"$work/two-rejects.tsv"
check "a second rejected record" 1 "$work/report.json" "$work/two-rejects.tsv"
sed 's/ABC17/ABC18/' "$work/rejects.tsv" >"$work/other-card.tsv"
check "another card refused" 1 "$work/report.json" "$work/other-card.tsv"
check "no rejects file" 1 "$work/report.json" "$work/missing.tsv"

[ "$failures" -eq 0 ]
