#!/bin/bash
# standins_unique.sh STANDINS_LIB CLIENT_LIB: fails when a least form still defines a function the
# client library defines too. The linker keeps the client's copy only while nothing else pulls the
# least form's object in, so a leftover is a second definition waiting to be picked.
set -euo pipefail
defined() { nm -C --defined-only "$1" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; print }' | sed 's/^ *//' | sort -u; }
both=$(comm -12 <(defined "$1") <(defined "$2"))
if [ -n "$both" ]; then
  echo "defined by the least forms and by the client library:"
  echo "$both"
  exit 1
fi
echo "no least form defines what the client library does"
