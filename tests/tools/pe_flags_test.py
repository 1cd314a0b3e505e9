#!/usr/bin/env python3
"""The built exe keeps the mitigations Windows applies only when the PE asks:
ASLR (DYNAMIC_BASE) with a 64-bit address space (HIGH_ENTROPY_VA) and DEP
(NX_COMPAT); it is terminal-server aware (TERMINAL_SERVICE_AWARE: on a
Remote Desktop session host it sees the system's Windows folder, not a
private one); and it stays under 1 MiB. Reads the PE header with objdump.

Usage: pe_flags_test.py OBJDUMP EXE"""

import os
import re
import subprocess
import sys

objdump, exe = sys.argv[1:3]
header = subprocess.run([objdump, "-p", exe], check=True, stdout=subprocess.PIPE,
                        text=True).stdout
m = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)\n((?:\t\t.*\n)*)", header, re.M)
if not m:
    print("no DllCharacteristics in the PE header")
    print("0 passed, 1 failed")
    sys.exit(1)
flags = set(m.group(2).split())
missing = [f for f in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE")
           if f not in flags]
if missing:
    print("DllCharacteristics %s lacks %s" % (m.group(1), ", ".join(missing)))
    print("0 passed, 1 failed")
    sys.exit(1)
print("DllCharacteristics %s: %s" % (m.group(1), " ".join(sorted(flags))))
size = os.path.getsize(exe)
print("size %d bytes" % size)
if size >= 1 << 20:
    print("the exe is 1 MiB or more")
    print("0 passed, 1 failed")
    sys.exit(1)
print("1 passed, 0 failed")
