#!/bin/sh
# bootstrap-packages.sh BOOTSTRAP FILE...
# Each FILE the build uses must come from a Debian package that BOOTSTRAP installs.
set -eu
bootstrap=$1
shift
if ! command -v dpkg-query >/dev/null; then
  echo "SKIP: no dpkg on this machine"
  exit 0
fi
listed=$(sed -n '/^PACKAGES=(/,/^)/p' "$bootstrap" | tr -s ' \t' '\n' | grep -v -e '^PACKAGES=(' -e '^)' -e '^$')
fail=0
for f in "$@"; do
  real=$(readlink -f "$f")
  owner=$(dpkg-query -S "$real" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    owner=$(dpkg-query -S "$f" 2>/dev/null | head -n 1 | cut -d: -f1) || owner=
  if [ -z "$owner" ]; then
    echo "FAIL: $f belongs to no Debian package"
    fail=1
    continue
  fi
  found=0
  for pkg in $owner; do
    pkg=${pkg%,}
    for p in $listed; do
      if [ "$p" = "$pkg" ]; then found=1; fi
    done
  done
  if [ $found = 1 ]; then
    echo "ok: $f ($owner)"
  else
    echo "FAIL: $f comes from $owner, which scripts/bootstrap does not install"
    fail=1
  fi
done
exit $fail
