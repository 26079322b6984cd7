/*
 * Writes an access question as five elements of one attribute each and reads them back in the same
 * order. Encode hands its lists straight to the translator, while Decode goes through
 * CWQFieldReader, which records a missing element in the error. Both need a translator to be
 * present and otherwise return RC_FAILED.
 */
#include "cwqcheckaccessreq.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQCheckAccessReq::CWQCheckAccessReq()
    : CBaseMessage(9016), m_ui1AccessType(0), m_i4Vendor(0), m_i4SecurityCoordinateId(0)
{
}

int CWQCheckAccessReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // The order must match `rows` in Decode: a translator that walks by position, as
    // CXmlTranslator does, looks up only the first element by name.
    const CMessageAttributeList lists[] = {
        {PString("member"), CMessageAttribute(PString("username"), m_sUserName)},
        {PString("dataelement"), CMessageAttribute(PString("name"), m_sDataElementName)},
        {PString("accesstype"),
         CMessageAttribute(PString("accesstype"), static_cast<unsigned int>(m_ui1AccessType))},
        {PString("securitycoordinate"), CMessageAttribute(PString("sc_id"), m_i4SecurityCoordinateId)},
        {PString("databaseorapplicationvendor"), CMessageAttribute(PString("vendor"), m_i4Vendor)},
    };
    for (const CMessageAttributeList& list : lists)
    {
        const int result = translator->Encode(list);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CWQCheckAccessReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CWQFieldReader reader(*translator, error);
    // One list and one value serve all rows: Element clears the list and Text empties the value
    // when the attribute is absent, so nothing carries over from the row before.
    CMessageAttributeList list;
    PString value;
    struct stRow
    {
        const char* m_pszElement;
        const char* m_pszAttribute;
    };
    static const stRow rows[] = {
        {"member", "username"},
        {"dataelement", "name"},
        {"accesstype", "accesstype"},
        {"securitycoordinate", "sc_id"},
        {"databaseorapplicationvendor", "vendor"},
    };
    int result = RC_SUCCESS;
    for (unsigned int i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        result = reader.Element(PString(rows[i].m_pszElement), list);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        // Not tested inside the loop: an absent attribute stores empty or 0 and reading goes on,
        // so only the last row's result reaches the caller.
        result = reader.Text(list, PString(rows[i].m_pszAttribute), false, value);
        // The cases are indexes into `rows`, with index 4, the vendor, falling to default; moving
        // or adding a row means changing the cases too.
        switch (i)
        {
        case 0:
            m_sUserName = value;
            break;
        case 1:
            m_sDataElementName = value;
            break;
        case 2:
            // A number of 300 is stored as 44, that is 300 - 256.
            m_ui1AccessType = static_cast<unsigned char>(CWQFieldReader::Number(value));
            break;
        case 3:
            m_i4SecurityCoordinateId = CWQFieldReader::Number(value);
            break;
        default:
            m_i4Vendor = CWQFieldReader::Number(value);
            break;
        }
    }
    return result;
}

int CWQCheckAccessReq::SetUserName(const char* name)
{
    m_sUserName = PString(name);
    return RC_SUCCESS;
}

int CWQCheckAccessReq::SetDataElementName(const char* name)
{
    m_sDataElementName = PString(name);
    return RC_SUCCESS;
}

int CWQCheckAccessReq::SetAccessType(unsigned char type)
{
    m_ui1AccessType = type;
    return RC_SUCCESS;
}

int CWQCheckAccessReq::SetVendor(int vendor)
{
    m_i4Vendor = vendor;
    return RC_SUCCESS;
}

int CWQCheckAccessReq::SetSecurityCordinateID(int id)
{
    m_i4SecurityCoordinateId = id;
    return RC_SUCCESS;
}
