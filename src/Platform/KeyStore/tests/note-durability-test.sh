#!/usr/bin/env bash
# The note that names the store of the keys in use outlives a power cut once
# it is written: its temporary file is synced before it is renamed over the
# note, and the note's folder is synced after the rename. Seen through strace
# while the key store tests write notes.
#
#   note-durability-test.sh KEY_STORE_TEST_PROGRAM
set -u
program=$1
if ! command -v strace >/dev/null 2>&1; then
    if [ "${VESK_TEST_TOOLS_REQUIRED:-}" = 1 ]; then
        echo "FAILED: strace is not installed; this run must have it (VESK_TEST_TOOLS_REQUIRED=1): install it with scripts/setup --tests"
        exit 1
    fi
    echo "[  SKIPPED ] strace is not installed"
    exit 0
fi
work=$(mktemp -d /tmp/vesk-note-durability-XXXXXX)
trap 'rm -rf "$work"' EXIT
# LeakSanitizer cannot run under strace (ptrace); the rest of the checks do.
if ! ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 \
    -o "$work/trace" "$program" --gtest_filter='KeyStoreBackendChange.*:KeyStoreListNotes.*' >"$work/output" 2>&1; then
    echo "the key store tests failed under strace:"
    cat "$work/output"
    exit 1
fi
python3 - "$work/trace" <<'CHECK'
import os
import re
import sys

opened = {}  # descriptor -> path, as last opened
events = []  # ("sync", path) and ("rename", from, to), in order
for line in open(sys.argv[1]):
    line = re.sub(r"^\d+\s+", "", line.strip())
    if m := re.match(r'openat\(AT_FDCWD, "([^"]+)", [^)]*\)\s+=\s+(\d+)$', line):
        opened[m.group(2)] = os.path.normpath(m.group(1))
    elif m := re.match(r"f(?:data)?sync\((\d+)\)\s+=\s+0$", line):
        events.append(("sync", opened.get(m.group(1))))
    elif m := re.match(r'rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)", (?:AT_FDCWD, )?"([^"]+)"(?:, \w+)?\)\s+=\s+0$', line):
        events.append(("rename", os.path.normpath(m.group(1)), os.path.normpath(m.group(2))))

notes = [i for i, e in enumerate(events) if e[0] == "rename" and e[2].endswith("/vesk-xt/key-store")]
if not notes:
    sys.exit("no note was written: " + repr(events[:20]))
problems = []
for at in notes:
    _, temporary, note = events[at]
    before = events[:at]
    after = events[at + 1:]
    if ("sync", temporary) not in before:
        problems.append(f"{temporary} was renamed over {note} without being synced first")
    following = next((i for i, e in enumerate(after) if e[0] == "rename"), len(after))
    if ("sync", os.path.dirname(note)) not in after[:following]:
        problems.append(f"the folder {os.path.dirname(note)} was not synced after {note} was renamed into it")
if problems:
    sys.exit("\n".join(problems))
print(f"ok: {len(notes)} notes written, each synced, renamed, and its folder synced")
CHECK
