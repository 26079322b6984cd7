/*
 * Selects the reprotect layout and stores the one name that layout adds.
 */
#include "cwqreencryptreq.h"

#include "creturncode.h"

CWQReencryptReq::CWQReencryptReq() : CWQRequest(9004, ReprotectLayout()) {}

int CWQReencryptReq::SetOldDataElementName(const char* name)
{
    m_sOldDataElementName.Edit() = PString(name);
    return RC_SUCCESS;
}
