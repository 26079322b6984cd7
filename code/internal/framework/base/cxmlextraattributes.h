#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// The attributes of a parsed element beyond its first m_ui4InTree, in
// document order. The parser looks every new attribute up among the earlier
// ones of its element, so an element keeps only a few in the tree and the
// rest here: parsing stays linear in the number of attributes. One store
// belongs to one document and is found from any node of it.
class CXmlExtraAttributes
{
public:
    using List = std::vector<std::pair<std::string, std::string>>;

    static constexpr unsigned int m_ui4InTree = 64;

    explicit CXmlExtraAttributes(TiXmlDocument* document);
    ~CXmlExtraAttributes();
    CXmlExtraAttributes(const CXmlExtraAttributes&) = delete;
    CXmlExtraAttributes& operator=(const CXmlExtraAttributes&) = delete;

    // The store of the node's document; null for a free-standing node.
    static CXmlExtraAttributes* Of(const TiXmlNode* node);
    // The extra attributes of the element, null when it has none.
    static List* Find(const TiXmlElement* element);

    void Set(const TiXmlElement* element, List&& attributes) { m_mLists[element] = std::move(attributes); }
    // Drops the lists of the subtree's elements before it is destroyed.
    void Forget(const TiXmlNode* subtree);
    void Clear() { m_mLists.clear(); }
    bool Empty() const { return m_mLists.empty(); }

    // Puts the extra attributes of from's subtree into the attribute sets
    // of to's, a copy of the same shape (for copies and printing; this costs
    // what the parser's own attribute set costs).
    static void CopyInto(const TiXmlNode& from, TiXmlNode& to);
    // Appends the node (a document or an element) as the library's printer
    // writes it without indentation or line breaks, each element with every
    // attribute; in time linear in the text.
    static void Print(const TiXmlNode& node, std::string& out);

private:
    TiXmlDocument* m_pDocument;
    std::unordered_map<const TiXmlElement*, List> m_mLists;
};
