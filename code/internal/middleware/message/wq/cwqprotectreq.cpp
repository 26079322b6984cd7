/*
 * Fixes the message id; the one-argument base constructor picks the protect layout.
 */
#include "cwqprotectreq.h"

CWQProtectReq::CWQProtectReq() : CWQRequest(9027) {}
