/*
 * Holds a key record, moves it to and from attribute lists and digests its descriptive fields. The
 * key value gets special care: assignment, SetKeyValue and the destructor wipe the old text before
 * it is replaced or released. Decode validates as it reads and returns at the first bad field, so
 * the fields before it are already changed by then.
 */
#include "ckeymdc.h"

#include <cstdlib>

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"
#include "secretwipe.h"

namespace
{
// Reads a number leniently through its text: strtol takes the leading digits, so "12ab" gives 12,
// and empty or non-numeric text gives 0 instead of an error.
int WholeNumber(const CMessageAttributeList& list, const char* key)
{
    PString text;
    CMdcFields::Optional(list, key, text);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Zero and negative values are left out; WholeNumber reads the missing key back as 0, so a 0
// survives the round trip.
void AddPositive(CMessageAttributeList& list, const char* key, int value)
{
    if (value > 0)
    {
        list.Add(CMessageAttribute(PString(key), value));
    }
}

void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}
} // namespace

CKeyMdc::CKeyMdc()
    : m_i4IvEnabled(0), m_sIvSetting("IV_NONE"), m_sChecksum("CHECKSUM_NONE"), m_sPadding("PADDING_PKCS5"),
      m_i4KeyId(0), m_i4KeyState(0), m_i4DataStoreId(0), m_i4DataElementId(0)
{
}

// Written by hand so that the old key value is wiped before it is overwritten. A field added to
// the class must be added here as well, or assignment would silently skip it.
CKeyMdc& CKeyMdc::operator=(const CKeyMdc& other)
{
    // Without this test a self-assignment would wipe the key value and then copy the wiped text.
    if (this != &other)
    {
        WipeSecret(m_sKeyValue);
        m_sAlgorithm = other.m_sAlgorithm;
        m_i4IvEnabled = other.m_i4IvEnabled;
        m_sIvSetting = other.m_sIvSetting;
        m_sChecksum = other.m_sChecksum;
        m_sPadding = other.m_sPadding;
        m_sKeyValue = other.m_sKeyValue;
        m_i4KeyId = other.m_i4KeyId;
        m_i4KeyState = other.m_i4KeyState;
        m_sKeyStatusDescription = other.m_sKeyStatusDescription;
        m_sKeyTime = other.m_sKeyTime;
        m_i4DataStoreId = other.m_i4DataStoreId;
        m_i4DataElementId = other.m_i4DataElementId;
    }
    return *this;
}

CKeyMdc::~CKeyMdc()
{
    WipeSecret(m_sKeyValue);
}

// The wipe comes before the copy, so value must not refer to m_sKeyValue itself.
void CKeyMdc::SetKeyValue(const PString& value)
{
    WipeSecret(m_sKeyValue);
    m_sKeyValue = value;
}

int CKeyMdc::Encode(CMessageAttributeList& list)
{
    AddText(list, "keyvalue", m_sKeyValue);
    AddText(list, "algorithm", m_sAlgorithm);
    AddPositive(list, "ivenabled", m_i4IvEnabled);
    // The constructor gives the three settings default texts, so without this test a record with
    // no algorithm would still send them.
    if (m_sAlgorithm.length() != 0)
    {
        AddText(list, "ivtype", m_sIvSetting);
        AddText(list, "checksumtype", m_sChecksum);
        AddText(list, "paddingtype", m_sPadding);
    }
    AddPositive(list, "keystate", m_i4KeyState);
    AddText(list, "keystatusdescription", m_sKeyStatusDescription);
    AddText(list, "keycreationtime", m_sKeyTime);
    AddPositive(list, "id", m_i4KeyId);
    AddPositive(list, "datastoreid", m_i4DataStoreId);
    AddPositive(list, "dataelementid", m_i4DataElementId);
    return RC_SUCCESS;
}

int CKeyMdc::Decode(CMessageAttributeList& list, CError& error)
{
    const CInDataValidation validation;
    CMdcFields::Optional(list, "algorithm", m_sAlgorithm);
    int result = validation.ValidateString(m_sAlgorithm);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "algorithm", result);
    }
    m_i4IvEnabled = WholeNumber(list, "ivenabled");
    result = validation.ValidateBoolean(m_i4IvEnabled);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "ivenabled", result);
    }
    // Pairs each key with its field so that one loop reads, checks and reports them alike; the
    // error names the key that failed.
    const struct
    {
        const char* key;
        PString* field;
    } settings[] = {{"ivtype", &m_sIvSetting}, {"checksumtype", &m_sChecksum}, {"paddingtype", &m_sPadding}};
    for (const auto& setting : settings)
    {
        CMdcFields::Optional(list, setting.key, *setting.field);
        result = validation.ValidateString(*setting.field);
        if (result != RC_SUCCESS)
        {
            return CMdcFields::Fail(error, setting.key, result);
        }
    }
    PString value;
    CMdcFields::Optional(list, "keyvalue", value);
    SetKeyValue(value);
    // SetKeyValue has made its own copy, so this local one is wiped at once instead of being
    // released with the text still in it.
    WipeSecret(value);
    m_i4KeyState = WholeNumber(list, "keystate");
    result = validation.ValidateNumber(m_i4KeyState);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "keystate", result);
    }
    CMdcFields::Kept(list, "keystatusdescription", m_sKeyStatusDescription);
    CMdcFields::Optional(list, "keycreationtime", m_sKeyTime);
    m_i4KeyId = WholeNumber(list, "id");
    m_i4DataStoreId = WholeNumber(list, "datastoreid");
    m_i4DataElementId = WholeNumber(list, "dataelementid");
    return RC_SUCCESS;
}

// The digest depends on the order of these calls; moving one changes the hash of the same record.
int CKeyMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_sAlgorithm);
    hash.Add(m_i4IvEnabled);
    hash.Add(m_sIvSetting);
    hash.Add(m_sChecksum);
    hash.Add(m_sPadding);
    hash.Add(m_i4KeyId);
    hash.Add(m_i4KeyState);
    // The two descriptive texts may be empty and are then skipped, whereas an empty algorithm or
    // cipher setting makes the hash fail.
    hash.AddIfNotEmpty(m_sKeyStatusDescription);
    hash.AddIfNotEmpty(m_sKeyTime);
    hash.Add(m_i4DataStoreId);
    hash.Add(m_i4DataElementId);
    return hash.Final(digest);
}

int CKeyMdc::EncodeKeyList(const std::deque<CKeyMdc>& keys, CMessageTranslator* translator,
                           CMessagePosition& parent)
{
    std::deque<CMessageAttributeList> lists;
    // Copied because Encode is not const; the destructor wipes the key value of each copy at the
    // end of its round.
    for (CKeyMdc key : keys)
    {
        lists.emplace_back(PString("key"));
        key.Encode(lists.back());
    }
    CMessagePosition added;
    return translator->Encode(lists, parent, added);
}
