#!/usr/bin/env bash
# Lays out C++ with the repository's .clang-format.
#   scripts/format.sh                 the lines changed since the branch left main, committed or not;
#                                     every other line, and every file you did not touch, stays as it is
#   scripts/format.sh origin/main     ... since it left another branch or commit
#   scripts/format.sh --check         changes nothing: names every C++ file of the tree (tracked, or
#                                     new and not ignored) in which any line would change; exit 1 then
#   scripts/format.sh --check-changed [BASE]
#                                     changes nothing: prints what the first form would change; exit 1
#                                     when anything would
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
folders=(platform core io export graph online cli Editor Application bench tests)
mode=apply
case "${1:-}" in
  --check) mode=tree; shift ;;
  --check-changed) mode=changed; shift ;;
esac

if [ "$mode" = tree ]; then
  if ! command -v clang-format >/dev/null; then
    echo "clang-format not found: install the clang-format package (scripts/setup.sh does)" >&2
    exit 2
  fi
  files=()
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- "${folders[@]}" |
    grep -zE '\.(h|hpp|cpp|cu|cuh|inl)$' || true)
  if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ files found under ${folders[*]}" >&2
    exit 2
  fi
  # One warning per place that would change: "file:line:col: error: code should be clang-formatted".
  set +e
  report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1)
  status=$?
  set -e
  bad=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' |
    sort | uniq -c | awk '{ n = $1; $1 = ""; sub(/^ /, ""); printf "%s: %d place(s) would change\n", $0, n }')
  if [ -n "$bad" ]; then
    printf '%s\n' "$bad"
    echo "$(printf '%s\n' "$bad" | wc -l) of ${#files[@]} C++ files are not laid out by .clang-format;" \
      "clang-format -i FILE lays one out" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$report" >&2
    exit 2
  fi
  exit 0
fi

if ! command -v git-clang-format >/dev/null; then
  echo "git-clang-format not found: install the clang-format package (scripts/setup.sh does)" >&2
  exit 2
fi
base=$(git merge-base HEAD "${1:-main}")
args=(--binary clang-format --extensions h,hpp,cpp,cu,cuh,inl "$base" -- "${folders[@]}")
if [ "$mode" = changed ]; then
  out=$(git clang-format --diff "${args[@]}")
  case "$out" in
    "" | "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
  esac
  printf '%s\n' "$out"
  exit 1
fi
git clang-format --force "${args[@]}"
