/*
 * Converts the full description of a data element to and from a message tree and hashes part of
 * it. The tree is a "dataelement" element with the plain values as attributes, a "tokenelement"
 * below it and, when there are keys, a list of key entries. Whether a key can be created is
 * derived from the cipher format and the key states, so each path that changes either one
 * recalculates it. Decode validates while it fills the members directly, so a failure leaves the
 * object partly updated.
 */
#include "cdataelementmdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"
#include "pcryptoctx.h"

namespace
{
// The one cipher format number for which CalculateCreateKeyProperty can answer 1.
const int kInsertKeyIdFormat = 1;

// An empty text is left out altogether, so the reader finds no such key instead of an empty value.
void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}

// Zero and negative values are left out, so a 0 set on purpose looks the same to the reader as a
// value that was not set.
void AddPositive(CMessageAttributeList& list, const char* key, int value)
{
    if (value > 0)
    {
        list.Add(CMessageAttribute(PString(key), value));
    }
}

// Hands back the result it was given, so that a caller can record the error and return in one
// statement.
int FailWith(CError& error, const char* key, const char* message, int result)
{
    error.SetMessage(CError::eAttribute, PString(message));
    error.AddParameter(PString(key));
    return result;
}

// A kept cipher setting that, once present, must be a text of 1 to 400 characters.
int KeptSetting(const CMessageAttributeList& list, const char* key, PString& field, const char* message,
                CError& error)
{
    // An absent setting is no error and skips the check, so a text already in the field is not
    // judged.
    if (CMdcFields::Kept(list, key, field) != RC_SUCCESS)
    {
        return RC_SUCCESS;
    }
    const int valid = CInDataValidation().ValidateString(field);
    return valid == RC_SUCCESS ? valid : FailWith(error, key, message, valid);
}
} // namespace

CDataElementMdc::CDataElementMdc()
    : m_i4Id(0), m_i4InitialKeyId(0), m_i4CurrentKeyId(0), m_ui1CanCreateKey(0), m_i4KeyLifeTime(0),
      m_i4DataElementType(0)
{
}

// Like the other setters of this class, it stores the value unchecked and answers 1; the range and
// format checks are made in Decode.
int CDataElementMdc::SetDataElementID(int id)
{
    m_i4Id = id;
    return RC_SUCCESS;
}

int CDataElementMdc::SetDataElementName(const PString& name)
{
    m_sName = name;
    return RC_SUCCESS;
}

int CDataElementMdc::SetDescription(const PString& description)
{
    m_sDescription = description;
    return RC_SUCCESS;
}

int CDataElementMdc::SetInitialKeyID(int id)
{
    m_i4InitialKeyId = id;
    return RC_SUCCESS;
}

int CDataElementMdc::SetCurrentKeyID(int id)
{
    m_i4CurrentKeyId = id;
    return RC_SUCCESS;
}

int CDataElementMdc::SetAlgorithm(const PString& algorithm)
{
    m_sAlgorithm = algorithm;
    return RC_SUCCESS;
}

int CDataElementMdc::SetIVSetting(const PString& setting)
{
    m_sIvSetting = setting;
    return RC_SUCCESS;
}

int CDataElementMdc::SetCheckSumSetting(const PString& setting)
{
    m_sCheckSumSetting = setting;
    return RC_SUCCESS;
}

int CDataElementMdc::SetPaddingSetting(const PString& setting)
{
    m_sPaddingSetting = setting;
    return RC_SUCCESS;
}

int CDataElementMdc::SetCipherFormat(const PString& format)
{
    m_sCipherFormat = format;
    // The create-key flag depends on the format, so it would be stale without this call.
    CalculateCreateKeyProperty();
    return RC_SUCCESS;
}

int CDataElementMdc::SetCreatedTime(const PString& time)
{
    m_sCreatedTime = time;
    return RC_SUCCESS;
}

int CDataElementMdc::SetModifiedTime(const PString& time)
{
    m_sModifiedTime = time;
    return RC_SUCCESS;
}

int CDataElementMdc::SetKeyLifeTime(int lifeTime)
{
    m_i4KeyLifeTime = lifeTime;
    return RC_SUCCESS;
}

int CDataElementMdc::SetTokenName(const PString& name)
{
    m_sTokenName = name;
    return RC_SUCCESS;
}

int CDataElementMdc::SetDataElementType(int type)
{
    m_i4DataElementType = type;
    return RC_SUCCESS;
}

int CDataElementMdc::SetKeyInfo(const std::deque<CDataElementKeyInfoMdc>& keys)
{
    m_keys = keys;
    // The states of the new keys can change the flag, so it is worked out again once the list is
    // replaced.
    CalculateCreateKeyProperty();
    return RC_SUCCESS;
}

int CDataElementMdc::SetFormatName(const PString& name)
{
    m_sFormatName = name;
    return RC_SUCCESS;
}

int CDataElementMdc::SetTokenProperty(CTokenElementMdc tokenElement)
{
    m_clTokenElement = tokenElement;
    return RC_SUCCESS;
}

// The flag becomes 1 when the format text parses to kInsertKeyIdFormat and no key has state 0.
// With that format, an empty key list gives 1, keys in states 1 and 2 give 1, and keys in states 1
// and 0 give 0.
void CDataElementMdc::CalculateCreateKeyProperty()
{
    // Cleared first, so that each early return below leaves it at 0.
    m_ui1CanCreateKey = 0;
    int format = 0;
    if (P_CiphertextGetFormatFromString(m_sCipherFormat.c_str(), &format) != RC_SUCCESS ||
        format != kInsertKeyIdFormat)
    {
        return;
    }
    for (const CDataElementKeyInfoMdc& key : m_keys)
    {
        if (key.GetKeyState() == 0)
        {
            return;
        }
    }
    m_ui1CanCreateKey = 1;
}

// Writes parents before children, because the token element and the keys need the position that
// the translator returns for the "dataelement" element. The first failure is returned at once, and
// what was written before it is not taken back here.
int CDataElementMdc::Encode(CMessageTranslator* translator, CMessagePosition& parent)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList element(PString("dataelement"));
    // Added directly and not through AddPositive, since Decode requires the key and an id of 0
    // must be written too.
    element.Add(CMessageAttribute(PString("id"), m_i4Id));
    AddText(element, "name", m_sName);
    AddText(element, "description", m_sDescription);
    AddPositive(element, "initialkey", m_i4InitialKeyId);
    AddPositive(element, "currentkey", m_i4CurrentKeyId);
    AddText(element, "algorithm", m_sAlgorithm);
    AddText(element, "ivtype", m_sIvSetting);
    AddText(element, "checksumtype", m_sCheckSumSetting);
    AddText(element, "paddingtype", m_sPaddingSetting);
    AddText(element, "ciphertextformat", m_sCipherFormat);
    // Written in both cases, as text. Decode does not read it back but derives the flag again from
    // the format and the keys.
    element.Add(CMessageAttribute(PString("allowcreatekey"), PString(m_ui1CanCreateKey == 1 ? "1" : "0")));
    AddText(element, "createtime", m_sCreatedTime);
    AddText(element, "modifiedtime", m_sModifiedTime);
    AddPositive(element, "keylifetime", m_i4KeyLifeTime);
    AddText(element, "tokenname", m_sTokenName);
    AddPositive(element, "policytype", m_i4DataElementType);
    AddText(element, "formatname", m_sFormatName);
    CMessagePosition own;
    int result = translator->Encode(element, parent, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }

    CMessageAttributeList token(PString("tokenelement"));
    result = m_clTokenElement.Encode(token);
    if (result == RC_SUCCESS)
    {
        CMessagePosition tokenAt;
        result = translator->Encode(token, own, tokenAt);
    }
    // Covers both a token element that failed to encode and one the translator refused. With no
    // keys the result at this point is success, and no key list is written.
    if (result != RC_SUCCESS || m_keys.empty())
    {
        return result;
    }

    std::deque<CMessageAttributeList> keys;
    for (CDataElementKeyInfoMdc key : m_keys)
    {
        keys.emplace_back(PString("dataelementkey"));
        // Fills the entry just appended, so the attribute lists keep the order of m_keys.
        result = key.Encode(keys.back());
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    CMessagePosition keysAt;
    // The position returned for the list is required by the call but not used afterwards.
    return translator->Encode(keys, own, keysAt);
}

// Requires "id" and "name"; the other attributes, the token element and the key list may be
// missing. The plain attributes are read from `list` itself, the two nested parts through its
// position, so `list` must already be placed on the "dataelement" element.
int CDataElementMdc::Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    int result = CMdcFields::Required(list, "id", m_i4Id, error, CMdcFields::ePlain);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = CInDataValidation().ValidateID(m_i4Id);
    if (result != RC_SUCCESS)
    {
        return FailWith(error, "id", "Invalid data element id", result);
    }
    result = CMdcFields::Required(list, "name", m_sName, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = CInDataValidation().ValidateDataElementName(m_sName);
    if (result != RC_SUCCESS)
    {
        return FailWith(error, "name", "Invalid data element name", result);
    }
    CMdcFields::Optional(list, "description", m_sDescription);
    // The results of these reads are ignored, so a missing key id does not stop the decode.
    CMdcFields::Kept(list, "initialkey", m_i4InitialKeyId, CMdcFields::ePlain);
    CMdcFields::Kept(list, "currentkey", m_i4CurrentKeyId, CMdcFields::ePlain);
    // Settings are checked in this order, so the first bad one decides the error text and the key
    // that is reported.
    const struct
    {
        const char* key;
        PString* field;
        const char* message;
    } settings[] = {{"algorithm", &m_sAlgorithm, "Invalid algorithm"},
                    {"ivtype", &m_sIvSetting, "Invalid IVSetting"},
                    {"checksumtype", &m_sCheckSumSetting, "Invalid CheckSumSetting"},
                    {"paddingtype", &m_sPaddingSetting, "Invalid PaddingSetting"}};
    for (const auto& setting : settings)
    {
        result = KeptSetting(list, setting.key, *setting.field, setting.message, error);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    if (CMdcFields::Kept(list, "ciphertextformat", m_sCipherFormat) == RC_SUCCESS)
    {
        // Parsed just to reject an unknown format; the number is dropped, and
        // CalculateCreateKeyProperty parses the text again at the end.
        int format = 0;
        result = P_CiphertextGetFormatFromString(m_sCipherFormat.c_str(), &format);
        if (result != RC_SUCCESS)
        {
            return FailWith(error, "ciphertextformat", "Invalid Ciphertext Format", result);
        }
    }
    CMdcFields::Kept(list, "createtime", m_sCreatedTime);
    CMdcFields::Kept(list, "modifiedtime", m_sModifiedTime);
    CMdcFields::Kept(list, "keylifetime", m_i4KeyLifeTime, CMdcFields::ePlain);
    CMdcFields::Kept(list, "policytype", m_i4DataElementType, CMdcFields::ePlain);
    CMdcFields::Kept(list, "tokenname", m_sTokenName);
    CMdcFields::Kept(list, "formatname", m_sFormatName);

    CMessageAttributeList token(PString("tokenelement"));
    result = translator->DecodeSubLevel(token, list.GetPosition());
    if (result == RC_SUCCESS)
    {
        result = m_clTokenElement.Decode(token, error);
        // RC_NOT_FOUND is accepted at both steps: when the sub-element is missing, and when the
        // token element's own decode answers it.
        if (result != RC_SUCCESS && result != RC_NOT_FOUND)
        {
            return result;
        }
    }
    else if (result != RC_NOT_FOUND)
    {
        return CMdcFields::Fail(error, "tokenelement", result);
    }

    std::deque<CMessageAttributeList> keys;
    result = translator->Decode(keys, list.GetPosition(), PString("dataelementkeylist"));
    // A data element without keys is valid, so RC_NOT_FOUND passes and the decode goes on.
    if (result != RC_SUCCESS && result != RC_NOT_FOUND)
    {
        error.SetMessage(CError::eMessageDecode, PString("Attribute list missing"));
        error.AddParameter(PString("dataelementkeylist"));
        return result;
    }
    // Kept apart from `result`, which may still be RC_NOT_FOUND here; returning that one would
    // turn a missing key list into a failure.
    int keysResult = RC_SUCCESS;
    for (CMessageAttributeList& entry : keys)
    {
        CDataElementKeyInfoMdc key;
        keysResult = key.Decode(entry, error);
        if (keysResult != RC_SUCCESS)
        {
            // Leaves the loop instead of the method, so the flag is still recalculated for the
            // keys already taken in before the failure is returned.
            break;
        }
        // Appends to what the object already holds: decoding the same two keys twice into one
        // object leaves four.
        m_keys.push_back(key);
    }
    // Has to come after both the format and the keys were read, as it uses the two together.
    CalculateCreateKeyProperty();
    return keysResult;
}

// Covers the id, the texts and numbers added below, but not the cipher format, the create-key
// flag, the two times, the format name, the token element or the keys; a change in those leaves
// the digest as it was. The order of the calls is part of the result.
int CDataElementMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4Id);
    hash.Add(m_sName);
    hash.AddIfNotEmpty(m_sDescription);
    // Numbers go in even when they are 0, although Encode leaves such values out of the message.
    hash.Add(m_i4InitialKeyId);
    hash.Add(m_i4CurrentKeyId);
    hash.AddIfNotEmpty(m_sAlgorithm);
    hash.AddIfNotEmpty(m_sIvSetting);
    hash.AddIfNotEmpty(m_sCheckSumSetting);
    hash.AddIfNotEmpty(m_sPaddingSetting);
    hash.Add(m_i4KeyLifeTime);
    hash.AddIfNotEmpty(m_sTokenName);
    hash.Add(m_i4DataElementType);
    return hash.Final(digest);
}
