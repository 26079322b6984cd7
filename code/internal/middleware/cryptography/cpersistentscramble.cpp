/*
 * Converts buffers through the scramble library in two calls each way: one with a null output to
 * learn the size, then one that writes. Between them the output is enlarged if needed, and its
 * count changes only after the second call succeeds. The stored method applies to scrambling; the
 * reverse direction passes none.
 */
#include "cpersistentscramble.h"

#include "creturncode.h"

namespace
{
int EnsureCapacity(CByteBuffer& out, unsigned int needed)
{
    if (out.GetCapacity() >= needed && out.GetData() != nullptr)
    {
        return RC_SUCCESS;
    }
    // Grow takes the increase, not the total: capacity 16 with 40 needed asks for 24 more.
    return out.Grow(needed - out.GetCapacity());
}
} // namespace

CPersistentScramble::CPersistentScramble(eScrambleMethod method) : m_eMethod(method) {}

int CPersistentScramble::GetMethod(eScrambleMethod& method) const
{
    method = m_eMethod;
    return RC_SUCCESS;
}

int CPersistentScramble::Scramble(const CByteBuffer& in, CByteBuffer& out) const
{
    unsigned int length = 0;
    int rc = scrPersistentScramble(in.GetData(), in.GetCount(), m_eMethod, nullptr, &length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = EnsureCapacity(out, length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // The variable now changes meaning, from the size needed to the room offered, and returns as
    // the bytes written.
    length = out.GetCapacity();
    rc = scrPersistentScramble(in.GetData(), in.GetCount(), m_eMethod, out.GetData(), &length);
    if (rc == RC_SUCCESS)
    {
        out.SetCount(length);
    }
    return rc;
}

int CPersistentScramble::UnScramble(const CByteBuffer& in, CByteBuffer& out) const
{
    unsigned int length = 0;
    int rc = scrPersistentUnscramble(in.GetData(), in.GetCount(), nullptr, &length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    rc = EnsureCapacity(out, length);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // As in Scramble, the full capacity is offered, not just the size asked for.
    length = out.GetCapacity();
    rc = scrPersistentUnscramble(in.GetData(), in.GetCount(), out.GetData(), &length);
    if (rc == RC_SUCCESS)
    {
        out.SetCount(length);
    }
    return rc;
}
