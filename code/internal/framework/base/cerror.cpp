/*
 * Stores an error's class, text, parameters and return code and puts the readable text together on
 * request. Text and parameter list stay unset until first written; the getters put a default in
 * their place without storing it. ToString takes its result from GetMessage, so both give the same
 * text.
 */
#include "cerror.h"

#include "creturncode.h"

const char* const CError::m_szDefaultMessage = "Service execute failed!";

// A separate flag records that a code was given, because 0 is itself a code that GetMessage
// reports.
CError::CError() : m_eError(eService), m_i4ReturnCode(0), m_ui1ReturnCodeSet(0) {}

CError::CError(const CError& other) = default;

CError& CError::operator=(const CError& other)
{
    if (this != &other)
    {
        m_eError = other.m_eError;
        m_osMessage = other.m_osMessage;
        m_i4ReturnCode = other.m_i4ReturnCode;
        m_ui1ReturnCodeSet = other.m_ui1ReturnCodeSet;
        m_oParameters = other.m_oParameters;
    }
    return *this;
}

CError::~CError() = default;

int CError::SetMessage(eError errorClass, const PString& message)
{
    m_eError = errorClass;
    if (m_osMessage)
    {
        *m_osMessage = message;
    }
    else
    {
        m_osMessage.emplace(message);
    }
    return RC_SUCCESS;
}

int CError::SetMessage(eError errorClass)
{
    // The blank text counts as set, so the default message no longer appears.
    return SetMessage(errorClass, PString());
}

void CError::SetReturnCode(int code)
{
    m_i4ReturnCode = code;
    m_ui1ReturnCodeSet = 1;
}

int CError::AddParameter(const PString& parameter)
{
    if (!m_oParameters)
    {
        m_oParameters.emplace();
    }
    m_oParameters->push_back(parameter);
    return RC_SUCCESS;
}

std::deque<PString> CError::GetParameterList() const
{
    return m_oParameters ? *m_oParameters : std::deque<PString>();
}

int CError::GetMessage(PString& out) const
{
    PString text = m_osMessage ? *m_osMessage : PString(m_szDefaultMessage);
    // Positive codes, such as 1 for success, add nothing. Code -8 adds its name from CReturnCode
    // followed by (-8), all in square brackets.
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
