#!/usr/bin/env bash
# Fails when a text that the program hands to the translation lookup
# (_("..."), wxTRANSLATE("..."), wxPLURAL, wxGetTranslation("...")) has no
# translated entry in the merged catalog, or when two catalog fragments
# translate the same text differently.
#
#   check-translations.sh SOURCE_ROOT MERGED_PO FRAGMENT_FOLDER
#
# Program code only: build folders, tests and the test harness are skipped,
# since tests may look up texts on purpose that the catalog lacks.
set -euo pipefail

source_root=$1
merged_po=$2
fragments=$3
XGETTEXT=${XGETTEXT:-xgettext}
MSGCMP=${MSGCMP:-msgcmp}
MSGCAT=${MSGCAT:-msgcat}
MSGATTRIB=${MSGATTRIB:-msgattrib}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -f $merged_po ]]; then
  echo "The merged catalog $merged_po is missing: build the tovrik_catalog target first." >&2
  exit 1
fi

(cd "$source_root" &&
  find . \( -path './build*' -o -path './.git' -o -path './testing' -o -name tests \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print |
  sort) > "$work/sources"

(cd "$source_root" &&
  "$XGETTEXT" --language=C++ --from-code=UTF-8 --force-po --no-wrap \
    --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation:1 \
    --keyword=wxPLURAL:1,2 --keyword=wxGETTEXT_IN_CONTEXT:1c,2 \
    --keyword=wxTRANSLATE_IN_CONTEXT:1c,2 \
    --files-from="$work/sources" -o "$work/program.pot")

status=0
echo "Texts looked up in $(wc -l < "$work/sources") source files, checked against $merged_po"
if ! "$MSGCMP" "$merged_po" "$work/program.pot" 2> "$work/msgcmp.log"; then
  echo "Texts without a translation in the catalog (add them to a fragment in $fragments):" >&2
  # msgcmp names the template lines; show the texts and where they are used.
  grep -o 'program.pot:[0-9]*: this message is used but not defined' "$work/msgcmp.log" |
    cut -d: -f2 | while read -r line; do
      awk -v n="$line" '/^#: / { where = $0 } /^msgid / { text = $0 }
                        NR == n { print "  " text "    " where }' "$work/program.pot" >&2
    done
  status=1
fi

# Conflicting translations of one text show up as fuzzy entries when the
# fragments are merged without --use-first (the shared header excluded).
shopt -s nullglob
fragment_files=("$fragments"/*.po)
if (( ${#fragment_files[@]} > 1 )); then
  "$MSGCAT" --no-wrap --more-than=1 "${fragment_files[@]}" |
    "$MSGATTRIB" --no-wrap --only-fuzzy --no-obsolete > "$work/conflicts"
  if grep -q '^msgid "[^"]' "$work/conflicts"; then
    echo "Texts translated differently in two fragments:" >&2
    grep '^msgid "[^"]' "$work/conflicts" >&2
    status=1
  fi
fi
exit $status
