#include "cwqrequest.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "creturncode.h"

namespace
{
// The leading decimal number of the text, cut to 32 bits, so the unsigned
// text that an integer field of FF FF FF FF decodes to reads as -1.
int ToNumber(const PString& text)
{
    return static_cast<int>(static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}
} // namespace

// In the order of the body; the first twelve are required.
const CWQRequest::stElement CWQRequest::m_elements[] = {
    {"member", "username", &CWQRequest::m_sUserName, nullptr, true},
    {"dataelement", "name", &CWQRequest::m_sDataElementName, nullptr, true},
    {"oldexternaliv", "data", &CWQRequest::m_sOldExternalIV, nullptr, true},
    {"newexternaliv", "data", &CWQRequest::m_sExternalIV, nullptr, true},
    {"oldexternaltweak", "data", &CWQRequest::m_sOldExternalTweak, nullptr, true},
    {"newexternaltweak", "data", &CWQRequest::m_sExternalTweak, nullptr, true},
    {"plaintextencoding", "data", &CWQRequest::m_sPlainTextEncoding, nullptr, true},
    {"targetuserfirstcall", "firstcall", nullptr, &CWQRequest::m_i4FirstCall, true},
    {"function", "functiontype", nullptr, &CWQRequest::m_i4FunctionType, true},
    {"datatype", "datatype", nullptr, &CWQRequest::m_i4DataType, true},
    {"encryptdata", "data", &CWQRequest::m_sData, nullptr, true},
    {"isnull", "nullindicator", nullptr, &CWQRequest::m_i4NullIndicator, true},
    {"securitycoordinate", "sc_id", nullptr, &CWQRequest::m_i4SecurityCoordinateId, false},
    {"databaseorapplicationvendor", "vendor", nullptr, &CWQRequest::m_i4Vendor, false},
};

const std::vector<std::pair<PString, PString>>& CWQRequest::Names()
{
    // Made once: a request is decoded for every protect call.
    static const std::vector<std::pair<PString, PString>> names = []
    {
        std::vector<std::pair<PString, PString>> made;
        for (const stElement& element : m_elements)
        {
            made.emplace_back(PString(element.m_pszElement), PString(element.m_pszAttribute));
        }
        return made;
    }();
    return names;
}

CWQRequest::CWQRequest(const unsigned int& messageId)
    : CBaseMessage(messageId), m_i4FirstCall(0), m_i4Vendor(0), m_i4SecurityCoordinateId(0),
      m_i4FunctionType(0), m_i4DataType(0), m_i4NullIndicator(0)
{
}

int CWQRequest::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    for (const stElement& element : m_elements)
    {
        const PString attributeName(element.m_pszAttribute);
        const CMessageAttribute attribute = element.m_pText
                                                ? CMessageAttribute(attributeName, this->*element.m_pText)
                                                : CMessageAttribute(attributeName, this->*element.m_pNumber);
        const int result =
            translator->Encode(CMessageAttributeList(PString(element.m_pszElement), attribute));
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CWQRequest::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    const std::vector<std::pair<PString, PString>>& names = Names();
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        const stElement& element = m_elements[i];
        const PString& elementName = names[i].first;
        CMessageAttributeList list(elementName);
        const int result = translator->Decode(list);
        if (result != RC_SUCCESS)
        {
            if (!element.m_bRequired && result == RC_NOT_FOUND)
            {
                continue;
            }
            // Only the element's name: its value may be a secret.
            error.SetMessage(CError::eAttribute);
            error.AddParameter(elementName);
            return result;
        }
        const CMessageAttribute* attribute = list.Lookup(names[i].second);
        if (attribute == nullptr && !element.m_bRequired)
        {
            continue;
        }
        // A required element without its attribute reads as empty or 0.
        const PString value = attribute ? attribute->GetValue() : PString();
        if (element.m_pText)
        {
            this->*element.m_pText = value;
        }
        else
        {
            this->*element.m_pNumber = ToNumber(value);
        }
    }
    return RC_SUCCESS;
}

int CWQRequest::SetUserName(const char* name)
{
    m_sUserName = PString(name);
    return RC_SUCCESS;
}

int CWQRequest::SetDataElementName(const char* name)
{
    m_sDataElementName = PString(name);
    return RC_SUCCESS;
}

int CWQRequest::SetFirstCall(int firstCall)
{
    m_i4FirstCall = firstCall;
    return RC_SUCCESS;
}

int CWQRequest::SetNullIndicator(int indicator)
{
    m_i4NullIndicator = indicator;
    return RC_SUCCESS;
}

int CWQRequest::SetFunctionType(int type)
{
    m_i4FunctionType = type;
    return RC_SUCCESS;
}

int CWQRequest::SetDataType(int type)
{
    m_i4DataType = type;
    return RC_SUCCESS;
}

int CWQRequest::SetVendor(int vendor)
{
    m_i4Vendor = vendor;
    return RC_SUCCESS;
}

int CWQRequest::SetSecurityCordinateID(int id)
{
    m_i4SecurityCoordinateId = id;
    return RC_SUCCESS;
}
