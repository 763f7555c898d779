#!/usr/bin/env bash
# cost_note.sh FILE FIXTURE [RELAY_PID]: appends what the device's side has used so far to FILE,
# as one line: the relay's processor time, smbd's (the fixture's smbd with every child it has,
# running or reaped), both in clock ticks, and the SMB requests smbd has served (counted once
# device_profile_on has run). The benchmarks run it before each timed command and once after
# the last (see cost_report in bench_common.sh).
set -euo pipefail
file=$1 fixture=$2 relay=${3:-}
# The last command's connections end with it: their smbd processes exit and are reaped (their
# time then counts in their parent's) and write their request counts.
sleep 0.3
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
relay_ticks=0
[[ -z $relay ]] || relay_ticks=$(ticks "$relay")
smbd=$(cat "$fixture/pid")
# A child is counted here while it runs and in its parent's children's time once reaped, never
# in both, so the difference between two notes is what smbd used between them.
smbd_ticks=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$smbd/stat")
for child in $(pgrep -P "$smbd" || true); do
  smbd_ticks=$((smbd_ticks + $(ticks "$child")))
done
requests=$(smbstatus -s "$fixture/smb.conf" -P 2>/dev/null |
  awk -F: '/^request_count:/ {gsub(/ /, "", $2); print $2}')
echo "$relay_ticks $smbd_ticks ${requests:-0}" >>"$file"
