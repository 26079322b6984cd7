#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tinyxml.h>

#include "cxmldocument.h"

// Deepest element and largest attribute count of a parsed tree, counted
// with an explicit stack so that a tree that should never have been built
// cannot overflow this one.
struct stXmlShape
{
    unsigned int depth = 0;
    unsigned int attributes = 0;
};

inline stXmlShape XmlShapeOf(const TiXmlNode& top)
{
    stXmlShape shape;
    const TiXmlNode* at = top.FirstChild();
    unsigned int depth = 1;
    while (at)
    {
        if (const TiXmlElement* element = at->ToElement())
        {
            shape.depth = depth > shape.depth ? depth : shape.depth;
            unsigned int count = 0;
            for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
            {
                ++count;
            }
            shape.attributes = count > shape.attributes ? count : shape.attributes;
        }
        if (at->FirstChild())
        {
            at = at->FirstChild();
            ++depth;
            continue;
        }
        while (at && !at->NextSibling())
        {
            at = at->Parent();
            --depth;
            if (at == &top)
            {
                return shape;
            }
        }
        if (at)
        {
            at = at->NextSibling();
        }
    }
    return shape;
}

// Inputs this short cannot nest deep enough to hurt the parser on any stack
// the checks run on, so the guard's verdict can be compared with the
// parser's own reading of them.
const size_t kXmlCompareBelow = 3000;

// TinyXML reads past the end of a UTF-8 text that ends inside a character;
// the guard refuses such a text, but may refuse it for something earlier
// without looking that far, so the comparison leaves these texts out.
inline bool XmlMayEndInsideACharacter(const std::string& text)
{
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back)
    {
        if (static_cast<unsigned char>(text[text.size() - back]) >= 0xc2)
        {
            return true;
        }
    }
    return false;
}

inline bool XmlRefusedByGuard(const std::string& why)
{
    return why == "Elements nested too deeply" || why == "Too many attributes in one element" ||
           why == "Character cut off by the end of the text";
}

// One fuzz input: parse it as a document and, when that works, print it and
// walk its elements through the wrappers (iteratively: down through first
// children that are elements, then along siblings and back up). Memory
// errors are the sanitizers' to catch; the result is false when the
// wrappers contradict themselves, when a tree deeper or wider than the
// guard allows was built, or (for short inputs) when the guard and the
// parser disagree.
inline bool XmlCheckOne(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc;
    const int parsed = doc.Parse(text.c_str());
    unsigned int row = 0, column = 0;
    PString error;
    if (parsed != 1 && doc.GetError(row, column, error) != 1)
    {
        return false;
    }
    const std::string why = parsed == 1 ? std::string() : std::string(error.c_str());
    // the parsers read up to the first zero byte
    if (size < kXmlCompareBelow && !XmlMayEndInsideACharacter(std::string(text.c_str())))
    {
        TiXmlDocument raw;
        raw.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        const stXmlShape shape = XmlShapeOf(raw);
        const bool tooDeep = shape.depth > CXmlDocument::m_ui4MaxDepth;
        const bool tooWide = shape.attributes > CXmlDocument::m_ui4MaxAttributes;
        if (XmlRefusedByGuard(why))
        {
            // refused: the parser must have gone too far, or failed anyway
            // (the guard may read on past the point where the parser stops)
            if (!raw.Error() && !tooDeep && !tooWide)
            {
                return false;
            }
        }
        else if ((parsed == 1) == raw.Error())
        {
            return false;
        }
    }
    if (parsed != 1)
    {
        return true;
    }
    PString printed;
    doc.ToString(printed);
    CXmlElement* root = doc.GetRootElement();
    if (!root)
    {
        return true;
    }
    // An empty element one level below the limit costs the parser one call
    // and is let through.
    const stXmlShape shape = XmlShapeOf(*root->GetElement()->GetDocument());
    if (shape.depth > CXmlDocument::m_ui4MaxDepth + 1 || shape.attributes > CXmlDocument::m_ui4MaxAttributes)
    {
        return false;
    }
    CXmlElement at = *root;
    unsigned int depth = 0;
    while (true)
    {
        PString value;
        at.GetText(value);
        std::map<PString, PString> attributes;
        at.GetAttributes(attributes);
        for (const auto& a : attributes)
        {
            int number = 0;
            if (at.GetAttribute(a.first.c_str(), number) != 1)
            {
                return false;
            }
        }
        CXmlElement child;
        if (at.GetFirstChild(child) == 1 && !child.IsEmpty())
        {
            at = child;
            ++depth;
            continue;
        }
        CXmlElement sibling;
        while (at.GetSibling(sibling) != 1)
        {
            if (depth == 0)
            {
                return true;
            }
            CXmlElement parent;
            if (at.GetParent(parent) != 1)
            {
                return false;
            }
            at = parent;
            --depth;
        }
        at = sibling;
    }
}
