#!/usr/bin/env bash
# Lists file-local functions (anonymous namespace or static) that a unity build
# (-DNORVA_UNITY=ON) would put side by side: a name defined in more than one
# object of the same target, or also defined as a public function of the
# target. Two such helpers with different parameters still compile in one unit,
# and a call may then pick the other file's. Run it on a build made WITHOUT
# NORVA_UNITY (one object per source):  tools/unity_clashes.sh build/asan
# gtest's PrintTo overloads are expected and not listed.
set -euo pipefail
build=${1:?usage: $0 <non-unity build dir>}

find "$build" -type d -path '*CMakeFiles*' -name '*.dir' | sort | while read -r dir; do
  for o in $(find "$dir" -name '*.o' ! -name 'mocs_compilation*' ! -path '*/Unity/*'); do
    src=$(basename "$o" .o)
    nm -C --defined-only "$o" 2>/dev/null | perl -ne '
      next unless /^\S+ ([tTdDbBrR]) (.*)$/;
      my ($t, $s) = ($1, $2);
      if ($s =~ /^(?:[\w:]+ )?(?:\w+::)*\(anonymous namespace\)::(\w+)[(<]/) { print "L\t$1\n" }
      elsif ($t =~ /[tdbr]/ && $s =~ /^(?:\w+::)*(\w+)\(/ && $s !~ /^(?:std|testing|Q|q|__)/ && $s !~ /::/) { print "L\t$1\n" }
      elsif ($t eq "T" && $s =~ /^norva::(?:test::)?(\w+)\(/) { print "G\t$1\n" }' |
      sort -u | sed "s|^|$src\t|"
  done | awk -F'\t' -v target="$(basename "$dir" .dir)" '
    $3 == "PrintTo" || $3 ~ /^_/ { next }
    $2 == "L" { local[$3] = local[$3] " " $1; n[$3]++ }
    $2 == "G" { pub[$3] = pub[$3] " " $1 }
    END {
      for (k in local)
        if (n[k] > 1 || (k in pub))
          printf "%s: %s: file-local in%s%s\n", target, k, local[k], (k in pub) ? "; public in" pub[k] : ""
    }'
done
