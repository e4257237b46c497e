// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The output rate of the terminal device at `path` in bits per second as the kernel holds it,
// custom rates included (termios only has names for the standard ones); -1 on failure. Kept
// apart from PtyPair because the kernel's termios2 header clashes with <termios.h>.
long lineOutputSpeed(const char *path);
