#!/usr/bin/env python3
"""The message checker's command line: literal and raw input, bad lines, exit
status. Usage: msgcheck_cli_test.py COMMAND [ARG...] (the tool, possibly behind
an emulator)."""

import subprocess
import sys

command = sys.argv[1:]


def run(data, *args):
    proc = subprocess.run(command + list(args), input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()


failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (what, got, want))


status, lines = run(
    b'"{\\"type\\":\\"ok\\"}"\n'
    b'not a literal\n'
    b'"\xff"\n'
    b'"{\\"type\\":\\"a\\\\nb\\"}"\n'
    b'"[\\"pong\\",null]"\n')
check("exit status", status, 0)
check("line count", len(lines), 5)
if len(lines) == 5:
    check("ok line", lines[0], 'OK {"type":"ok"}')
    check("not a literal", lines[1].startswith("BAD line 2: not a JSON string literal"), True)
    check("invalid utf-8", lines[2], "BAD line 3: not valid UTF-8")
    check("error with a line break is a literal", lines[3].startswith('ERR "unknown variant `a\\nb`'), True)
    check("array form", lines[4], 'OK {"type":"pong"}')

status, lines = run(b'{"type":"status","payload":null}\n{"type":"ok"} x\n', "--raw")
check("raw exit status", status, 0)
check("raw lines", [l.split(" at line")[0] for l in lines],
      ["ERR invalid type: null, expected struct AgentStatus", "ERR trailing characters"])

status, _ = run(b"", "--bogus")
check("unknown option", status, 2)

if failures:
    print("\n".join(failures))
    print("0 passed, %d failed" % len(failures))
    sys.exit(1)
print("msgcheck command line: all checks passed")
