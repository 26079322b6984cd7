#pragma once

// Views of attribute lists for the container tests.

#include <string>

#include "cmessageattributelist.h"

// "a=1,b=2", attributes in list order.
inline std::string Describe(const CMessageAttributeList& list)
{
    std::string text;
    for (unsigned int i = 0; i < list.GetCount(); ++i)
    {
        text += std::string(i == 0 ? "" : ",") + list[i].GetName().c_str() + "=" + list[i].GetValue().c_str();
    }
    return text;
}
