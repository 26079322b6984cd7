#pragma once

// Host byte order and in-place conversions to and from big-endian, for every
// integer in files and on the wire. The "to" and "from" forms of a width do
// the same thing. 1; -1 for a null pointer.

// *bigEndian = 1 on a big-endian host, else 0.
int P_isbigendian(int* bigEndian);

int P_toBigEndianUi2(unsigned short* value);
int P_fromBigEndianUi2(unsigned short* value);
int P_toBigEndianUi4(unsigned int* value);
int P_toBigEndianI4(int* value);
int P_fromBigEndianUi4(unsigned int* value);
int P_fromBigEndianI4(int* value);
int P_toBigEndianUi8(unsigned long long* value);
int P_toBigEndianI8(long long* value);
int P_fromBigEndianUi8(unsigned long long* value);
int P_fromBigEndianI8(long long* value);
