#pragma once

#include "cerror.h"
#include "cmessageattributelist.h"

class CMessageTranslator;

// Root of the policy data containers. A container writes itself into one
// attribute list or, for a whole element tree, through a translator, and
// reads itself back with validation. Every form a container does not
// provide answers -9.
class CBaseMdc
{
public:
    CBaseMdc() = default;
    CBaseMdc(const CBaseMdc& other) = default;
    CBaseMdc& operator=(const CBaseMdc& other) = default;
    virtual ~CBaseMdc() = default;

    virtual int Encode(CMessageAttributeList& list);
    virtual int Encode(CMessageTranslator* translator);
    virtual int Decode(CMessageAttributeList& list, CError& error);
    virtual int Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator);
};
