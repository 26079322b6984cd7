/*
 * Stores the attributes that an element does not hold in the tree, in lists keyed by element
 * address, and hangs the store on the document's user data so that an attached node can reach it.
 * Copying and dropping lists walk the tree by its links instead of recursing. Printing writes only
 * wide elements and their ancestors by hand and gives the other parts to the TinyXML printer. The
 * store must be destroyed before its document, and lists dropped before their elements.
 */
#include "cxmlextraattributes.h"

#include <tinyxml.h>
#include <unordered_set>

namespace
{
// The next node after node in document order within root's subtree.
const TiXmlNode* nextInSubtree(const TiXmlNode* node, const TiXmlNode* root)
{
    if (node->FirstChild())
    {
        return node->FirstChild();
    }
    // Climbing stops at root, so siblings of root are not visited. With root r holding a and c,
    // and a holding b, the order is r, a, b, c: from b the climb reaches a, whose sibling is c.
    while (node != root)
    {
        if (node->NextSibling())
        {
            return node->NextSibling();
        }
        node = node->Parent();
    }
    return nullptr;
}

TiXmlNode* nextInSubtree(TiXmlNode* node, const TiXmlNode* root)
{
    return const_cast<TiXmlNode*>(nextInSubtree(const_cast<const TiXmlNode*>(node), root));
}

void printCompact(const TiXmlNode& node, std::string& out)
{
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    node.Accept(&printer);
    out += printer.Str();
}

// Writes the elements that hold a wide element (or are one) itself and
// hands everything else to the library's printer, so the text is the same.
class CWidePrinter : public TiXmlVisitor
{
public:
    CWidePrinter(const std::unordered_set<const TiXmlNode*>& holders,
                 const std::unordered_map<const TiXmlElement*, CXmlExtraAttributes::List>& lists, std::string& out)
        : m_holders(holders), m_lists(lists), m_out(out)
    {
    }

    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override
    {
        if (m_holders.count(&element) == 0)
        {
            printCompact(element, m_out);
            // False keeps the library from visiting the children, which are already printed.
            return false;
        }
        m_out += '<';
        m_out += element.Value();
        for (const TiXmlAttribute* attribute = first; attribute; attribute = attribute->Next())
        {
            m_out += ' ';
            attribute->Print(nullptr, 0, &m_out);
        }
        auto found = m_lists.find(&element);
        if (found != m_lists.end())
        {
            for (const auto& extra : found->second)
            {
                m_out += ' ';
                // A temporary attribute gives the list entry the same quoting and escaping as
                // those in the tree.
                TiXmlAttribute(extra.first.c_str(), extra.second.c_str()).Print(nullptr, 0, &m_out);
            }
        }
        m_out += element.FirstChild() ? ">" : " />";
        return true;
    }
    bool VisitExit(const TiXmlElement& element) override
    {
        // The library calls this even after VisitEnter returned false, so the holder test keeps a
        // closing tag from being written twice; an element without children was already closed by
        // its opening tag.
        if (m_holders.count(&element) != 0 && element.FirstChild())
        {
            m_out += "</";
            m_out += element.Value();
            m_out += '>';
        }
        return true;
    }
    bool Visit(const TiXmlDeclaration& node) override { return Leaf(node); }
    bool Visit(const TiXmlText& node) override { return Leaf(node); }
    bool Visit(const TiXmlComment& node) override { return Leaf(node); }
    bool Visit(const TiXmlUnknown& node) override { return Leaf(node); }

private:
    bool Leaf(const TiXmlNode& node)
    {
        printCompact(node, m_out);
        return true;
    }

    const std::unordered_set<const TiXmlNode*>& m_holders;
    const std::unordered_map<const TiXmlElement*, CXmlExtraAttributes::List>& m_lists;
    std::string& m_out;
};
} // namespace

CXmlExtraAttributes::CXmlExtraAttributes(TiXmlDocument* document) : m_pDocument(document)
{
    m_pDocument->SetUserData(this);
}

CXmlExtraAttributes::~CXmlExtraAttributes()
{
    m_pDocument->SetUserData(nullptr);
}

CXmlExtraAttributes* CXmlExtraAttributes::Of(const TiXmlNode* node)
{
    const TiXmlDocument* document = node ? node->GetDocument() : nullptr;
    return document ? static_cast<CXmlExtraAttributes*>(const_cast<void*>(document->GetUserData())) : nullptr;
}

CXmlExtraAttributes::List* CXmlExtraAttributes::Find(const TiXmlElement* element)
{
    CXmlExtraAttributes* store = Of(element);
    if (!store || store->m_mLists.empty())
    {
        return nullptr;
    }
    auto found = store->m_mLists.find(element);
    // Map values keep their address when the table grows, so the pointer stays valid until the
    // element is forgotten or the store cleared.
    return found == store->m_mLists.end() ? nullptr : &found->second;
}

void CXmlExtraAttributes::Forget(const TiXmlNode* subtree)
{
    for (const TiXmlNode* node = subtree; node && !m_mLists.empty(); node = nextInSubtree(node, subtree))
    {
        if (const TiXmlElement* element = node->ToElement())
        {
            m_mLists.erase(element);
        }
    }
}

void CXmlExtraAttributes::CopyInto(const TiXmlNode& from, TiXmlNode& to)
{
    const CXmlExtraAttributes* store = Of(&from);
    if (!store || store->m_mLists.empty())
    {
        return;
    }
    const TiXmlNode* source = &from;
    TiXmlNode* target = &to;
    // Both walks take the same steps because the copy has the same shape, so source and target are
    // matching nodes each time round.
    while (source && target)
    {
        if (const TiXmlElement* element = source->ToElement())
        {
            auto found = store->m_mLists.find(element);
            if (found != store->m_mLists.end() && target->ToElement())
            {
                for (const auto& attribute : found->second)
                {
                    target->ToElement()->SetAttribute(attribute.first.c_str(), attribute.second.c_str());
                }
            }
        }
        source = nextInSubtree(source, &from);
        target = nextInSubtree(target, &to);
    }
}

void CXmlExtraAttributes::Print(const TiXmlNode& node, std::string& out)
{
    const CXmlExtraAttributes* store = Of(&node);
    if (!store || store->m_mLists.empty())
    {
        printCompact(node, out);
        return;
    }
    std::unordered_set<const TiXmlNode*> holders;
    for (const auto& entry : store->m_mLists)
    {
        // A node already in the set has its ancestors there too, so the climb stops: of two wide
        // siblings, the second adds only itself. Shared paths are thus walked once.
        for (const TiXmlNode* up = entry.first; up && holders.insert(up).second; up = up->Parent())
        {
        }
    }
    CWidePrinter printer(holders, store->m_mLists, out);
    node.Accept(&printer);
}
