#pragma once

// Framing helpers shared by the one-shot and the streaming cipher calls.

#include "cpt.h"

// Padding 1, 2 or 6, IV setting 0 or 6 and checksum 0, 1 or 6.
bool cptiSettingsKnown(const stCptEncPar& par);
// Checks and removes PKCS#5 padding from the end of data (a last byte of 0
// removes nothing); -202 when it does not check.
int cptiRemovePadding(const uint8_t* data, uint32_t* len);
