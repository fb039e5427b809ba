#!/usr/bin/env bash
# Finds the first Debian archive among the machine's apt sources and writes an apt
# source for another suite of that same archive, so that a local mirror, a proxy cache
# or a snapshot archive serves the fetch as it serves the machine's own apt.
#
#   debian-source.sh CODENAME SUITE FOLDER [TYPE]
#
# The sources are read as apt reads them: the one-line list, then the parts folder's
# .list and .sources files in name order, both located through apt's configuration
# (so APT_CONFIG and Dir::Etc are honoured). The first enabled entry of CODENAME (or its
# -updates or -backports suite) with the main component is the archive. Its options
# (signed-by, check-valid-until and the like) carry over to a deb-src entry for SUITE,
# written to FOLDER in the entry's own format (a TYPE entry: deb-src by default, or deb
# for the archive's binary packages). Prints the archive's address.
set -euo pipefail

[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: debian-source.sh CODENAME SUITE FOLDER [TYPE]" >&2; exit 2; }
codename=$1 suite=$2 folder=$3 type=${4:-deb-src}
[ "$type" = deb ] || [ "$type" = deb-src ] || { echo "debian-source.sh: TYPE is deb or deb-src, not $type" >&2; exit 2; }

eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
parts=${parts%/}
files=()
[ -f "$list" ] && files+=("$list")
if [ -d "$parts" ]; then
    while IFS= read -r file; do
        files+=("$parts/$file")
    done < <(cd "$parts" && LC_ALL=C ls -1 | grep -E '^[A-Za-z0-9_.-]+\.(list|sources)$' || true)
fi

# Prints the entry for SUITE, or nothing when the file has no entry of the archive.
pick() # FILE
{
    local format=list
    [[ $1 == *.sources ]] && format=deb822
    awk -v format="$format" -v codename="$codename" -v suite="$suite" -v type="$type" '
        function isArchiveSuite(s) { return s ~ ("^" codename "(-updates|-backports)?$") }
        function hasWord(list, word,    n, i, words)
        {
            n = split(list, words, /[ \t]+/)
            for (i = 1; i <= n; ++i)
                if (words[i] == word)
                    return 1
            return 0
        }
        function anyArchiveSuite(list,    n, i, words)
        {
            n = split(list, words, /[ \t]+/)
            for (i = 1; i <= n; ++i)
                if (isArchiveSuite(words[i]))
                    return 1
            return 0
        }

        # One-line format: TYPE [OPTIONS] URI SUITE COMPONENT...
        format == "list" {
            sub(/#.*/, "")
            options = ""
            if (match($0, /\[[^]]*\]/)) {
                options = substr($0, RSTART, RLENGTH)
                $0 = substr($0, 1, RSTART - 1) " " substr($0, RSTART + RLENGTH)
            }
            if (NF < 4 || ($1 != "deb" && $1 != "deb-src") || ! isArchiveSuite($3))
                next
            for (i = 4; i <= NF; ++i)
                if ($i == "main") {
                    print type (options == "" ? "" : " " options) " " $2 " " suite " main"
                    found = 1
                    exit
                }
            next
        }

        # deb822 format: stanzas of fields, continued on lines that start with blanks.
        function endStanza(    uris)
        {
            if (stanza != "" && tolower(field["enabled"]) != "no" &&
                (hasWord(field["types"], "deb") || hasWord(field["types"], "deb-src")) &&
                anyArchiveSuite(field["suites"]) && hasWord(field["components"], "main")) {
                split(field["uris"], uris, /[ \t]+/)
                printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: main\n%s", type, uris[1], suite, kept
                found = 1
                exit
            }
            stanza = ""; kept = ""; name = ""
            split("", field)
        }
        /^#/ { next }
        /^[ \t]*$/ { endStanza(); next }
        /^[ \t]/ {
            field[name] = field[name] " " $0
            if (keep) kept = kept $0 "\n"
            next
        }
        {
            stanza = stanza $0 "\n"
            name = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            field[name] = value
            keep = (name != "types" && name != "uris" && name != "suites" && name != "components" && name != "enabled")
            if (keep) kept = kept $0 "\n"
        }
        END { if (! found && format == "deb822") endStanza() }
    ' "$1"
}

for file in "${files[@]}"; do
    entry=$(pick "$file")
    [ -n "$entry" ] || continue
    mkdir -p "$folder"
    if [[ $entry != Types:* ]]; then
        echo "$entry" > "$folder/korvanell.list"
        read -r _ uri _ <<< "${entry/#$type \[*\]/$type}"
    else
        echo "$entry" > "$folder/korvanell.sources"
        uri=$(sed -n 's/^URIs: //p' <<< "$entry")
    fi
    echo "$uri"
    exit 0
done

echo "no Debian archive for $codename with the main component in apt's sources ($list, $parts)" >&2
exit 1
