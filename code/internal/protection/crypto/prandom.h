#pragma once

#include "preturninfo.h"

// The random generator behind the portability layer's conventions.

// Does nothing: the generator seeds itself. Always 0.
int P_RandSeed();
// *status 1 when the generator reports itself seeded, else 0; 1, or -1 for a null pointer.
int P_RandGetStatus(int* status, stP_RETURNINFO* msg);
// Fills count bytes; 1; -1 null buffer or count 0; 0 unseeded or failing generator.
int P_RandGetBytes(void* buffer, int count, stP_RETURNINFO* msg);
