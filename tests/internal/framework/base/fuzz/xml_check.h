#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "cxmldocument.h"

// One fuzz input: parse it as a document and, when that works, print it and
// walk its elements through the wrappers (iteratively: down through first
// children that are elements, then along siblings and back up). Memory
// errors are the sanitizers' to catch; the result is false only when the
// wrappers contradict themselves.
inline bool XmlCheckOne(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument doc;
    if (doc.Parse(text.c_str()) != 1)
    {
        unsigned int row = 0, column = 0;
        PString error;
        return doc.GetError(row, column, error) == 1;
    }
    PString printed;
    doc.ToString(printed);
    CXmlElement* root = doc.GetRootElement();
    if (!root)
    {
        return true;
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
