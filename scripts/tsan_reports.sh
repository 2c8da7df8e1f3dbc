#!/usr/bin/env bash
# Judges ThreadSanitizer report files: fails when one names a source file of the project.
# Usage: tsan_reports.sh SOURCE_TREE REPORT_DIR
set -euo pipefail
tree=$1 dir=$2
ours=0 other=0
shopt -s nullglob
for f in "$dir"/report*; do
  if grep -qE "$tree/(src|tools|tests)/|\.\./(src|tools|tests)/" "$f"; then
    ours=$((ours + 1))
    echo "ThreadSanitizer report from the project's code: $f"
    cat "$f"
  else
    other=$((other + 1))
  fi
done
echo "ThreadSanitizer: $ours report file(s) from the project's code, $other from libraries only"
[ "$ours" = 0 ]
