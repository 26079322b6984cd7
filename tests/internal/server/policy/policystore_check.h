#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cjsoncapabilities.h"
#include "cpolicycapabilities.h"
#include "cpolicyjsonpublisher.h"

// One input of the policy-store fuzz target: the capability check and then
// the store over the checked text. Both must come back with one of their
// documented codes, whatever the bytes.
inline bool PolicyStoreCheckOne(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    static const CJsonCapabilities s_builtIn = []
    {
        CJsonCapabilities c;
        c.Load(CPolicyCapabilities::GetBuiltInDocument(), nullptr);
        return c;
    }();
    CJsonCapabilities check = s_builtIn;
    const int checked = check.Validate(text, nullptr);
    if (checked != 1 && checked != 0 && checked != -7 && checked != -19)
        return false;
    CPolicyJsonPublisher publisher(nullptr, nullptr);
    const int stored = publisher.Store(text);
    switch (stored)
    {
    case 1:
    case 0:
    case -1:
    case -7:
    case -8:
    case -16:
    case -18:
    case -43:
        return true;
    default:
        return false;
    }
}
