#!/usr/bin/env bash
# Runs debian-source.sh on small apt configurations of its own (through APT_CONFIG, so
# the machine's apt is never read) and checks which archive it picks and what it writes.
#   debian-source-test.sh PATH_TO_debian-source.sh
set -euo pipefail

script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# An apt configuration under $etc: sources go in $etc/sources.list and $etc/sources.list.d.
new_config()
{
    root=$work/$1
    etc=$root/etc/apt
    mkdir -p "$etc/apt.conf.d" "$etc/sources.list.d"
    echo "Dir::Etc \"$etc\";" > "$root/apt.conf"
}

# Runs the script on the configuration and compares the written entry with stdin; the
# entry is a deb-src one unless TYPE is given.
expect() # FILE_NAME_WRITTEN ADDRESS_PRINTED [TYPE]
{
    local out=$root/out want=$root/want
    cat > "$want"
    if ! APT_CONFIG=$root/apt.conf "$script" bookworm trixie "$out" ${3:-} > "$root/printed" 2> "$root/errors"; then
        echo "FAIL $name: no archive found: $(cat "$root/errors")"
        failed=$((failed + 1))
    elif [ "$(ls "$out")" != "$1" ] || ! diff -u "$want" "$out/$1" || [ "$(cat "$root/printed")" != "$2" ]; then
        echo "FAIL $name: wrote $(ls "$out") and printed '$(cat "$root/printed")', wanted $1 and '$2'"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

name=deb822-skips-security-and-comments
new_config $name
cat > "$etc/sources.list.d/debian.sources" <<'EOF'
Types: deb
# http://snapshot.example/archive/debian-security/20250520T000000Z
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
expect korvanell.sources http://mirror.example/debian <<'EOF'
Types: deb-src
URIs: http://mirror.example/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF

name=one-line-keeps-options-of-a-snapshot
new_config $name
cat > "$etc/sources.list" <<'EOF'
# deb http://commented.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
deb http://contrib-only.example/debian bookworm contrib  # no main here
deb http://other.example/apt nodistro main
deb [ arch=amd64 check-valid-until=no ] http://snapshot.example/archive/debian/20250520T000000Z/ bookworm main   # pinned
deb http://later.example/debian bookworm main
EOF
expect korvanell.list http://snapshot.example/archive/debian/20250520T000000Z/ <<'EOF'
deb-src [ arch=amd64 check-valid-until=no ] http://snapshot.example/archive/debian/20250520T000000Z/ trixie main
EOF

name=updates-suite-alone-names-the-archive
new_config $name
echo "deb-src http://cache.example:3142/debian bookworm-updates non-free main" > "$etc/sources.list"
expect korvanell.list http://cache.example:3142/debian <<'EOF'
deb-src http://cache.example:3142/debian trixie main
EOF

name=one-line-list-comes-before-the-parts
new_config $name
echo "deb http://first.example/debian bookworm main" > "$etc/sources.list"
printf 'Types: deb\nURIs: http://second.example/debian\nSuites: bookworm\nComponents: main\n' > "$etc/sources.list.d/a.sources"
expect korvanell.list http://first.example/debian <<'EOF'
deb-src http://first.example/debian trixie main
EOF

name=parts-in-name-order-disabled-skipped-embedded-key-kept
new_config $name
echo "deb https://vendor.example/apt cloud-sdk-bookworm main" > "$etc/sources.list"
echo "deb http://ignored.example/debian bookworm main" > "$etc/sources.list.d/0-old.list.disabled"
: > "$etc/sources.list.d/a-empty.list"
cat > "$etc/sources.list.d/b-mirror.sources" <<'EOF'
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

types: deb deb-src
uris: http://local.example/debian http://fallback.example/debian
suites: bookworm
components: main
Check-Valid-Until: no
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7
 -----END PGP PUBLIC KEY BLOCK-----
EOF
echo "deb http://c-later.example/debian bookworm main" > "$etc/sources.list.d/c-later.list"
expect korvanell.sources http://local.example/debian <<'EOF'
Types: deb-src
URIs: http://local.example/debian
Suites: trixie
Components: main
Check-Valid-Until: no
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7
 -----END PGP PUBLIC KEY BLOCK-----
EOF

name=parts-folder-moved-by-apt-configuration
new_config $name
mkdir "$root/elsewhere"
echo "Dir::Etc::SourceParts \"$root/elsewhere\";" > "$etc/apt.conf.d/50parts"
echo "deb http://default-parts.example/debian bookworm main" > "$etc/sources.list.d/debian.list"
echo "deb http://moved-parts.example/debian bookworm main" > "$root/elsewhere/debian.list"
expect korvanell.list http://moved-parts.example/debian <<'EOF'
deb-src http://moved-parts.example/debian trixie main
EOF

# The package lists' entry, for apt to resolve binary packages of the other release.
name=binary-packages-one-line
new_config $name
echo "deb [ check-valid-until=no ] http://snapshot.example/debian bookworm main" > "$etc/sources.list"
expect korvanell.list http://snapshot.example/debian deb <<'EOF'
deb [ check-valid-until=no ] http://snapshot.example/debian trixie main
EOF

name=binary-packages-deb822
new_config $name
printf 'Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\nComponents: main\nSigned-By: /k.gpg\n' \
    > "$etc/sources.list.d/debian.sources"
expect korvanell.sources http://mirror.example/debian deb <<'EOF'
Types: deb
URIs: http://mirror.example/debian
Suites: trixie
Components: main
Signed-By: /k.gpg
EOF

# With no Debian archive configured the script fails with one line and writes nothing.
name=no-debian-archive
new_config $name
echo "deb http://security.example/debian-security bookworm-security main" > "$etc/sources.list"
printf 'Types: deb\nURIs: https://vendor.example/node\nSuites: nodistro\nComponents: main\n' > "$etc/sources.list.d/node.sources"
if APT_CONFIG=$root/apt.conf "$script" bookworm trixie "$root/out" > "$root/printed" 2> "$root/errors"; then
    echo "FAIL $name: picked $(cat "$root/printed")"
    failed=$((failed + 1))
elif [ "$(wc -l < "$root/errors")" != 1 ] || [ -e "$root/out" ] || [ -s "$root/printed" ]; then
    echo "FAIL $name: wanted one line of error and no output, got:"
    cat "$root/errors" "$root/printed"
    failed=$((failed + 1))
else
    passed=$((passed + 1))
fi

echo "debian-source: $passed passed, $failed failed"
[ "$failed" = 0 ]
