#!/usr/bin/env python3
"""The built exe keeps the mitigations Windows applies only when the PE asks:
ASLR (DYNAMIC_BASE) with a 64-bit address space (HIGH_ENTROPY_VA) and DEP
(NX_COMPAT). Reads the PE header with objdump.

Usage: pe_flags_test.py OBJDUMP EXE"""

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
missing = [f for f in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT") if f not in flags]
if missing:
    print("DllCharacteristics %s lacks %s" % (m.group(1), ", ".join(missing)))
    print("0 passed, 1 failed")
    sys.exit(1)
print("DllCharacteristics %s: %s" % (m.group(1), " ".join(sorted(flags))))
print("1 passed, 0 failed")
