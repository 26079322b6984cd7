/*
 * Supplies what a transport inherits when it implements just the basic operations. A gathering
 * send is checked, joined into one buffer and passed to the subclass's Send; a receive into the
 * caller's memory goes through the subclass's Receive and a copy. Sending with separate header
 * lines is refused, in step with SeparateHeaders answering false.
 */
#include "ccommunicationinterface.h"

#include <algorithm>
#include <cstring>

#include "creturncode.h"

namespace
{
// Largest receive of the copying ReceiveInto: a body announced large is not
// allocated ahead of its bytes.
constexpr unsigned int kCopyChunk = 64 * 1024;
} // namespace

CCommunicationInterface::CCommunicationInterface() : m_i4PortNumber(0) {}

CCommunicationInterface::~CCommunicationInterface() = default;

int CCommunicationInterface::Send(const CByteBuffer& /*data*/, const std::deque<PString>& /*headers*/)
{
    return RC_FAILED;
}

bool CCommunicationInterface::SeparateHeaders() const
{
    return false;
}

int CCommunicationInterface::PartsTotal(const stSendPart* parts, unsigned int count, unsigned int& total)
{
    total = 0;
    if (parts == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Summed in 64 bits because 32 would wrap: two parts of 0x80000000 bytes would come to 0 and
    // pass the limit below.
    unsigned long long sum = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (parts[i].m_pData == nullptr && parts[i].m_ui4Count != 0)
        {
            return RC_INVALID_PARAMETER;
        }
        sum += parts[i].m_ui4Count;
    }
    if (sum > 0xFFFFFFFFull)
    {
        return RC_INVALID_PARAMETER;
    }
    total = static_cast<unsigned int>(sum);
    return RC_SUCCESS;
}

int CCommunicationInterface::SendParts(const stSendPart* parts, unsigned int count)
{
    unsigned int total = 0;
    const int valid = PartsTotal(parts, count, total);
    if (valid != RC_SUCCESS)
    {
        return valid;
    }
    // Everything is joined before the first byte goes out, so running out of memory here never
    // leaves half a message sent.
    CByteBuffer joined(total);
    if (joined.GetCapacity() < total)
    {
        return RC_OUT_OF_MEMORY;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        // Empty parts are skipped, since PartsTotal lets their data be null.
        if (parts[i].m_ui4Count != 0 && joined.Add(parts[i].m_pData, parts[i].m_ui4Count) != RC_SUCCESS)
        {
            return RC_OUT_OF_MEMORY;
        }
    }
    return Send(joined);
}

int CCommunicationInterface::ReceiveInto(unsigned char* data, unsigned int capacity, unsigned int& count)
{
    count = 0;
    if (data == nullptr || capacity == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    // A caller offering 1 MiB gets at most 64 KiB from one call and has to call again for the
    // rest.
    const unsigned int asked = std::min(capacity, kCopyChunk);
    CByteBuffer chunk(asked);
    if (chunk.GetCapacity() < asked)
    {
        return RC_OUT_OF_MEMORY;
    }
    const int rc = Receive(chunk);
    if (rc == RC_SUCCESS)
    {
        // Never trust a transport to stay within the capacity it was given.
        count = std::min(chunk.GetCount(), asked);
        memcpy(data, chunk.GetData(), count);
    }
    return rc;
}
