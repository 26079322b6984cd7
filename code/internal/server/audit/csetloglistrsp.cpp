/*
 * Defines the answer message's destructor out of line from its class.
 */
#include "csetloglistrsp.h"

CSetLogListRsp::~CSetLogListRsp() = default;
