# SPDX-License-Identifier: GPL-3.0-or-later
# What people use today, for bench_script: N ping exchanges with pexpect over pyserial on the
# line COM2 names (Debian packages python3-pexpect and python3-serial). Exit code 0 when every
# reply matched.
import os
import sys

import serial
from pexpect import fdpexpect

exchanges = int(sys.argv[1])
line = serial.Serial(os.environ["COM2"], 9600, bytesize=8, parity="N", stopbits=1, timeout=1)
line.reset_input_buffer()
child = fdpexpect.fdspawn(line.fileno(), timeout=1)
for _ in range(exchanges):
    line.write(b"ping")
    child.expect(b"ping")
line.close()
