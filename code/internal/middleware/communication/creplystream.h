#pragma once

#include <algorithm>

#include "cbytebuffer.h"
#include "creturncode.h"

// The reply side of the transports that answer a send with a stored text.
class CReplyStream
{
public:
    // Hands the reply out piece by piece from a read position: 1 with the
    // next min(left, capacity) bytes (count 0 once all is out); 0 when there
    // is no reply.
    static int HandOut(const CByteBuffer& reply, unsigned int length, unsigned int& position,
                       CByteBuffer& data)
    {
        if (length == 0)
        {
            return RC_FAILED;
        }
        const unsigned int left = length - std::min(position, length);
        const unsigned int n = std::min(left, data.GetCapacity());
        data.SetCount(0);
        if (n > 0 && data.Add(reply.GetData() + position, n) != RC_SUCCESS)
        {
            return RC_OUT_OF_MEMORY;
        }
        position += n;
        return RC_SUCCESS;
    }
};
