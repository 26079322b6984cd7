/*
 * Carries a list query or its answer as element trees. Encode writes the stored contents if there
 * are any, otherwise the request elements built from the tag name, condition, values and order
 * clause. Decode tries the record lists first, then the single tag element, after which the filter
 * and the order clause are read in that order. Reading moves forward through the document, so an
 * element fetched while looking for the filter is kept in m_clPending for the order clause. Trees
 * are written and read by recursion, with the translator handling one element's attributes at a
 * time.
 */
#include "cappservicemessage.h"

#include <string>
#include <tinyxml.h>

#include "creturncode.h"

namespace
{
const char* const kFilter = "filter";
const char* const kCondition = "condition";
const char* const kWhere = "where";
const char* const kValue = "value";
const char* const kOrder = "order";
const char* const kOrderBy = "orderbystmt";

CMessagePosition PositionOf(const CXmlElement& element)
{
    CMessagePosition position;
    position.GetPosition() = element;
    return position;
}

// The first child element, skipping text and comments.
CXmlElement FirstChildElement(const CXmlElement& element)
{
    // An empty element has a null handle and gives an empty element back, so calls can be nested
    // without a check in between.
    TiXmlElement* handle = element.GetElement();
    return CXmlElement(handle ? handle->FirstChildElement() : nullptr);
}

PString ElementName(const CMessageAttributeList& list)
{
    return list.GetPosition().GetPosition().GetName();
}
} // namespace

CAppServiceMessage::CAppServiceMessage(const PString& tagName) : CBaseMessage(0), m_sTagName(tagName) {}

PString CAppServiceMessage::GetListTagName() const
{
    // The tag name "user" gives "userlist".
    return m_sTagName + PString("list");
}

int CAppServiceMessage::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // Contents take precedence: once one has been added, the condition, values and order clause
    // are not written.
    if (m_contents.empty())
    {
        return EncodeRequest(*translator);
    }
    // A lone content without children is one element, so no position has to be kept for hanging a
    // subtree on it.
    if (m_contents.size() == 1 && m_contents.front().m_children.empty())
    {
        return translator->Encode(m_contents.front().m_clAttributeList);
    }
    for (CMessageContent& content : m_contents)
    {
        CMessagePosition added;
        int result = translator->Encode(content.m_clAttributeList, added);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        for (CMessageContent& child : content.m_children)
        {
            // A later content that goes well must not hide a lost subtree.
            result = EncodeContents(child, added);
            if (result != RC_SUCCESS)
            {
                return result;
            }
        }
    }
    return RC_SUCCESS;
}

int CAppServiceMessage::EncodeRequest(CMessageTranslator& translator)
{
    CMessagePosition tag;
    int result = translator.Encode(CMessageAttributeList(m_sTagName), tag);
    if (result == RC_SUCCESS && m_sWhereCondition.length() != 0)
    {
        CMessagePosition filter;
        result =
            translator.Encode(CMessageAttributeList(PString(kFilter), CMessageAttribute(PString(kCondition),
                                                                                        m_sWhereCondition)),
                              filter);
        // Values are written under a filter that was itself written. Without a condition they are
        // left out, as there is nothing for them to fill.
        if (result == RC_SUCCESS && !m_whereValues.empty())
        {
            std::deque<CMessageAttributeList> lists;
            for (const PString& value : m_whereValues)
            {
                // One element per value, in the order they were added, because the condition
                // refers to them by position: for 5 and 7, the first "?" stands for 5 and the
                // second for 7.
                lists.emplace_back(PString(kWhere), CMessageAttribute(PString(kValue), value));
            }
            CMessagePosition added;
            result = translator.Encode(lists, filter, added);
        }
    }
    // The order clause goes out even after a failure before it; a failure
    // of its own is reported unless an earlier one is.
    if (m_sOrderByClause.length() != 0)
    {
        const int order = translator.Encode(
            CMessageAttributeList(PString(kOrder), CMessageAttribute(PString(kOrderBy), m_sOrderByClause)));
        if (result == RC_SUCCESS)
        {
            result = order;
        }
    }
    return result;
}

int CAppServiceMessage::EncodeContents(CMessageContent& content, CMessagePosition& parent)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // Receives the place of the element just written, which becomes the parent for the children. A
    // failure ends the loop at once and is handed up through each level of the recursion; elements
    // written before it are not taken back.
    CMessagePosition added;
    int result = translator->Encode(content.m_clAttributeList, parent, added);
    for (std::size_t i = 0; result == RC_SUCCESS && i < content.m_children.size(); ++i)
    {
        result = EncodeContents(content.m_children[i], added);
    }
    return result;
}

CMessageContent CAppServiceMessage::ExtractContents(CMessagePosition& position)
{
    CMessageContent content;
    const CXmlElement element = position.GetPosition();
    CXmlElement child = FirstChildElement(element);
    if (!child.IsEmpty())
    {
        // GetSibling overwrites the child with its successor, so the loop needs a first child that
        // exists; the check before it ensures that. The recursion goes down before moving
        // sideways, which keeps the children in document order.
        do
        {
            CMessagePosition at = PositionOf(child);
            content.m_children.push_back(ExtractContents(at));
        } while (child.GetSibling(child) == RC_SUCCESS);
    }
    CMessageAttributeList list(element.GetName());
    CMessageTranslator* translator = GetTranslator();
    if (translator != nullptr)
    {
        // The result is not checked: an element whose attributes cannot be read still yields a
        // content with its name and its children.
        translator->Decode(list, position);
    }
    content.m_clAttributeList = list;
    return content;
}

bool CAppServiceMessage::DecodeLists(CMessageTranslator& translator, CError& error, int& result)
{
    // True means that `result` is final and Decode returns it as it stands. False sends Decode on
    // to the single form. That also happens when one or more lists were read and nothing follows
    // them; the contents gathered so far stay, and a single form that is not found then ends in
    // success.
    std::deque<CMessageAttributeList> lists;
    PString name = GetListTagName();
    result = translator.Decode(lists, name);
    if (result == RC_NOT_FOUND)
    {
        return false;
    }
    while (result == RC_SUCCESS)
    {
        if (lists.empty())
        {
            // An empty list of records, or a following element that holds
            // none: a content without children ends the reading.
            m_contents.emplace_back(name);
            return true;
        }
        CXmlElement wrapper;
        // The parent of the first record is the list element itself. It supplies the name from the
        // second round on, when `name` is empty, and marks the place from which the next read
        // continues.
        lists.front().GetPosition().GetPosition().GetParent(wrapper);
        CMessageContent content(name.length() != 0 ? name : wrapper.GetName());
        for (CMessageAttributeList& member : lists)
        {
            content.m_children.push_back(ExtractContents(member.GetPosition()));
        }
        m_contents.push_back(std::move(content));
        // The same container serves each round; without clearing it, records of this list could
        // turn up again in the next content.
        lists.clear();
        name = PString();
        result = translator.Decode(lists, PositionOf(wrapper), name);
    }
    if (result == RC_NOT_FOUND)
    {
        return false;
    }
    // Any other failure is reported under the list's name, even when it came from a later element.
    // Contents read before it remain in the message.
    error.SetMessage(CError::eAttribute);
    error.AddParameter(GetListTagName());
    return true;
}

int CAppServiceMessage::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    int result = RC_SUCCESS;
    if (DecodeLists(*translator, error, result))
    {
        return result;
    }
    CMessageAttributeList single(m_sTagName);
    result = translator->Decode(single);
    // Neither a list nor a single element is a valid, empty message: success without contents.
    if (result == RC_NOT_FOUND)
    {
        return RC_SUCCESS;
    }
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eAttribute);
        error.AddParameter(m_sTagName);
        return result;
    }
    m_contents.push_back(ExtractContents(single.GetPosition()));
    // The filter has to be tried first, since it may fetch the order element and leave it for the
    // next call. Both return success whatever they find, so their results carry nothing to check.
    ExtractFilterTag();
    ExtractOrderByClause();
    return RC_SUCCESS;
}

int CAppServiceMessage::ExtractFilterTag()
{
    CMessageTranslator* translator = GetTranslator();
    CMessageAttributeList list{PString(kFilter)};
    if (translator == nullptr || translator->Decode(list) != RC_SUCCESS)
    {
        return RC_SUCCESS;
    }
    // Found by name: a request without a condition has no "filter", and
    // its order clause comes right after the record element.
    if (ElementName(list) != PString(kFilter))
    {
        // The element has been read by now, so it is passed on instead of being looked for again.
        m_clPending = list;
        m_bPending = true;
        return RC_SUCCESS;
    }
    const CMessageAttribute* condition = list.Lookup(PString(kCondition));
    if (condition == nullptr)
    {
        return RC_SUCCESS;
    }
    m_sWhereCondition = condition->GetValue();
    // Two levels down: from "filter" to its "wherelist", and from there to the first "where".
    CXmlElement where = FirstChildElement(FirstChildElement(list.GetPosition().GetPosition()));
    if (where.IsEmpty())
    {
        return RC_SUCCESS;
    }
    do
    {
        PString value;
        if (where.GetAttribute(kValue, value) != RC_SUCCESS)
        {
            // Stopping instead of skipping keeps later values from sliding to an earlier position:
            // of 5, a "where" without a value, and 7, just 5 is taken.
            break;
        }
        m_whereValues.push_back(value);
    } while (where.GetSibling(where) == RC_SUCCESS);
    return RC_SUCCESS;
}

int CAppServiceMessage::ExtractOrderByClause()
{
    CMessageAttributeList list{PString(kOrder)};
    if (m_bPending)
    {
        list = m_clPending;
        // Cleared so that the kept element is used once; a further call reads from the document.
        m_bPending = false;
    }
    else
    {
        CMessageTranslator* translator = GetTranslator();
        if (translator == nullptr || translator->Decode(list) != RC_SUCCESS)
        {
            return RC_SUCCESS;
        }
    }
    const CMessageAttribute* clause = list.Lookup(PString(kOrderBy));
    // The name is checked for both sources, because the kept element is known merely not to be a
    // filter. An element of another name is dropped and the clause stays as it was.
    if (ElementName(list) == PString(kOrder) && clause != nullptr)
    {
        m_sOrderByClause = clause->GetValue();
    }
    return RC_SUCCESS;
}

PString CAppServiceMessage::ToXmlString() const
{
    // Packing may create a translator and changes state, so it runs on a copy. The copy has the
    // tag name and the contents but not the status, so a message in error still shows its
    // contents. Without contents it packs as a bare tag element.
    CAppServiceMessage copy(m_sTagName);
    for (const CMessageContent& content : m_contents)
    {
        copy.AddContent(content);
    }
    CRequest request;
    if (copy.Pack(request) != RC_SUCCESS)
    {
        return PString();
    }
    const CByteBuffer& content = request.GetContent();
    const unsigned char* data = content.GetData();
    if (data == nullptr)
    {
        return PString();
    }
    // The byte count bounds the read, as the buffer need not end in a zero byte. Going through
    // c_str() means that a zero byte inside the data would end the text there.
    return PString(std::string(reinterpret_cast<const char*>(data), content.GetCount()).c_str());
}
