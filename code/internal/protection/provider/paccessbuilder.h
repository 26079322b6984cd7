#pragma once

#include "ppolicybuilder.h"

struct stP_ARRAY;

// A growing list of 12-byte access entries that policy management fills
// while it builds the role records of a policy image.
struct stP_ACCESSBUILDER;

// 1; -14 "Out of memory!"; -1 "Null input".
int P_createAccessBuilder(stP_ACCESSBUILDER** builder, char* msg);
// Appends a copy of one entry; a size other than 12: -1 "Invalid record size".
int P_addDataElementAccess(stP_ACCESSBUILDER** builder, const stP_DATAELEMENT_ACCESS* entry, unsigned int size,
                           char* msg);
// Appends copies of all entries, in order, to array.
int P_getAccessBuilderArray(stP_ACCESSBUILDER** builder, stP_ARRAY* array, char* msg);
// Releases the entries and the handle and clears it; 1 also when already released.
int P_destroyAccessBuilder(stP_ACCESSBUILDER** builder, char* msg);
