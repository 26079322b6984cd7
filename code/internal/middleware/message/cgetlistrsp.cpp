/*
 * Defines the destructor the header declares; there are no members here to release.
 */
#include "cgetlistrsp.h"

CGetListRsp::~CGetListRsp() = default;
