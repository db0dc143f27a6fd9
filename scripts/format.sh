#!/usr/bin/env bash
# Lays out the C++ lines you changed with the repository's .clang-format; every
# other line, and every file you did not touch, stays as it is.
#   scripts/format.sh                 lines changed since the branch left main, committed or not
#   scripts/format.sh origin/main     ... since it left another branch or commit
#   scripts/format.sh --check [BASE]  only print what would change; exit 1 when anything would
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if ! command -v git-clang-format >/dev/null; then
  echo "git-clang-format not found: install the clang-format package (scripts/setup.sh does)" >&2
  exit 2
fi
base=$(git merge-base HEAD "${1:-main}")
args=(--binary clang-format --extensions h,hpp,cpp,cu,cuh,inl "$base" -- platform core io export graph online
      cli Editor Application bench tests)
if [ "$check" = 1 ]; then
  out=$(git clang-format --diff "${args[@]}")
  case "$out" in
    "" | "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
  esac
  printf '%s\n' "$out"
  exit 1
fi
git clang-format --force "${args[@]}"
