/*
 * Constructing the request fixes its message id at 9029, nothing more.
 */
#include "cwqunprotectreq.h"

CWQUnProtectReq::CWQUnProtectReq() : CWQRequest(9029) {}
