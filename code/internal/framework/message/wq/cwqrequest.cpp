/*
 * Moves a request's members to and from a message body by walking a layout table. An entry names
 * an element and its attribute, points to the member that holds the value and says whether Decode
 * may do without the element. Encode and Decode walk the same table in the same order, so a change
 * to it changes both directions. The protect layout is the base; the reprotect layout is a copy of
 * it with one more element and stricter rules.
 */
#include "cwqrequest.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

// In each entry exactly one of the two member pointers is set; a null text pointer is what marks a
// number.
const CWQRequest::stLayout& CWQRequest::ProtectLayout()
{
    // Made once: a request is decoded for every protect call. In the order
    // of the body; the first twelve are required.
    static const stLayout layout = {
        {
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
        },
        false,
    };
    return layout;
}

const CWQRequest::stLayout& CWQRequest::ReprotectLayout()
{
    static const stLayout layout = []
    {
        stLayout made = ProtectLayout();
        // The old data element goes in at index 1, right after the user name, which makes fifteen
        // entries.
        made.m_elements.insert(made.m_elements.begin() + 1,
                               {"olddataelement", "name", &CWQRequest::m_sOldDataElementName, nullptr, true});
        for (stElement& element : made.m_elements)
        {
            // This also makes the security coordinate and the vendor, optional for protect,
            // required.
            element.m_bRequired = true;
        }
        made.m_bLastLookupDecides = true;
        return made;
    }();
    return layout;
}

CWQRequest::CWQRequest(const unsigned int& messageId) : CWQRequest(messageId, ProtectLayout()) {}

// Keeps only the layout's address, so the layout must outlive the request, as the two function
// statics do.
CWQRequest::CWQRequest(const unsigned int& messageId, const stLayout& layout)
    : CBaseMessage(messageId), m_pLayout(&layout), m_i4FirstCall(0), m_i4Vendor(0),
      m_i4SecurityCoordinateId(0), m_i4FunctionType(0), m_i4DataType(0), m_i4NullIndicator(0)
{
}

// Writes the optional elements too; m_bRequired counts only in Decode. The first failure ends the
// walk, after earlier elements have already gone to the translator.
int CWQRequest::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    for (const stElement& element : m_pLayout->m_elements)
    {
        const int result =
            element.m_pText
                ? translator->EncodeAttribute(element.m_sElement.c_str(), element.m_sAttribute.c_str(),
                                              this->*element.m_pText)
                : translator->EncodeAttribute(element.m_sElement.c_str(), element.m_sAttribute.c_str(),
                                              PString(this->*element.m_pNumber));
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

// Fills the members in table order; when an element fails, the members before it have already been
// changed.
int CWQRequest::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    int lookup = RC_SUCCESS;
    PString number;
    for (const stElement& element : m_pLayout->m_elements)
    {
        // Texts are read straight into their member; numbers through one text.
        PString& value = element.m_pText ? this->*element.m_pText : number;
        bool found = false;
        const int result =
            translator->DecodeAttribute(element.m_sElement.c_str(), element.m_sAttribute.c_str(), value, found);
        if (result != RC_SUCCESS)
        {
            // An optional element that is absent keeps its member's value, which for the vendor is
            // 0 from the constructor, and does not touch lookup.
            if (!element.m_bRequired && result == RC_NOT_FOUND)
            {
                continue;
            }
            // Only the element's name: its value may be a secret.
            error.SetMessage(CError::eAttribute);
            error.AddParameter(element.m_sElement);
            return result;
        }
        lookup = found ? RC_SUCCESS : RC_NOT_FOUND;
        if (!found)
        {
            if (!element.m_bRequired)
            {
                continue;
            }
            // A required element without its attribute reads as empty or 0.
            value = PString();
        }
        if (!element.m_pText)
        {
            this->*element.m_pNumber = CWQFieldReader::Number(value);
        }
    }
    // For reprotect the last entry is the vendor: without its attribute the result is
    // RC_NOT_FOUND, though the whole table has been read. For protect a missing attribute does not
    // affect the result.
    return m_pLayout->m_bLastLookupDecides ? lookup : RC_SUCCESS;
}

// This and the setters after it store what they get without a check and answer RC_SUCCESS.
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
