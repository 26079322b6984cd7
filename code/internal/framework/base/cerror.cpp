#include "cerror.h"

#include "creturncode.h"

CError::CError()
    : m_eError(eService), m_sMessage("Service execute failed!"), m_i4ReturnCode(0), m_ui1ReturnCodeSet(0)
{
}

CError::CError(const CError& other) = default;

CError& CError::operator=(const CError& other)
{
    if (this != &other)
    {
        m_eError = other.m_eError;
        m_sMessage = other.m_sMessage;
        m_i4ReturnCode = other.m_i4ReturnCode;
        m_ui1ReturnCodeSet = other.m_ui1ReturnCodeSet;
        m_parameters = other.m_parameters;
    }
    return *this;
}

CError::~CError() = default;

int CError::SetMessage(eError errorClass, const PString& message)
{
    m_eError = errorClass;
    m_sMessage = message;
    return RC_SUCCESS;
}

int CError::SetMessage(eError errorClass)
{
    return SetMessage(errorClass, PString());
}

void CError::SetReturnCode(int code)
{
    m_i4ReturnCode = code;
    m_ui1ReturnCodeSet = 1;
}

int CError::AddParameter(const PString& parameter)
{
    m_parameters.push_back(parameter);
    return RC_SUCCESS;
}

int CError::GetMessage(PString& out) const
{
    PString text = m_sMessage;
    if (m_ui1ReturnCodeSet == 1 && m_i4ReturnCode <= 0)
    {
        text += PString(" [ ");
        text += CReturnCode::ToString(m_i4ReturnCode);
        text += PString("(");
        text += PString(m_i4ReturnCode);
        text += PString(")]");
    }
    out = text;
    return RC_SUCCESS;
}

PString CError::ToString() const
{
    PString out;
    GetMessage(out);
    return out;
}
