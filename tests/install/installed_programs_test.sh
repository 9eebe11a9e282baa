#!/usr/bin/env bash
# Installs the build tree into a temporary prefix (cmake --install) and checks that the installed
# programs stand where an installed system expects them and find each other: the installed
# kaven-migrate-cli reads an Access file through the installed kaven-mdb-reader in the private
# folder lib/kaven-migrate, and fails cleanly once that reader is gone.
# Usage: installed_programs_test.sh BUILD_DIR FIXTURES_DIR WINDOW_BUILT(0|1); KAVEN_FIXTURES_DIR, when
# set, names the fixture folder instead.
# Exit code 77 (skipped) when the fixture folder is missing.
set -euo pipefail

build="$1"
fixtures="${KAVEN_FIXTURES_DIR:-$2}"
window_built="$3"

if [ ! -f "$fixtures/ornix4_sample.mdb" ]; then
  echo "skipped: $fixtures/ornix4_sample.mdb not found (set KAVEN_FIXTURES_DIR)"
  exit 77
fi

prefix="$(mktemp -d /tmp/kaven-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >/dev/null; then
  echo "FAIL: cmake --install did not finish; every program has to be built first (cmake --build $build)" >&2
  exit 1
fi

# Where each file lands, and that the reader stays off the PATH.
expected_files=(bin/kaven-migrate-cli lib/kaven-migrate/kaven-mdb-reader)
if [ "$window_built" = 1 ]; then
  expected_files+=(bin/kaven-migrate share/applications/kaven-migrate.desktop
    share/icons/hicolor/scalable/apps/kaven-migrate.svg)
fi
for file in "${expected_files[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for program in bin/kaven-migrate-cli lib/kaven-migrate/kaven-mdb-reader; do
  [ -x "$prefix/$program" ] || fail "$program is not executable"
done
[ ! -e "$prefix/bin/kaven-mdb-reader" ] || fail "the reader is installed on the PATH, in bin/"
if [ "$window_built" = 1 ]; then
  grep -qx 'Exec=kaven-migrate' "$prefix/share/applications/kaven-migrate.desktop" ||
    fail "the desktop entry does not start kaven-migrate"
  grep -qx 'Icon=kaven-migrate' "$prefix/share/applications/kaven-migrate.desktop" ||
    fail "the desktop entry does not name the installed icon"
fi

# The installed command line reads the sample file; only the installed reader can serve it, as
# nothing names another one (KAVEN_MDB_READER unset) and the build tree is elsewhere.
query=(query --access "$fixtures/ornix4_sample.mdb"
  --sql "SELECT DepartmentNo, DepartmentName FROM DepartmentData WHERE DepartmentNo IN ('0001','0003','A01') ORDER BY DepartmentNo")
expected='DepartmentNo,DepartmentName
0001,總經理室
0003,資訊部
A01,Sales Taiwan'
status=0
output="$(cd / && env -u KAVEN_MDB_READER KAVEN_ACCESS_PASSWORD= "$prefix/bin/kaven-migrate-cli" "${query[@]}" 2>&1)" ||
  status=$?
[ "$status" -eq 0 ] || fail "the installed kaven-migrate-cli exited with $status: $output"
[ "$output" = "$expected" ] || fail "the installed kaven-migrate-cli printed:
$output
instead of:
$expected"

# Without its reader the installed command line says so and gives the exit code of a failed
# connection, rather than finding some other reader.
rm "$prefix/lib/kaven-migrate/kaven-mdb-reader"
status=0
output="$(cd / && env -u KAVEN_MDB_READER KAVEN_ACCESS_PASSWORD= "$prefix/bin/kaven-migrate-cli" "${query[@]}" 2>&1)" ||
  status=$?
[ "$status" -eq 2 ] || fail "without the reader the installed kaven-migrate-cli exited with $status: $output"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "installed programs: ok"
