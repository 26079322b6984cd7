/*
 * Holds two ids that travel as message attributes, with a digest taken over the same pair.
 */
#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// Links a mask to a data element.
class CMaskDataElementLinkMdc : public CBaseMdc
{
public:
    CMaskDataElementLinkMdc() = default;
    CMaskDataElementLinkMdc(const CMaskDataElementLinkMdc& other) = default;
    CMaskDataElementLinkMdc& operator=(const CMaskDataElementLinkMdc& other) = default;
    ~CMaskDataElementLinkMdc() override = default;

    // "maskid", "dataelementid". 1.
    int Encode(CMessageAttributeList& list) override;
    // Both ids must be 0 or above: 1, else 0.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // Feeds the mask id, then the data element id, and returns the digest's result.
    int GetHash(CByteBuffer& digest) const;

    int GetMaskID() const { return m_i4MaskId; }
    // The sign is not checked here; Decode is where a negative id is refused.
    void SetMaskID(int id) { m_i4MaskId = id; }
    int GetDataElementID() const { return m_i4DataElementId; }
    void SetDataElementID(int id) { m_i4DataElementId = id; }

private:
    // Zero is within the range Decode accepts, so a default link can be encoded and read back.
    int m_i4MaskId = 0;
    int m_i4DataElementId = 0;
};
