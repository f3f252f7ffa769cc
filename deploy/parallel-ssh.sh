#!/usr/bin/env bash
# Reads a video library on several machines with GNU parallel over SSH: the library is cut
# into SHARES shares (subtext-batch --shard), and parallel hands them out to the machines of
# HOSTS_FILE (one "[N/]user@host" a line, N the shares it runs at once; ":" is this machine),
# rerunning a share that failed, on whichever machine is free, up to three times. Every
# machine sees the library, the subtitles and the reports at the same paths (an NFS mount,
# say) and has subtext-batch on its PATH (the container of deploy/Containerfile, or a build).
# A rerun, of one share or of all, goes on where the last one stopped: finished videos are
# skipped (--skip-existing) and an interrupted one resumes from its state file (--resume).
# Usage: deploy/parallel-ssh.sh HOSTS_FILE SHARES LIBRARY OUTPUT_DIR
#   e.g. deploy/parallel-ssh.sh hosts.txt 32 /archive/videos /archive/subtitles
# The reports are OUTPUT_DIR/reports/share-K.jsonl; all of them together:
#   cat /archive/subtitles/reports/share-*.jsonl
set -euo pipefail
hosts=$1 shares=$2 library=$3 output=$4
mkdir -p "$output/reports"
seq 1 "$shares" | parallel --sshloginfile "$hosts" --retries 3 --halt never \
  --termseq TERM,60000,KILL,25 --tagstring 'share {}' \
  subtext-batch -q --recursive --resume --skip-existing --shard "{}/$shares" \
  --output-dir "$output" --report "$output/reports/share-{}.jsonl" "$library"
