#pragma once

#include <deque>
#include <type_traits>

#include "cdataelementmdc.h"
#include "cmessagetranslator.h"
#include "creturncode.h"

// Turns a wrapping list element ("keylist" of "key" elements) back into a
// list of containers.
class CMessageHelper
{
public:
    CMessageHelper() = default;
    virtual ~CMessageHelper() = default;

    // Appends one container per entry of the element `name` under `position`:
    // 1, also for no entries. A list the translator cannot read gives error
    // 200 "Attribute list missing" and its result; the first entry that does
    // not read stops with its result, the entries before it stay appended.
    // Each entry reads into a fresh copy of `working`, so no entry inherits
    // what an earlier one left behind; `working` is not changed.
    template <typename T>
    int DecodeList(const PString& name, CMessagePosition& position, CMessageTranslator* translator,
                   T& working, std::deque<T>* list, CError& error)
    {
        if (translator == nullptr || list == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        std::deque<CMessageAttributeList> entries;
        const int result = translator->Decode(entries, position, name);
        if (result != RC_SUCCESS)
        {
            error.SetMessage(CError::eMessageDecode, PString("Attribute list missing"));
            return result;
        }
        for (CMessageAttributeList& entry : entries)
        {
            T item = working;
            int read = RC_FAILED;
            if constexpr (std::is_same_v<T, CDataElementMdc>)
            {
                read = item.Decode(entry, error, translator);
            }
            else
            {
                read = item.Decode(entry, error);
            }
            if (read != RC_SUCCESS)
            {
                return read;
            }
            list->push_back(item);
        }
        return RC_SUCCESS;
    }
};
