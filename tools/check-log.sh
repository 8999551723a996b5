#!/usr/bin/env bash
# Fails unless R CMD check found no ERROR, no WARNING and no NOTE other than
# the one the design requires: routines are looked up by name, not registered.
set -euo pipefail
log=$1
status=0
if grep -E '\.\.\. (ERROR|WARNING)$' "$log"; then
  status=1
fi
while IFS= read -r line; do
  case "$line" in
    *"checking compiled code ... NOTE"*) ;;
    *) echo "unexpected: $line"; status=1 ;;
  esac
done < <(grep -E '\.\.\. NOTE$' "$log" || true)
if grep -q 'checking compiled code ... NOTE' "$log" &&
   ! grep -qE 'Found no calls to: .R_registerRoutines., .R_useDynamicSymbols.' "$log"; then
  echo "the compiled-code NOTE is not the expected one"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "R CMD check: unexpected problems (see $log)" >&2
else
  echo "R CMD check: no errors, no warnings, only the expected note"
fi
exit $status
