#!/usr/bin/env python3
"""scripts/ctest-checked over real ctest runs: each case is one small test entry (a program
whose cases skip when told, or a shell command that ends as the end-to-end scripts do), run
by the checker as CI runs it; its exit status and what it prints are compared.

usage: ctest-checked-test.py <scripts/ctest-checked> <vesk-skipping-program>
"""

import os
import subprocess
import sys
import tempfile

checker, program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

SKIP_PATTERN = 'SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]"'


def program_entry(filter_, reason=None, properties=""):
    environment = f'ENVIRONMENT "VESK_SKIP_REASON={reason}"' if reason else ""
    lines = f'add_test(t "{program}" --gtest_filter={filter_})\n'
    if environment or properties:
        lines += f"set_tests_properties(t PROPERTIES {environment} {properties})\n"
    return lines


def shell_entry(script, properties="SKIP_RETURN_CODE 77"):
    return f'add_test(t sh -c "{script}")\nset_tests_properties(t PROPERTIES {properties})\n'


REQUIRED = {"VESK_TEST_TOOLS_REQUIRED": "1"}

# name | the entry | the run's environment | exit status | lines the output holds | text it must not hold
# [| more arguments for the checker]
CASES = [
    ("a passing program", program_entry("Skipping.Passes"), REQUIRED, 0, [], "Skipped"),
    ("a case skipped for an allowed reason inside a passing program",
     program_entry("Skipping.*", "this processor has no AVX2"), REQUIRED, 0,
     ["  t: Skipping.SkipsWhenTold: this processor has no AVX2 (allowed: "], "NOT ALLOWED"),
    ("a case skipped for another reason inside a passing program",
     program_entry("Skipping.SkipsWhenTold", "dbus-daemon is not available"), REQUIRED, 1,
     ["  t: Skipping.SkipsWhenTold: dbus-daemon is not available (NOT ALLOWED)",
      "ctest-checked: 1 skip(s) not on the allowed list"], None),
    ("the same where the run need not run every test",
     program_entry("Skipping.SkipsWhenTold", "dbus-daemon is not available"), {}, 0,
     ["  t: Skipping.SkipsWhenTold: dbus-daemon is not available"], "NOT ALLOWED"),
    ("a skip in a run of itself that a passing case makes",
     program_entry("Skipping.RunsItselfAgainAndTheNewRunSkips"), REQUIRED, 0, [], "Skipped"),
    ("a case skipped, and the entry skipped for it by its pattern",
     program_entry("Skipping.*", "needs the private Secret Service of scripts/with-secret-service",
                   SKIP_PATTERN), REQUIRED, 1,
     ["  t: Skipping.SkipsWhenTold: needs the private Secret Service of scripts/with-secret-service "
      "(NOT ALLOWED)"], None),
    ("a case skipped for an allowed reason, and the entry skipped for it by its pattern",
     program_entry("Skipping.*", "starting usbmuxd at /var/run/usbmuxd needs root", SKIP_PATTERN), REQUIRED, 0,
     ["  t: Skipping.SkipsWhenTold: starting usbmuxd at /var/run/usbmuxd needs root (allowed: "], "NOT ALLOWED"),
    ("a case skipped without /dev/uinput",
     program_entry("Skipping.SkipsWhenTold", "needs a writable /dev/uinput and an X server"), REQUIRED, 0,
     ["  t: Skipping.SkipsWhenTold: needs a writable /dev/uinput and an X server (allowed: "], None),
    ("the same where the run refuses it (the VM that has /dev/uinput)",
     program_entry("Skipping.SkipsWhenTold", "needs a writable /dev/uinput and an X server"),
     {**REQUIRED, "VESK_SKIPS_REFUSED": "vaapi,uinput"}, 1,
     ["  t: Skipping.SkipsWhenTold: needs a writable /dev/uinput and an X server (NOT ALLOWED)"], None),
    ("an entry ended by 77 that says why",
     shell_entry("echo starting; echo 'SKIP: trayer is not installed'; exit 77"), REQUIRED, 1,
     ["  t: trayer is not installed (NOT ALLOWED)"], "starting"),
    ("an entry ended by 77 for an allowed reason",
     shell_entry("echo 'SKIP: no host-name namespace can be made here (needs root)'; exit 77"), REQUIRED, 0,
     ["  t: no host-name namespace can be made here (needs root) (allowed: "], None),
    ("an entry ended by 77 that does not say why", shell_entry("exit 77"), REQUIRED, 1,
     ["  t: no reason given (NOT ALLOWED)"], None),
    ("an entry skipped by its pattern on a wrapper's line",
     shell_entry("echo '[  SKIPPED ] no Secret Service for this test: gnome-keyring-daemon is not installed'",
                 SKIP_PATTERN), REQUIRED, 1,
     ["  t: no Secret Service for this test: gnome-keyring-daemon is not installed (NOT ALLOWED)"], None),
    ("a disabled entry beside one that runs", shell_entry("true", "DISABLED TRUE") + "add_test(u true)\n", REQUIRED, 1,
     ["  t: the entry is disabled (NOT ALLOWED)"], None),
    ("a failing entry: ctest's status", shell_entry("echo 'SKIP: not a skip'; exit 3"), REQUIRED, 8, [], "Skipped"),
    ("skips in and after a case whose run of itself ended without a result",
     program_entry("Skipping.RunsItselfAgainWhoseRunEndsMidCaseThenSkipsWhenTold:Skipping.SkipsWhenTold",
                   "dbus-daemon is not available"), REQUIRED, 1,
     ["  t: Skipping.RunsItselfAgainWhoseRunEndsMidCaseThenSkipsWhenTold: dbus-daemon is not available "
      "(NOT ALLOWED)",
      "  t: Skipping.SkipsWhenTold: dbus-daemon is not available (NOT ALLOWED)",
      "ctest-checked: 2 skip(s) not on the allowed list"], "EndsMidCaseWhenTold:"),
    ("a -R that matches no entry", program_entry("Skipping.Passes"), REQUIRED, 8,
     ["No tests were found"], None, ["-R", "^nothing$"]),
]

failures = []
for name, entry, variables, status, wanted, unwanted, *arguments in CASES:
    with tempfile.TemporaryDirectory(prefix="ctest-checked-test-") as folder:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as testfile:
            testfile.write(entry)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("VESK_TEST_TOOLS_REQUIRED", "VESK_SKIPS_REFUSED", "VESK_SKIPS_NOTED")}
        environment.update(variables)
        run = subprocess.run([sys.executable, checker, "--test-dir", folder, *(arguments[0] if arguments else [])],
                             env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    problems = []
    if run.returncode != status:
        problems.append(f"status {run.returncode}, wanted {status}")
    problems += [f"no line starting {line!r}" for line in wanted
                 if not any(printed.startswith(line) for printed in run.stdout.splitlines())]
    if unwanted and unwanted in run.stdout:
        problems.append(f"{unwanted!r} is printed")
    if problems:
        failures.append(f"{name}: {'; '.join(problems)}\n{run.stdout}")
    print(f"{'FAILED' if problems else 'ok'}: {name}")

# The skips written where VESK_SKIPS_NOTED says, allowed or not, for the uinput step to name.
with tempfile.TemporaryDirectory(prefix="ctest-checked-test-") as folder:
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as testfile:
        testfile.write(program_entry("Skipping.SkipsWhenTold:Skipping.Passes",
                                     "needs a writable /dev/uinput and an X server"))
    noted = os.path.join(folder, "noted.txt")
    environment = {key: value for key, value in os.environ.items() if key != "VESK_SKIPS_REFUSED"}
    environment.update({**REQUIRED, "VESK_SKIPS_NOTED": noted})
    run = subprocess.run([sys.executable, checker, "--test-dir", folder], env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = open(noted, encoding="utf-8").read().splitlines() if os.path.exists(noted) else None
wanted = ["t: Skipping.SkipsWhenTold: needs a writable /dev/uinput and an X server"]
noted_right = run.returncode == 0 and lines == wanted
if not noted_right:
    failures.append(f"the skips noted: status {run.returncode}, lines {lines!r}, wanted {wanted!r}\n{run.stdout}")
print(f"{'ok' if noted_right else 'FAILED'}: the skips noted")

for failure in failures:
    print(f"\n{failure}")
sys.exit(1 if failures else 0)
