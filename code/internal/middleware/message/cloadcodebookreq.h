#pragma once

#include <deque>

#include "cbasemessage.h"
#include "ppolicyshm.h"

// The policy manager's in-process request to load the token elements and
// codebooks of the data elements it has just published: the publication
// time and, per data element, its name and its token element's name. It
// travels as a text/xml body: "datetime"("time") holding
// "dataelementlist" of "dataelement"("name", "tokenname").
class CLoadCodebookReq : public CBaseMessage
{
public:
    explicit CLoadCodebookReq(const unsigned int& messageId);
    ~CLoadCodebookReq() override = default;

    // The time goes as the signed decimal text of its low 32 bits, all the
    // codebook share keeps. 1, or the first failure; no records write
    // "datetime" alone.
    int Encode() override;
    // Appends the records read to those held. Results: 1; the translator's
    // code with error 600 "datetime" without that element; -8 with error
    // 600 "time", "name" or "tokenname" for a missing attribute (records
    // before it are kept); -8 with error 200 "Attribute list missing" and
    // "dataelementlist" when there are no records, the time then set. A
    // name that is empty or does not fit its 56-byte field stays empty.
    int Decode(CError& error) override;

    long GetLastUpdatedTime() const { return m_i8LastUpdatedTime; }
    void SetLastUpdatedTime(long time) { m_i8LastUpdatedTime = time; }
    std::deque<stP_DATAELEMENT_KEY> GetPublishedDataElements() const { return m_publishedDataElements; }
    void SetPublishedDataElements(const std::deque<stP_DATAELEMENT_KEY>& records)
    {
        m_publishedDataElements = records;
    }

private:
    long m_i8LastUpdatedTime;
    std::deque<stP_DATAELEMENT_KEY> m_publishedDataElements;
};
