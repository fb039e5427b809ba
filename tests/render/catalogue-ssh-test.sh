#!/usr/bin/env bash
# Renders a small catalogue over ssh the way docs/render.md's recipe spreads one over a
# studio's machines: GNU parallel sends each row's input (--transferfile) and the
# manifest (--basefile), runs the row on one of two logins, brings the output back
# (--return) and removes what it put there (--cleanup). The logins are two machines to
# parallel and live on one ssh server started here, as the user the test runs as, on a
# loopback port, with a host key and client keys made for this run; each login's forced
# command gives it a home of its own, with korvanell-render on its PATH, so that nothing
# a remote job does lands in the catalogue's folder or the user's home.
#
# One clean run must return every file, bit for bit what one local process writes with
# the same --seed, and leave both machines' folders empty; a second run, interrupted as
# Ctrl-C would once a row is in, must leave nothing half-written on either side, and run
# again with the same joblog must render only the rows the first did not finish.
#   catalogue-ssh-test.sh PATH_TO_korvanell-render
# Exits 77 (ctest's skip) when sshd, ssh, GNU parallel, rsync or parallel's CSV module is
# missing: scripts/bootstrap.sh --test installs them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/catalogue-common.sh"

render=$(realpath "$1")
skip() { echo "catalogue-ssh-test: skipped: $*"; exit 77; }

sshd=$(PATH=$PATH:/usr/sbin:/sbin command -v sshd) || skip "no sshd (openssh-server)"
for tool in ssh ssh-keygen parallel rsync perl; do
    command -v "$tool" > /dev/null || skip "no $tool"
done
perl -MText::CSV -e 1 2> /dev/null || skip "no Text::CSV for parallel --csv (libtext-csv-perl)"
require sox

# Private to this user (mktemp makes it 700): the client keys live here. Its real path,
# which is what the remote jobs see as their folder.
work=$(cd "$(mktemp -d)" && pwd -P)
case $work in
*[[:space:]\"\'\\,]*) rm -rf "$work"; fail "the temporary folder '$work' has a character the ssh configuration cannot quote; set TMPDIR" ;;
esac
sshd_pid="" runner=""
cleanup() {
    local status=$?
    set +e
    # A run the test failed in the middle of (parallel ends at once on INT, but finishes
    # its jobs on TERM), then the server's sessions with the listener: parallel's wrapper
    # on the machine ends a job whose session goes.
    if [ -n "$runner" ]; then
        kill -INT -- "-$runner" 2> /dev/null
        for _ in $(seq 1 100); do
            pgrep -g "$runner" > /dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$runner" 2> /dev/null
    fi
    if [ -n "$sshd_pid" ]; then
        kill $(pgrep -P "$sshd_pid") "$sshd_pid" 2> /dev/null || true
        wait "$sshd_pid" 2> /dev/null || true
    fi
    for _ in $(seq 1 100); do
        [ -z "$(machine_processes)" ] && break
        sleep 0.1
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
# A timeout's signal ends the test through its cleanup too.
trap 'exit 1' INT TERM HUP
# The processes working in a machine's folder: the remote side of the jobs.
machine_processes() {
    local p cwd
    for p in /proc/[0-9]*; do
        cwd=$(readlink "$p/cwd" 2> /dev/null) || continue
        case $cwd in "$work"/render1* | "$work"/render2*) echo "${p#/proc/}" ;; esac
    done
}

cd "$work"
keys=$work/ssh
mkdir -m 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -C korvanell-test-host -f "$keys/host"
# The machines' environment: korvanell-render from this build on the PATH, and the
# sanitizer settings the test was given, which sshd does not pass on.
mkdir bin
ln -s "$render" bin/korvanell-render
{
    for name in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!name:-}" ] && printf 'export %s=%q\n' "$name" "${!name}"
    done
    true
} > machine-environment
# Each login's key forces this command, which stands the job in its machine's home.
cat > login <<EOF
#!/bin/bash
home=$work/\$1
export HOME=\$home TMPDIR=\$home/tmp PATH=$work/bin:/usr/bin:/bin
. $work/machine-environment
cd "\$home" || exit 1
exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
EOF
chmod 755 login
mkdir login-home
for machine in render1 render2; do
    mkdir -p "$machine/tmp"
    ssh-keygen -q -t ed25519 -N '' -C "$machine" -f "$keys/$machine"
    echo "restrict,command=\"$work/login $machine\" $(cat "$keys/$machine.pub")" >> "$keys/authorized_keys"
done
echo "korvanell-test-host $(cat "$keys/host.pub")" > "$keys/known_hosts"

# Run as root (in CI), sshd drops its unauthenticated side into this empty folder, which
# the openssh-server package only makes when its service starts. It stays: another sshd,
# this test's in another build folder say, may be using it.
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd
fi

# A port nothing listens on, found by trying: sshd ends at once when it cannot bind.
port=""
for _ in $(seq 1 20); do
    try=$((20000 + RANDOM % 40000))
    cat > "$keys/sshd_config" <<EOF
ListenAddress 127.0.0.1:$try
HostKey $keys/host
PidFile none
AuthorizedKeysFile $keys/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
DisableForwarding yes
PermitTTY no
PermitUserRC no
PrintMotd no
# The user's shell starts in this empty folder's name, not reading the startup files of
# the user's own home.
SetEnv HOME=$work/login-home
MaxStartups 100
MaxSessions 100
EOF
    "$sshd" -t -f "$keys/sshd_config" || fail "sshd refuses its configuration"
    "$sshd" -D -e -f "$keys/sshd_config" > sshd.log 2>&1 &
    sshd_pid=$!
    listening() { grep -q "Server listening on .* port $try" sshd.log || ! kill -0 "$sshd_pid" 2> /dev/null; }
    wait_for 60 "sshd to listen" listening
    if kill -0 "$sshd_pid" 2> /dev/null; then
        port=$try
        break
    fi
    wait "$sshd_pid" || true
    sshd_pid=""
    grep -q "Address already in use" sshd.log || fail "sshd did not start: $(cat sshd.log)"
done
[ -n "$port" ] || fail "found no free loopback port in 20 tries"
# Run as root above all, the server must listen on that port of the loopback address
# and nowhere else: its sockets, looked up in the kernel's tables.
tables=()
for table in /proc/net/tcp /proc/net/tcp6; do [ -e "$table" ] && tables+=("$table"); done
sockets=$(for fd in /proc/"$sshd_pid"/fd/*; do readlink "$fd"; done 2> /dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
listening_on=$(awk -v sockets="$sockets" 'BEGIN { n = split(sockets, s, "\n"); for (i = 1; i <= n; i++) mine[s[i]] = 1 }
                    FNR > 1 && $4 == "0A" && ($10 in mine) { print $2 }' "${tables[@]}")
[ "$listening_on" = "$(printf '0100007F:%04X' "$port")" ] || fail "sshd listens on '$listening_on' (hex address:port), not 127.0.0.1:$port alone"

# The client reads this alone (-F): not ~/.ssh, not /etc/ssh, no agent.
cat > "$keys/config" <<EOF
Host render1
    IdentityFile $keys/render1
Host render2
    IdentityFile $keys/render2
Host *
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    HostKeyAlias korvanell-test-host
    UserKnownHostsFile $keys/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    UpdateHostKeys no
    IdentitiesOnly yes
    IdentityAgent none
    BatchMode yes
    ConnectTimeout 60
    ControlPath none
    LogLevel ERROR
EOF
for machine in render1 render2; do
    [ "$(ssh -F "$keys/config" "$machine" pwd)" = "$work/$machine" ] \
        || fail "the $machine login does not land in its own folder: $(tail -n 20 sshd.log)"
done

# The catalogue: short files of noise and chords, each row its own settings, outputs
# with spaces and commas in their names.
mkdir catalogue catalogue/in reference
tracks=4
outputs=("")
make_tracks catalogue/in $tracks 3
{
    echo 'input,output,drive,loudness,bits'
    for i in $(seq 1 $tracks); do
        case $((i % 3)) in
        0) outputs+=("track $i, mastered.flac") && echo "in/track $i.wav,\"track $i, mastered.flac\",$((i * 10)),-16," ;;
        1) outputs+=("track$i.wav") && echo "in/track $i.wav,track$i.wav,,,16" ;;
        2) outputs+=("track $i.wav") && echo "in/track $i.wav,track $i.wav,40,-14,32f" ;;
        esac
    done
} > catalogue/tracks.csv
options=(--true-peak-max -1 --seed 7 --loudness -20)
render_reference "$render" catalogue/tracks.csv reference $tracks "${options[@]}"

# docs/render.md's recipe, but for --ssh, which points ssh at this test's configuration (a
# studio's own names its machines), and one row at a time on each machine.
recipe() {
    RSYNC_OLD_ARGS=1 HOME=$work/coordinator PARALLEL_HOME=$work/coordinator/.parallel \
    parallel --ssh "ssh -F $keys/config" \
        --sshlogin 1/render1,1/render2 --csv --header : --workdir catalogue \
        --basefile tracks.csv --transferfile {input} --return out/./{output} --cleanup \
        --joblog jobs.log --resume-failed \
        korvanell-render --manifest tracks.csv --row {#} -o . "${options[@]}" \
        --skip-existing --report-lines - :::: tracks.csv
}
mkdir coordinator
# The rows a joblog has as done: exit status 0 and no signal.
done_rows() { awk -F '\t' 'NR > 1 && $7 == 0 && $8 == 0 { print $1 }' catalogue/jobs.log | sort -n; }
rows_of() { grep -o '"row":[0-9]*' "$1" | cut -d: -f2 | sort -n; }
# The rows' outputs, returned, the same as the local render's.
rows_as_reference() { # ROW...
    local row names=()
    for row in "$@"; do names+=("${outputs[$row]}"); done
    same_as_reference reference catalogue/out "${names[@]}"
}
# Files on the machines: with --cleanup, none once a run is over.
machine_files() { find render1 render2 -type f; }
# One run from start to end.
(cd catalogue && recipe > levels.jsonl 2> ../clean.err) || fail "the run failed: $(cat clean.err)"
no_complaints clean.err
[ "$(ls -A catalogue/out | wc -l)" = "$tracks" ] || fail "out holds $(ls -A catalogue/out | wc -l) files, not $tracks: $(cat clean.err)"
rows_as_reference $(seq 1 $tracks)
[ "$(done_rows | tr '\n' ' ')" = "$(seq 1 $tracks | tr '\n' ' ')" ] || fail "the joblog does not have every row done: $(cat catalogue/jobs.log)"
[ "$(rows_of catalogue/levels.jsonl | tr '\n' ' ')" = "$(seq 1 $tracks | tr '\n' ' ')" ] || fail "expected one line for each row: $(cat catalogue/levels.jsonl)"
[ "$(grep -c '"status":"written"' catalogue/levels.jsonl)" = "$tracks" ] || fail "expected every row written: $(cat catalogue/levels.jsonl)"
# Each row was rendered where the joblog says, in that machine's copy of the catalogue.
while IFS=$'\t' read -r seq host _; do
    grep "\"row\":$seq," catalogue/levels.jsonl | grep -qF "\"input\":\"$work/$host/catalogue/in/" \
        || fail "row $seq's line does not name $host's copy of its input: $(grep "\"row\":$seq," catalogue/levels.jsonl)"
done < <(tail -n +2 catalogue/jobs.log)
for machine in render1 render2; do
    cut -f 2 catalogue/jobs.log | grep -qx "$machine" || fail "$machine rendered no row: $(cat catalogue/jobs.log)"
done
[ -z "$(machine_files)" ] || fail "--cleanup left files on the machines: $(machine_files)"
clean_rows=$(wc -l < catalogue/levels.jsonl)

# The same again, interrupted as Ctrl-C would (SIGINT to parallel and its ssh clients)
# once the joblog has a row done.
rm -rf catalogue/out catalogue/jobs.log catalogue/levels.jsonl
# Job control puts the run in a process group of its own, as a terminal's foreground job.
set -m
(cd catalogue && recipe >> levels.jsonl 2> ../first.err) &
runner=$!
set +m
row_done() { [ -n "$(done_rows 2> /dev/null)" ]; }
wait_for 60 "a row of the run to be done" row_done
kill -INT -- "-$runner" 2> /dev/null || true
status=0
wait "$runner" || status=$?
[ "$status" != 0 ] || fail "the interrupted run ended with status 0"
coordinator_gone() { ! pgrep -g "$runner" > /dev/null; }
wait_for 60 "the interrupted run's processes to end" coordinator_gone
# The remote jobs end once their sessions do: parallel's remote wrapper sends the job
# TERM when ssh goes.
sessions_gone() { [ -z "$(pgrep -P "$sshd_pid")" ] && [ -z "$(machine_processes)" ]; }
wait_for 60 "the interrupted jobs on the machines to end" sessions_gone
no_complaints first.err

finished=$(done_rows)
count=$(wc -w <<< "$finished")
[ "$count" -gt 0 ] && [ "$count" -lt "$tracks" ] || fail "the interruption came with $count of $tracks rows done; it should come part-way"
rows_as_reference $finished
hidden=$(find catalogue/out render1 render2 -name '.*' 2> /dev/null)
[ -z "$hidden" ] || fail "the interruption left half-written files: $hidden"

# Resumed: the same command, whose joblog makes parallel run only the rows not done.
before=$(grep -c '' catalogue/levels.jsonl || true)
(cd catalogue && recipe >> levels.jsonl 2> ../second.err) || fail "the resumed run failed: $(cat second.err)"
no_complaints second.err
resumed=$(tail -n +$((before + 1)) catalogue/levels.jsonl)
missing=$(seq 1 $tracks | grep -vxF -f <(echo "$finished"))
[ "$(rows_of <(echo "$resumed") | tr '\n' ' ')" = "$(echo $missing) " ] \
    || fail "the resumed run should have rendered rows $(echo $missing) alone: $resumed"
! grep -v -e '"status":"written"' -e '"status":"skipped"' <<< "$resumed" || fail "a resumed row failed"
[ "$(ls -A catalogue/out | wc -l)" = "$tracks" ] || fail "out holds $(ls -A catalogue/out | wc -l) files, not $tracks"
rows_as_reference $(seq 1 $tracks)
[ "$(done_rows | tr '\n' ' ')" = "$(seq 1 $tracks | tr '\n' ' ')" ] || fail "the joblog does not have every row done once: $(cat catalogue/jobs.log)"
# What a row cut short left on its machine stays there when the row ran elsewhere on
# resuming; nothing else may: not the manifest, not a resumed row's files.
allowed=$(for row in $missing; do echo "catalogue/in/track $row.wav"; echo "catalogue/${outputs[$row]}"; done)
while read -r file; do
    [ -n "$file" ] || continue
    grep -qxF "${file#render[12]/}" <<< "$allowed" || fail "the resumed run left '$file' on its machine"
done <<< "$(machine_files)"

echo "catalogue of $tracks rendered over ssh on two logins ($clean_rows rows in one run; $count before an interruption and $(wc -w <<< "$missing") on resuming), all identical to a local render"
