/*
 * Holds a token type's base, label and two 256-byte sets, all stored inside the object and copied
 * by value, so copies share no set storage. Setters and getters move whole sets, and both
 * hexadecimal getters go through one helper.
 */
#include "ctokenformatrecord.h"

#include <cstring>

#include "cbytebuffer.h"

// The sets are cleared in the body because the initialiser list gives the raw arrays no value. The
// predefined flag starts at 1, not 0.
CTokenFormatRecord::CTokenFormatRecord()
    : m_eTokenType(P_TOKEN_TYPE_NONE), m_ui4BaseFrom(0), m_ui4PredefinedFlag(1)
{
    std::memset(m_abInputSet, 0, sizeof(m_abInputSet));
    std::memset(m_abOutputSet, 0, sizeof(m_abOutputSet));
}

CTokenFormatRecord::CTokenFormatRecord(const CTokenFormatRecord& other)
    : m_eTokenType(other.m_eTokenType), m_sFormatLabel(other.m_sFormatLabel),
      m_ui4BaseFrom(other.m_ui4BaseFrom), m_ui4PredefinedFlag(other.m_ui4PredefinedFlag)
{
    std::memcpy(m_abInputSet, other.m_abInputSet, sizeof(m_abInputSet));
    std::memcpy(m_abOutputSet, other.m_abOutputSet, sizeof(m_abOutputSet));
}

CTokenFormatRecord& CTokenFormatRecord::operator=(const CTokenFormatRecord& other)
{
    if (this != &other)
    {
        // Fields are copied by hand, so a new member must be added here and in the copy
        // constructor or copies will lose it.
        m_eTokenType = other.m_eTokenType;
        m_sFormatLabel = other.m_sFormatLabel;
        std::memcpy(m_abInputSet, other.m_abInputSet, sizeof(m_abInputSet));
        std::memcpy(m_abOutputSet, other.m_abOutputSet, sizeof(m_abOutputSet));
        m_ui4BaseFrom = other.m_ui4BaseFrom;
        m_ui4PredefinedFlag = other.m_ui4PredefinedFlag;
    }
    return *this;
}

CTokenFormatRecord::~CTokenFormatRecord() = default;

void CTokenFormatRecord::GetInputSet(unsigned char* out) const
{
    if (out != nullptr)
    {
        // The caller's buffer must have room for 256 bytes, since its size cannot be checked here.
        std::memcpy(out, m_abInputSet, SET_SIZE);
    }
}

void CTokenFormatRecord::GetOutputSet(unsigned char* out) const
{
    if (out != nullptr)
    {
        std::memcpy(out, m_abOutputSet, SET_SIZE);
    }
}

void CTokenFormatRecord::SetInputSet(const unsigned char* set)
{
    if (set != nullptr)
    {
        // Exactly 256 bytes are read, so a shorter source must be padded first, as SetFromHex does
        // in the import code.
        std::memcpy(m_abInputSet, set, SET_SIZE);
    }
}

void CTokenFormatRecord::SetOutputSet(const unsigned char* set)
{
    if (set != nullptr)
    {
        std::memcpy(m_abOutputSet, set, SET_SIZE);
    }
}

namespace
{
PString SetAsHex(const unsigned char* set)
{
    PString text;
    CByteBuffer(set, CTokenFormatRecord::SET_SIZE).ToHex(text);
    return text;
}
} // namespace

PString CTokenFormatRecord::GetInputSetAsHexString() const
{
    return SetAsHex(m_abInputSet);
}

PString CTokenFormatRecord::GetOutputSetAsHexString() const
{
    return SetAsHex(m_abOutputSet);
}
