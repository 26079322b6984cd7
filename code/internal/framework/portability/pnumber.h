#pragma once

// Integers to decimal text. The output gets "0" for zero, else an optional
// "-" and the digits without leading zeros, then a terminating zero.
// 1; -1 for a null output or a capacity below 2; -16 when the text and its
// terminator do not fit, the output then untouched (at most 12 bytes are
// needed for P_i4toa, 11 for P_ui4toa and 21 for P_i8toa).
int P_i4toa(int value, char* out, unsigned int cap);
int P_ui4toa(unsigned int value, char* out, unsigned int cap);
int P_i8toa(long long value, char* out, unsigned int cap);
