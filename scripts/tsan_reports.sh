#!/usr/bin/env bash
# Judges ThreadSanitizer report files: fails when a warning (a race, a thread left running)
# names a source file of the project. A helper that crashes on purpose leaves a note of its
# deadly signal, which is no warning.
# Usage: tsan_reports.sh SOURCE_TREE REPORT_DIR
set -euo pipefail
tree=$1 dir=$2
ours=0 other=0
shopt -s nullglob
for f in "$dir"/report*; do
  if grep -q "WARNING: ThreadSanitizer" "$f" && grep -qE "$tree/(src|tools|tests)/|\.\./(src|tools|tests)/" "$f"; then
    ours=$((ours + 1))
    echo "ThreadSanitizer report from the project's code: $f"
    cat "$f"
  else
    other=$((other + 1))
  fi
done
echo "ThreadSanitizer: $ours report file(s) from the project's code, $other with no warning from it"
[ "$ours" = 0 ]
