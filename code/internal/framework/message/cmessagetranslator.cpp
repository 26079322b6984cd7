/*
 * Builds the simpler translator calls on the more general ones: attribute calls wrap their strings
 * in an attribute list, a single-list Decode runs the one that collects members, and LoadBody
 * packs its parts into a request for LoadData.
 */
#include "cmessagetranslator.h"

#include <utility>

#include "creturncode.h"

int CMessageTranslator::Terminate()
{
    return RC_SUCCESS;
}

int CMessageTranslator::Decode(CMessageAttributeList& list)
{
    std::deque<CMessageAttributeList> members;
    const int result = Decode(members, list.GetName());
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // No member or more than one is a failure here, and list keeps what it held.
    if (members.size() != 1)
    {
        return RC_FAILED;
    }
    list = members.front();
    return RC_SUCCESS;
}

int CMessageTranslator::LoadBody(const CHeader& header, const CRequestInfo& info, const CByteBuffer& content)
{
    CRequest loaded;
    loaded.SetHeader(header);
    loaded.SetRequestInfo(info);
    loaded.SetContent(content);
    return LoadData(loaded);
}

int CMessageTranslator::EncodeAttribute(const char* element, const char* attribute, PString value)
{
    return Encode(CMessageAttributeList(PString(element), CMessageAttribute(PString(attribute), std::move(value))));
}

// RC_SUCCESS with found false means that the element is there but lacks the attribute; value is
// then left alone.
int CMessageTranslator::DecodeAttribute(const char* element, const char* attribute, PString& value, bool& found)
{
    CMessageAttributeList list{PString(element)};
    const int result = Decode(list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    const CMessageAttribute* attributeFound = list.Lookup(PString(attribute));
    found = attributeFound != nullptr;
    if (found)
    {
        value = attributeFound->GetValue();
    }
    return RC_SUCCESS;
}

int CMessageTranslator::AddPrinted(std::string /*printed*/)
{
    return RC_NOT_SUPPORTED;
}
