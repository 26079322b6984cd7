/*
 * Passes its id to the inherited constructor; everything else is inherited.
 */
#include "cwqgetkeyidrsp.h"

CWQGetKeyIdRsp::CWQGetKeyIdRsp() : CWQGetCurrentKeyIdRsp(9055) {}
