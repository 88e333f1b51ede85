#!/usr/bin/env bash
# scripts/test-uinput-vm against stand-in VM runners: one that cannot start (125), one
# that times out (124), one that runs the command here as the real runner runs it in
# the guest, one named that is not there, and none named (a contributor's clone alone);
# each where the run must run every test and where it need not. The build folders are
# made here: their entries are the skipping program.
#
# usage: test-uinput-vm-test.sh <scripts/test-uinput-vm> <vesk-skipping-program>
set -uo pipefail
work=$(mktemp -d /tmp/test-uinput-vm-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The last row runs the step as another user, who may not reach the checkout or the
# build (a clone in a folder only its owner may enter, as `mktemp -d` makes): what it
# runs is copied here, the step beside the checker it calls, as in scripts/.
mkdir "$work/project" "$work/project/scripts"
cp "$1" "$work/project/scripts/test-uinput-vm"
cp "$(dirname "$1")/ctest-checked" "$work/project/scripts/ctest-checked"
cp "$2" "$work/vesk-skipping-program"
step=$work/project/scripts/test-uinput-vm
program=$work/vesk-skipping-program

# A runner that ends with $RUNNER_STATUS when set, else runs the command after "--"
# with the variables its -e options name, as the guest would. It notes each call.
cat >"$work/runner" <<'RUNNER'
#!/usr/bin/env bash
echo called >>"$RUNNER_CALLS"
[[ -n ${RUNNER_STATUS:-} ]] && exit "$RUNNER_STATUS"
while [[ $1 != -- ]]; do
    case $1 in
        -e) [[ $2 == *=* ]] && export "$2"; shift 2 ;;
        --timeout | --rw) shift 2 ;;
        *) shift ;;
    esac
done
shift
exec "$@"
RUNNER
chmod +x "$work/runner"

# A build folder whose entries are the two programs the step runs, or only the first;
# the second skips for want of /dev/uinput when told.
build() {
    mkdir -p "$work/$1"
    {
        echo "add_test(DuroroDavedCGX11Tests \"$program\" --gtest_filter=Skipping.Passes)"
        [[ $1 == one ]] || echo "add_test(PlatformInputTests \"$program\" --gtest_filter=Skipping.SkipsWhenTold)"
    } >"$work/$1/CTestTestfile.cmake"
    echo "$work/$1"
}
both=$(build both)
one=$(build one)

failures=0
device=$work/no-uinput
as_user=()  # the command that runs the step as another user, when set
# name | required (1 or 0) | runner | its status | skip reason | build folder | status |
# a line the output holds | whether the runner is called | a text it must not hold (optional)
check() {
    local name=$1 required=$2 runner=$3 runner_status=$4 reason=$5 folder=$6 status=$7 line=$8 called=$9
    local absent=${10:-}
    : >"$work/calls"
    local environment=(VESK_TEST_TOOLS_REQUIRED="$required" VESK_UINPUT_DEVICE="$device" VESK_UINPUT_VM="$runner"
        RUNNER_CALLS="$work/calls" VESK_SKIPS_NOTED="$noted")
    [[ -n $runner_status ]] && environment+=(RUNNER_STATUS="$runner_status")
    [[ -n $reason ]] && environment+=(VESK_SKIP_REASON="$reason")
    local output got=0
    output=$("${as_user[@]}" env -u VESK_SKIPS_REFUSED -u VESK_SKIP_REASON -u RUNNER_STATUS "${environment[@]}" \
        bash "$step" "$folder" 2>&1) || got=$?
    local problems=()
    ((got == status)) || problems+=("status $got, wanted $status")
    grep -qF -- "$line" <<<"$output" || problems+=("no line holding: $line")
    [[ -n $absent ]] && grep -qF -- "$absent" <<<"$output" && problems+=("a line holds: $absent")
    local calls
    calls=$(wc -l <"$work/calls")
    [[ $called == yes ]] && ((calls != 1)) && problems+=("the runner was called $calls times, not once")
    [[ $called == no ]] && ((calls != 0)) && problems+=("the runner was called")
    if ((${#problems[@]})); then
        failures=$((failures + 1))
        printf 'FAILED: %s: %s\n%s\n\n' "$name" "$(IFS=';'; echo "${problems[*]}")" "$output"
    else
        echo "ok: $name"
    fi
}

# The skips a test run noted (scripts/ctest-checked's VESK_SKIPS_NOTED); none noted names
# the programs instead.
noted=$work/skips-noted.txt
printf '%s\n' "PlatformInputTests: UinputBackend.WrittenEventsReachTheKernelDevice: no writable $device here" \
    "XkbTests: Layout.Fr: needs an X server" >"$noted"
check "none named, every test required: passes, naming what ran nowhere" 1 "" "" "" "$both" 0 \
    "    PlatformInputTests: UinputBackend.WrittenEventsReachTheKernelDevice: no writable $device here" no
check "none named: how to run them" 1 "" "" "" "$both" 0 \
    "VESK_UINPUT_VM=/path/to/runner bash scripts/test" no
check "none named: a skip for another reason is not named" 1 "" "" "" "$both" 0 "ran nowhere:" no XkbTests
noted=$work/not-noted.txt
check "none named, no skips noted: the programs are named" 1 "" "" "" "$both" 0 \
    "the uinput tests of DuroroDavedCGX11Tests PlatformInputTests" no
check "a runner named that is not there, every test required" 1 "$work/none" "" "" "$both" 1 \
    "uinput: FAILED: no writable $device and no VM runner at $work/none" no
check "a runner named that is not there, a run that need not run every test" 0 "$work/none" "" "" "$both" 0 \
    "uinput: skipped: no writable $device and no VM runner" no
check "a VM that cannot start" 1 "$work/runner" 125 "" "$both" 1 \
    "uinput: FAILED: the VM could not start (status 125)" yes
check "a VM that does not finish" 1 "$work/runner" 124 "" "$both" 1 \
    "uinput: FAILED: the VM did not finish within 600 s (status 124)" yes
check "a VM that does not finish, a run that need not run every test" 0 "$work/runner" 124 "" "$both" 0 \
    "uinput: skipped: the VM did not finish" yes
check "the tests pass in the VM" 1 "$work/runner" "" "" "$both" 0 \
    "uinput: the uinput tests passed in a VM" yes
check "a uinput test that skips in the VM" 1 "$work/runner" "" "needs a writable /dev/uinput" "$both" 1 \
    "PlatformInputTests: Skipping.SkipsWhenTold: needs a writable /dev/uinput (NOT ALLOWED)" yes
check "a test that fails in the VM: its status" 1 "$work/runner" 8 "" "$both" 8 \
    "uinput: the uinput tests failed in the VM (status 8)" yes
check "a program the build no longer has" 1 "$work/runner" "" "" "$one" 1 \
    "uinput: FAILED: $one has no test entry PlatformInputTests for the VM to run" no
device=$work/uinput
touch "$device"
check "a writable device here" 1 "$work/runner" "" "" "$both" 0 "uinput: $device is writable here" no
# A device there that this user may not write is none: the VM runs the tests. Root may
# write any file, so as root this runs as an ordinary user.
chmod 0444 "$device"
if ((EUID == 0)); then
    chown -R 65534:65534 "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
check "a device this user may not write" 1 "$work/runner" "" "" "$both" 0 \
    "uinput: the uinput tests passed in a VM" yes
exit $((failures > 0))
