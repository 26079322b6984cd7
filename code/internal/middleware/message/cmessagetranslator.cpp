/*
 * Supplies the default behaviour that translators inherit on top of the operations they must
 * implement. Numbers and bytes are turned into text and pass through EncodeAttribute to Encode of
 * a one-attribute list; reading runs back from DecodeNumber through DecodeAttribute to Decode of a
 * list. Operations tied to one wire form answer RC_NOT_SUPPORTED here.
 */
#include "cmessagetranslator.h"

#include <cstdlib>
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
    if (members.size() != 1)
    {
        return RC_FAILED;
    }
    // Replaces the whole list, its name and position included, so attributes held before are gone;
    // on the failures above the caller's list is untouched.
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

int CMessageTranslator::EncodeNumber(const char* element, const char* attribute, long long value)
{
    return EncodeAttribute(element, attribute, PString(value));
}

int CMessageTranslator::EncodeBytes(const char* element, const char* attribute, const unsigned char* data,
                                    unsigned int count)
{
    PString hex;
    // Null data or a zero count skips the conversion, and the attribute is still written with an
    // empty value. The bytes 0x0A 0xFF give "0AFF".
    if (data != nullptr && count > 0)
    {
        const int made = CByteBuffer(data, count).ToHex(hex);
        if (made != RC_SUCCESS)
        {
            return made;
        }
    }
    return EncodeAttribute(element, attribute, std::move(hex));
}

int CMessageTranslator::DecodeAttribute(const char* element, const char* attribute, PString& value, bool& found)
{
    CMessageAttributeList list{PString(element)};
    const int result = Decode(list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    const CMessageAttribute* attributeFound = list.Lookup(PString(attribute));
    // Set only once the element itself was read, so callers must check the result before they look
    // at it.
    found = attributeFound != nullptr;
    if (found)
    {
        value = attributeFound->GetValue();
    }
    return RC_SUCCESS;
}

int CMessageTranslator::DecodeNumber(const char* element, const char* attribute, long long& value, bool& found)
{
    PString text;
    const int result = DecodeAttribute(element, attribute, text, found);
    if (result == RC_SUCCESS && found)
    {
        // Parsing stops at the first character that is not a digit: " -12ab" gives -12.
        value = std::strtoll(text.c_str(), nullptr, 10);
    }
    return result;
}

int CMessageTranslator::DecodeBytes(const char* /*element*/, const char* /*attribute*/,
                                    CByteBuffer& /*value*/, bool& /*found*/)
{
    // Neither output is written, so the result alone tells the caller to fall back to the text.
    return RC_NOT_SUPPORTED;
}

int CMessageTranslator::AddPrinted(std::string /*printed*/)
{
    return RC_NOT_SUPPORTED;
}

int CMessageTranslator::ReadDirect(unsigned int /*id*/, const CByteBuffer& /*content*/, CDirectBody& /*body*/,
                                   CError& /*error*/, eDirect& how)
{
    how = eDirect::eNone;
    return RC_NOT_SUPPORTED;
}

int CMessageTranslator::WriteDirect(unsigned int /*id*/, CDirectBody& /*body*/, CByteBuffer& /*out*/, bool& written)
{
    written = false;
    return RC_NOT_SUPPORTED;
}
