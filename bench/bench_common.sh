# Sourced by the benchmark scripts that run against smbd (backup_bench.sh, restore_bench.sh):
# the Release build, the work folders, smbd on this machine or behind a LAN-like link, the
# clean-up on exit, and the ratio of two hyperfine results.
#
# bench_init TAG SUBNET: work folders and the clean-up; TAG names the network namespace and
#   veth pair (tess<TAG>0/1), SUBNET is the link's 10.SUBNET.0.0/24.
# bench_build TARGET...: configures build/release (with benchmarks) and builds the targets.
# link_start [DELAY_US RATE_MBIT]: smbd in a network namespace of its own behind a veth pair and
#   delay_relay, which holds every byte DELAY_US each way and passes at most RATE_MBIT (default
#   150 us, 1000 Mbit/s: a wired LAN); sets link_host (port 445) and the fixture's env.
#   With BENCH_PIN=1 the device's side (smbd and the relay) runs on the last processor and the
#   measured commands, prefixed with $on_pc, on the others, as a device and a PC are two
#   machines: what each side's requests cost the device's processor then shows in the times.
# link_stop: ends the relay and smbd (the namespace goes at exit).
# device_profile_on: smbd counts the SMB requests it serves (smbd profiling, counts only).
# cost_note_command FILE: a shell command (for hyperfine's --prepare) that appends the device's
#   side's use so far to FILE (bench/cost_note.sh); cost_note FILE runs it (once after the last
#   command). cost_report NAME FILE: per command, the relay's processor time, smbd's and the SMB
#   requests smbd served, from a run with one timed run per command and no warm-up.
# ratio NAME JSON: mean time of the first command over the second (further ones against it too).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$bench_root/build/release
relay=""
on_pc=""  # prefix of the measured commands (BENCH_PIN=1, see link_start)

bench_init() {
  local tag=$1
  bench_subnet=$2
  work=$(mktemp -d "/var/tmp/tessarine-bench-$tag.XXXXXX")
  # The share lives outside the private work folder: smbd reaches it as the share's user.
  fixture=$(mktemp -d "/var/tmp/tessarine-bench-$tag-smbd.XXXXXX")
  netns=tessarine-bench-$tag-$$
  veth=tess${tag}0
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [[ -z $relay ]] || kill "$relay" 2>/dev/null || true
  "$bench_root/scripts/smbd-fixture" stop "$fixture" >/dev/null 2>&1 || true
  if ip netns list 2>/dev/null | grep -q "^$netns\b"; then
    ip link del "$veth" 2>/dev/null || true
    ip netns del "$netns"
  fi
  rm -rf "$work" "$fixture"
}

# set_aside PATH...: a shell command (for hyperfine's --prepare) that moves each path that exists
# into the work folder's trash, removed with the work folder at the end. A copy removed just before
# the next timed command would make that command pay for it: ext4 passes over inodes freed in the
# last minute (five when their table block is not yet written) each time it makes a file, so every
# file the next command makes scans past the tens of thousands just freed, and the quicker
# command pays the most. Moved, they stay in use. Every path must be on the file system of $work.
set_aside() {
  local command="mkdir -p '$work/trash'"
  local path
  for path in "$@"; do
    command+="; if [ -e '$path' ]; then mv '$path' \"\$(mktemp -d '$work/trash/XXXXXX')\"; fi"
  done
  printf '%s' "$command"
}

bench_build() {
  cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF \
    -DBUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

link_start() {
  local delay=${1:-150} rate=${2:-1000}
  local peer=${veth%0}1
  local on_device=""
  link_host=10.$bench_subnet.0.2
  if [[ ${BENCH_PIN:-0} == 1 ]]; then
    local last=$(($(nproc) - 1))
    ((last > 0)) || { echo "BENCH_PIN=1 needs two processors" >&2; exit 2; }
    on_device="taskset -c $last"
    on_pc="taskset -c 0-$((last - 1)) "
  fi
  ip netns add "$netns"
  ip link add "$veth" type veth peer name "$peer" netns "$netns"
  ip addr add "10.$bench_subnet.0.1/24" dev "$veth"
  ip link set "$veth" up
  ip netns exec "$netns" ip addr add "$link_host/24" dev "$peer"
  ip netns exec "$netns" ip link set "$peer" up
  ip netns exec "$netns" ip link set lo up
  $on_device ip netns exec "$netns" "$bench_root/scripts/smbd-fixture" start "$fixture" >/dev/null
  set -a; . "$fixture/env"; set +a
  $on_device ip netns exec "$netns" "$build/bench/delay_relay" "$link_host" 445 \
    "$TESSARINE_SMB_PORT" "$delay" "$rate" &
  relay=$!
  echo "link: ${delay} us each way, at most ${rate} Mbit/s${on_device:+ (device side: $on_device)}"
}

link_stop() {
  kill "$relay"
  wait "$relay" 2>/dev/null || true
  relay=""
  "$bench_root/scripts/smbd-fixture" stop "$fixture" >/dev/null
}

device_profile_on() {
  smbcontrol -s "$fixture/smb.conf" smbd profile count >/dev/null 2>&1 ||
    echo "smbd profiling unavailable: SMB requests are not counted" >&2
}

cost_note_command() {
  printf '%q %q %q %q' "$bench_root/bench/cost_note.sh" "$1" "$fixture" "$relay"
}

cost_note() {
  eval "$(cost_note_command "$1")"
}

# The differences between the notes: what each command cost the device's side (the relay's
# processor time is in both sides' wall times; smbd's and the requests are what the device
# would spend).
cost_report() {
  [[ -s $2 ]] || return 0
  python3 - "$1" "$2" "$(getconf CLK_TCK)" "${relay:+relay}" <<'PY'
import sys
name, path, tick, with_relay = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
notes = [[float(x) for x in line.split()] for line in open(path) if line.strip()]
steps = list(zip(notes, notes[1:]))
def per(column, form):
    return ", ".join(form(b[column] - a[column]) for a, b in steps)
print("%s: per command (ours, reference, ...):" % name)
if with_relay:
    print("  relay processor time %s" % per(0, lambda d: "%.2f s" % (d / tick)))
print("  device (smbd) processor time %s" % per(1, lambda d: "%.2f s" % (d / tick)))
print("  SMB requests served %s" % per(2, lambda d: "{:,}".format(int(d))))
PY
}

ratio() {
  python3 - "$1" "$2" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
results = json.load(open(path))["results"]
ours, reference = results[0], results[1]
print("%s: ours %.3f s (min %.3f), reference %.3f s (min %.3f)" % (
    name, ours["mean"], ours["min"], reference["mean"], reference["min"]))
print("%s ratio=%.2f" % (name, ours["mean"] / reference["mean"]))
for extra in results[2:]:
    print("%s: also %.3f s (min %.3f), ratio=%.2f: %s" % (
        name, extra["mean"], extra["min"], extra["mean"] / reference["mean"], extra["command"][:60]))
PY
}
