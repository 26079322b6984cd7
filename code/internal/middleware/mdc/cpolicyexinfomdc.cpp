/*
 * Moves one policy with its three lists between fields and a message tree, and digests it. Encode
 * writes the "policyexinfo" element first and keeps the position the translator hands back, then
 * hangs the lists below it. Data elements write and read through the translator themselves, while
 * authorisation entries and settings only fill or read an attribute list. Decode adds to the three
 * lists, so a reused object keeps its earlier entries.
 */
#include "cpolicyexinfomdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagehelper.h"
#include "cmessagetranslator.h"
#include "creturncode.h"

namespace
{
void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}

// Builds one attribute list per entry, in order, and hands them to the translator in a single
// call. The entries are a copy, so the non-const Encode never touches the caller's list. An empty
// list writes nothing.
template <typename T>
int EncodeEntries(std::deque<T> entries, const char* name, CMessageTranslator* translator,
                  CMessagePosition& parent)
{
    if (entries.empty())
    {
        return RC_SUCCESS;
    }
    std::deque<CMessageAttributeList> lists;
    for (T& entry : entries)
    {
        lists.emplace_back(PString(name));
        entry.Encode(lists.back());
    }
    CMessagePosition added;
    return translator->Encode(lists, parent, added);
}

// Stops at the first entry that cannot be hashed and answers its result. The digests go in by list
// order, so reordering the entries changes the outcome; an empty list adds nothing.
template <typename T> int FeedDigests(const std::deque<T>& entries, CMdcDigest& hash)
{
    for (const T& entry : entries)
    {
        CByteBuffer part;
        const int result = entry.GetHash(part);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        hash.Add(part);
    }
    return RC_SUCCESS;
}
} // namespace

// A policy whose type is never set is written with "0". Decoding a list without "policytype"
// replaces that by "", which Encode then leaves out.
CPolicyExInfoMdc::CPolicyExInfoMdc() : m_sPolicyType("0") {}

int CPolicyExInfoMdc::SetPolicyName(const PString& name)
{
    m_sPolicyName = name;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetDefaultDEName(const PString& name)
{
    m_sDefaultDeName = name;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetPolicyType(const PString& type)
{
    m_sPolicyType = type;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetPolicyType(unsigned int type)
{
    m_sPolicyType = PString(type);
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetDataElementList(const std::deque<CDataElementMdc>& list)
{
    m_dataElements = list;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetPolicyAuthList(const std::deque<CPolicyAuthMdc>& list)
{
    m_auths = list;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::SetDataElementSettingList(const std::deque<CDataElementSettingMdc>& list)
{
    m_settings = list;
    return RC_SUCCESS;
}

int CPolicyExInfoMdc::Encode(CMessageTranslator* translator)
{
    CMessagePosition position;
    return Encode(translator, position, 0);
}

int CPolicyExInfoMdc::Encode(CMessageTranslator* translator, CMessagePosition& position)
{
    return Encode(translator, position, 1);
}

int CPolicyExInfoMdc::Encode(CMessageTranslator* translator, CMessagePosition& position,
                             unsigned char underParent)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList policy(PString("policyexinfo"));
    AddText(policy, "policyname", m_sPolicyName);
    AddText(policy, "defaultdename", m_sDefaultDeName);
    AddText(policy, "policytype", m_sPolicyType);
    CMessagePosition own;
    // Both forms fill own, the parent position for everything written below; only the first one
    // uses the caller's position.
    int result =
        underParent != 0 ? translator->Encode(policy, position, own) : translator->Encode(policy, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Written even when there are no data elements, because Decode fails if it cannot read this
    // list.
    CMessagePosition elementsAt;
    result = translator->Encode(CMessageAttributeList(PString("dataelementlist")), own, elementsAt);
    // Testing result in the loop condition covers two cases: if the list element itself failed, no
    // data element is written, and the first data element that fails ends the loop.
    for (auto it = m_dataElements.begin(); result == RC_SUCCESS && it != m_dataElements.end(); ++it)
    {
        result = it->Encode(translator, elementsAt);
    }
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = EncodeEntries(m_auths, "policyauth", translator, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return EncodeEntries(m_settings, "dataelementsetting", translator, own);
}

int CPolicyExInfoMdc::Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMdcFields::Optional(list, "policyname", m_sPolicyName);
    int result = CInDataValidation().ValidatePolicyName(m_sPolicyName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "policyname", result);
    }
    CMdcFields::Optional(list, "defaultdename", m_sDefaultDeName);
    CMdcFields::Optional(list, "policytype", m_sPolicyType);

    // This list is required: a failure to read it is recorded with its key and ends the decoding,
    // unlike the two lists further down, which may be absent.
    std::deque<CMessageAttributeList> elements;
    result = translator->Decode(elements, list.GetPosition(), PString("dataelementlist"));
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "dataelementlist", result);
    }
    for (CMessageAttributeList& entry : elements)
    {
        CDataElementMdc element;
        result = element.Decode(entry, error, translator);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        m_dataElements.push_back(element);
    }
    // The blank auth is the template DecodeList copies for each entry. RC_NOT_FOUND means the
    // policy has no such list and reading goes on; another failure returns at once, with the data
    // elements already added left in place.
    CMessageHelper helper;
    CPolicyAuthMdc auth;
    result =
        helper.DecodeList(PString("policyauthlist"), list.GetPosition(), translator, auth, &m_auths, error);
    if (result != RC_SUCCESS && result != RC_NOT_FOUND)
    {
        return result;
    }
    CDataElementSettingMdc setting;
    result = helper.DecodeList(PString("dataelementsettinglist"), list.GetPosition(), translator, setting,
                               &m_settings, error);
    return (result == RC_SUCCESS || result == RC_NOT_FOUND) ? RC_SUCCESS : result;
}

// The policy type is not part of the digest. Authorisation entries need their encrypted password
// set, which Decode does not do, otherwise their failure becomes the result here.
int CPolicyExInfoMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_sPolicyName);
    hash.AddIfNotEmpty(m_sDefaultDeName);
    // An empty policy name has already failed the digest at this point, so the entries are not
    // hashed for nothing.
    int result = hash.Result();
    if (result == RC_SUCCESS)
    {
        result = FeedDigests(m_dataElements, hash);
    }
    if (result == RC_SUCCESS)
    {
        result = FeedDigests(m_auths, hash);
    }
    if (result == RC_SUCCESS)
    {
        result = FeedDigests(m_settings, hash);
    }
    return result == RC_SUCCESS ? hash.Final(digest) : result;
}
