/*
 * Builds, measures, frees, reads and writes messages made of a head and a linked chain of typed
 * fields, where a list field holds a further chain. On the way out, fillField gives fields their
 * values, P_MSGPROCSetMsgField attaches the chain and records its size as the body length, and
 * P_MSGPROCMsg2Buff relies on that recorded length when it writes. On the way in,
 * P_MSGPROCBuff2Msg reads the head, cuts out the body and lets readChain rebuild the chain.
 * Measuring, freeing, reading and writing all recurse into nested lists. A message owns its chain
 * and a list field its children, so freeing the top releases the whole tree.
 */
#include "pmsgproc.h"

#include <cstdlib>
#include <cstring>

#include "creadcursor.h"
#include "creturncode.h"
#include "preturninfo.h"

namespace
{
const char* const kInvalidParameter = "Invalid parameter!";
const char* const kInvalidFieldType = "Invalid field type";

int invalidParameter(char* info)
{
    P_setInfoMessage(kInvalidParameter, info);
    return RC_INVALID_PARAMETER;
}

int invalidFieldType(char* info)
{
    P_setInfoMessage(kInvalidFieldType, info);
    return RC_INVALID_PARAMETER;
}

bool isByteType(uint8_t type)
{
    return type == MSGPROC_TEXT || type == MSGPROC_BYTES;
}

stMSGPROC_FIELD* allocBlank()
{
    // calloc: type 0, length 0, value and next null
    return static_cast<stMSGPROC_FIELD*>(calloc(1, sizeof(stMSGPROC_FIELD)));
}

// Releases what a field's value owns; the field itself stays.
int freeValue(stMSGPROC_FIELD* field, char* info);

// Goes on after a field that freeValue reports, so that one unknown type does not keep the rest
// from being freed; the last failure is returned. A null chain gives success.
int freeChain(stMSGPROC_FIELD* chain, char* info)
{
    int result = RC_SUCCESS;
    while (chain)
    {
        stMSGPROC_FIELD* next = chain->m_pNext;
        const int rc = freeValue(chain, info);
        if (rc != RC_SUCCESS)
        {
            result = rc;
        }
        free(chain);
        chain = next;
    }
    return result;
}

// The type decides which union member owns memory, so it must still match the value when this
// runs. A type that is not integer, text, bytes or list has nothing to release and gives
// RC_INVALID_PARAMETER; a blank field counts among those.
int freeValue(stMSGPROC_FIELD* field, char* info)
{
    int result = RC_SUCCESS;
    if (isByteType(field->m_ui1Type))
    {
        free(field->m_pValue);
    }
    else if (field->m_ui1Type == MSGPROC_LIST)
    {
        result = freeChain(field->m_pChildren, info);
    }
    else if (field->m_ui1Type != MSGPROC_INT)
    {
        result = invalidParameter(info);
    }
    field->m_pValue = nullptr;
    return result;
}

// Size in bytes of a chain on the wire; nested lists are measured again
// rather than trusting their stored length.
int chainSize(const stMSGPROC_FIELD* chain, uint32_t* size, char* info)
{
    if (!chain || !size)
    {
        return invalidParameter(info);
    }
    // Summed in 64 bits so that a huge length shows up as a large total instead of wrapping; the
    // check after each field keeps the sum small enough for the next addition. An integer followed
    // by a 3-byte text gives (5 + 4) + (5 + 3) = 17.
    uint64_t total = 0;
    for (const stMSGPROC_FIELD* f = chain; f; f = f->m_pNext)
    {
        switch (f->m_ui1Type)
        {
        case MSGPROC_INT:
            total += MSGPROC_FIELD_HEAD_SIZE + 4;
            break;
        case MSGPROC_TEXT:
        case MSGPROC_BYTES:
            total += MSGPROC_FIELD_HEAD_SIZE + uint64_t(f->m_ui4Length);
            break;
        case MSGPROC_LIST:
        {
            uint32_t nested = 0;
            const int rc = chainSize(f->m_pChildren, &nested, info);
            if (rc != RC_SUCCESS)
            {
                return rc;
            }
            total += MSGPROC_FIELD_HEAD_SIZE + uint64_t(nested);
            break;
        }
        default:
            return invalidFieldType(info);
        }
        if (total > UINT32_MAX - MSGPROC_HEAD_SIZE)
        {
            // a message of this size could not be written
            return invalidParameter(info);
        }
    }
    *size = uint32_t(total);
    return RC_SUCCESS;
}

// Fills a field (blank or freshly emptied) with a value; on failure the field
// holds no value.
int fillField(stMSGPROC_FIELD* field, unsigned int type, uint32_t length, const void* value, char* info)
{
    // The type is cut to its low byte before the switch, so 0x107 is handled and stored as
    // MSGPROC_BYTES.
    field->m_ui1Type = uint8_t(type & 0xFF);
    field->m_ui4Length = length;
    field->m_pValue = nullptr;
    switch (field->m_ui1Type)
    {
    case MSGPROC_BLANK:
        field->m_ui4Length = 0;
        return RC_SUCCESS;
    case MSGPROC_INT:
        if (!value)
        {
            return invalidParameter(info);
        }
        // The value is copied in host byte order and may be unaligned; writeChain turns it into
        // big-endian.
        memcpy(&field->m_i4Value, value, sizeof(int32_t));
        return RC_SUCCESS;
    case MSGPROC_TEXT:
    case MSGPROC_BYTES:
        if (length == 0)
        {
            return RC_SUCCESS;
        }
        if (!value)
        {
            // the writer would have no bytes to put behind the length
            return invalidParameter(info);
        }
        field->m_pValue = static_cast<unsigned char*>(malloc(length));
        if (!field->m_pValue)
        {
            return RC_OUT_OF_MEMORY;
        }
        memcpy(field->m_pValue, value, length);
        return RC_SUCCESS;
    case MSGPROC_LIST:
    {
        if (!value)
        {
            return invalidParameter(info);
        }
        uint32_t size = 0;
        // Measuring also validates the chain, nested lists included, before it is taken over. On a
        // refusal the caller still owns it, and the general message replaces the one chainSize
        // set.
        if (chainSize(static_cast<const stMSGPROC_FIELD*>(value), &size, info) != RC_SUCCESS)
        {
            return invalidParameter(info);
        }
        field->m_ui4Length = size;
        // The chain is linked, not copied: from here on the field owns it and freeValue will
        // release it.
        field->m_pChildren = static_cast<stMSGPROC_FIELD*>(const_cast<void*>(value));
        return RC_SUCCESS;
    }
    default:
        return invalidParameter(info);
    }
}

// Bounded output: refuses to write past the end it was given.
class CWriteCursor
{
public:
    CWriteCursor(unsigned char* data, size_t size) : m_pData(data), m_uSize(size) {}

    bool PutU8(uint8_t v) { return Put(&v, 1); }
    bool PutU32BE(uint32_t v)
    {
        const unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return Put(b, 4);
    }
    bool Put(const void* p, size_t n)
    {
        // Compares against the space left rather than adding n to the position, which could wrap.
        // The subtraction cannot, because m_uPos never passes m_uSize.
        if (m_uSize - m_uPos < n)
        {
            return false;
        }
        if (n)
        {
            memcpy(m_pData + m_uPos, p, n);
        }
        m_uPos += n;
        return true;
    }

private:
    unsigned char* m_pData;
    size_t m_uSize;
    size_t m_uPos = 0;
};

// Writes the stored length words without measuring again, so a nested chain that was changed after
// its list field was filled needs that field set anew first. The type is checked before the head
// goes out, but fields written before a failure stay in the buffer.
int writeChain(const stMSGPROC_FIELD* chain, CWriteCursor& out, char* info)
{
    for (const stMSGPROC_FIELD* f = chain; f; f = f->m_pNext)
    {
        const bool known =
            f->m_ui1Type == MSGPROC_INT || isByteType(f->m_ui1Type) || f->m_ui1Type == MSGPROC_LIST;
        if (!known)
        {
            return invalidFieldType(info);
        }
        if (!out.PutU8(f->m_ui1Type) || !out.PutU32BE(f->m_ui4Length))
        {
            return RC_BUFFER_TOO_SMALL;
        }
        if (f->m_ui1Type == MSGPROC_INT)
        {
            if (!out.PutU32BE(uint32_t(f->m_i4Value)))
            {
                return RC_BUFFER_TOO_SMALL;
            }
        }
        else if (f->m_ui1Type == MSGPROC_LIST)
        {
            if (!f->m_pChildren)
            {
                return invalidParameter(info);
            }
            const int rc = writeChain(f->m_pChildren, out, info);
            if (rc != RC_SUCCESS)
            {
                return rc;
            }
        }
        else if (f->m_ui4Length)
        {
            if (!f->m_pValue)
            {
                return invalidParameter(info);
            }
            if (!out.Put(f->m_pValue, f->m_ui4Length))
            {
                return RC_BUFFER_TOO_SMALL;
            }
        }
    }
    return RC_SUCCESS;
}

// Reading. A failure either reports where the chain stopped (the field head
// just read) so that the caller can compare it with the body length, or is
// fatal: malformed framing, which no stop position can make acceptable.
constexpr size_t kNoStop = SIZE_MAX;

// One state is shared by all nesting levels of a read, so fatal set deep inside a list is seen by
// every enclosing readChain on the way back.
struct stReadState
{
    char* info;
    bool fatal;
};

int fieldOverrun(stReadState& st)
{
    P_setInfoMessage("Field runs past the end of its list", st.info);
    st.fatal = true;
    return RC_BUFFER_TOO_SMALL;
}

// Reads the chain that fills cur exactly, linking its fields from *link.
int readChain(CReadCursor cur, stMSGPROC_FIELD** link, unsigned int depth, stReadState& st, size_t& stop)
{
    // Stays kNoStop on each path that returns early, which tells P_MSGPROCBuff2Msg to hand on the
    // result unchanged.
    stop = kNoStop;
    if (cur.Empty() || !link)
    {
        return invalidParameter(st.info);
    }
    while (true)
    {
        if (cur.Remaining() < MSGPROC_FIELD_HEAD_SIZE)
        {
            return fieldOverrun(st);
        }
        // The blank field is linked before its content is read, so after a failure it is reachable
        // from the message and gets freed with it. Its zeroed union makes that work even when a
        // text or list has its type but no value yet.
        stMSGPROC_FIELD* field = allocBlank();
        if (!field)
        {
            return RC_OUT_OF_MEMORY;
        }
        *link = field;
        link = &field->m_pNext;

        uint8_t type = 0;
        uint32_t length = 0;
        // These two reads need no check, since the five bytes of the field head were found to be
        // present above.
        cur.ReadU8(type);
        cur.ReadU32BE(length);
        field->m_ui1Type = type;
        field->m_ui4Length = length;
        const size_t afterHead = cur.Position();

        int rc = RC_SUCCESS;
        switch (type)
        {
        case MSGPROC_INT:
        {
            uint32_t v = 0;
            if (!cur.ReadU32BE(v))
            {
                return fieldOverrun(st);
            }
            field->m_i4Value = int32_t(v);
            break;
        }
        case MSGPROC_TEXT:
        case MSGPROC_BYTES:
            if (length == 0)
            {
                break;
            }
            // Checked before the allocation, so a length word larger than the data cannot cause a
            // large malloc.
            if (cur.Remaining() < length)
            {
                return fieldOverrun(st);
            }
            field->m_pValue = static_cast<unsigned char*>(malloc(length));
            if (!field->m_pValue)
            {
                rc = RC_OUT_OF_MEMORY;
                break;
            }
            cur.ReadBytes(field->m_pValue, length);
            break;
        case MSGPROC_LIST:
        {
            CReadCursor nested;
            if (!cur.Take(length, nested))
            {
                return fieldOverrun(st);
            }
            // The body is read at depth 0, so eight lists inside one another are accepted and the
            // ninth is refused. This bounds the recursion whatever the input holds.
            if (depth + 1 > MSGPROC_MAX_DEPTH)
            {
                P_setInfoMessage("Field lists nested too deeply", st.info);
                st.fatal = true;
                return RC_INVALID_PARAMETER;
            }
            size_t nestedStop = kNoStop;
            // The nested stop position is dropped: when the nested chain fails without being
            // fatal, this level reports the end of its own list field's head instead.
            rc = readChain(nested, &field->m_pChildren, depth + 1, st, nestedStop);
            break;
        }
        default:
            rc = invalidFieldType(st.info);
            break;
        }
        if (rc != RC_SUCCESS)
        {
            if (!st.fatal)
            {
                stop = afterHead;
            }
            return rc;
        }
        // The chain ends exactly where its bytes do; there is no end marker. Any bytes left over
        // must form another field, so one to four of them fail the head check at the top of the
        // loop.
        if (cur.Empty())
        {
            stop = cur.Position();
            return RC_SUCCESS;
        }
    }
}
} // namespace

int P_MSGPROCmsgNew(stMSGPROC_MSG** msg, uint32_t msgType, char* info)
{
    if (!msg)
    {
        return invalidParameter(info);
    }
    *msg = nullptr;
    auto* m = static_cast<stMSGPROC_MSG*>(calloc(1, sizeof(stMSGPROC_MSG)));
    if (!m)
    {
        return RC_OUT_OF_MEMORY;
    }
    m->m_ui4FirstWord = MSGPROC_FIRST_WORD;
    m->m_ui4MsgType = msgType;
    *msg = m;
    return RC_SUCCESS;
}

int P_MSGPROCmsgFieldNew(stMSGPROC_FIELD** field, unsigned int type, uint32_t length, const void* value,
                         char* info)
{
    if (!field)
    {
        return invalidParameter(info);
    }
    *field = nullptr;
    stMSGPROC_FIELD* f = allocBlank();
    if (!f)
    {
        return RC_OUT_OF_MEMORY;
    }
    const int rc = fillField(f, type, length, value, info);
    if (rc != RC_SUCCESS)
    {
        free(f); // fillField leaves no value behind on failure
        return rc;
    }
    *field = f;
    return RC_SUCCESS;
}

int P_MSGPROCmsgFieldSet(stMSGPROC_FIELD* field, unsigned int type, uint32_t length, const void* value,
                         char* info)
{
    if (!field || !value)
    {
        return invalidParameter(info);
    }
    // Fill a scratch copy first so that a refused value leaves the field as it
    // was, and a value that points into the old bytes is still readable.
    stMSGPROC_FIELD scratch{};
    // For a list this measures the chain again, which makes setting a list field to its own chain
    // the way to refresh its length after children were added.
    const int rc = fillField(&scratch, type, length, value, info);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // When the new value is the very chain the field already holds, releasing the old value would
    // free what scratch now points to.
    const bool keepsChain = field->m_ui1Type == MSGPROC_LIST && scratch.m_ui1Type == MSGPROC_LIST &&
                            field->m_pChildren == scratch.m_pChildren;
    if (!keepsChain)
    {
        // The result is ignored because a field that was blank until now would report an error
        // here although it has nothing to release.
        freeValue(field, nullptr);
    }
    field->m_ui1Type = scratch.m_ui1Type;
    field->m_ui4Length = scratch.m_ui4Length;
    field->m_pValue = scratch.m_pValue; // copies the whole union
    return RC_SUCCESS;
}

int P_MSGPROCSetMsgField(stMSGPROC_MSG* msg, stMSGPROC_FIELD* chain, char* info)
{
    if (!msg || !chain)
    {
        return invalidParameter(info);
    }
    // Passing the chain already attached just measures it again, for use after fields were added
    // to it.
    if (msg->m_pFields != chain)
    {
        freeChain(msg->m_pFields, nullptr);
        msg->m_pFields = chain;
    }
    uint32_t size = 0;
    // The chain is attached before it is measured, so even when this fails the message owns it and
    // the caller must not free it. The body length then keeps its earlier value.
    const int rc = chainSize(chain, &size, info);
    if (rc == RC_SUCCESS)
    {
        msg->m_ui4BodyLength = size;
    }
    return rc;
}

int P_MSGPROCmsgFieldFree(stMSGPROC_FIELD** chain, char* info)
{
    if (!chain)
    {
        return invalidParameter(info);
    }
    const int rc = freeChain(*chain, info);
    *chain = nullptr;
    return rc;
}

int P_MSGPROCmsgFree(stMSGPROC_MSG** msg, char* info)
{
    if (!msg || !*msg)
    {
        return invalidParameter(info);
    }
    // An unknown field type in the chain is not reported here; the chain is freed all the same and
    // the call succeeds.
    freeChain((*msg)->m_pFields, nullptr);
    free(*msg);
    *msg = nullptr;
    return RC_SUCCESS;
}

int P_MSGPROCBuff2Msg(stMSGPROC_MSG* msg, uint32_t count, const unsigned char* bytes, char* info)
{
    if (!msg || !bytes)
    {
        return invalidParameter(info);
    }
    if (count < MSGPROC_HEAD_SIZE)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    CReadCursor cur(bytes, count);
    cur.ReadU32BE(msg->m_ui4FirstWord);
    cur.ReadU32BE(msg->m_ui4MsgType);
    cur.ReadU32BE(msg->m_ui4BodyLength);
    CReadCursor body;
    if (!cur.Take(msg->m_ui4BodyLength, body))
    {
        return RC_BUFFER_TOO_SMALL;
    }
    // The old chain is released once the new body is known to lie within the given bytes, so input
    // that is too short leaves it attached.
    freeChain(msg->m_pFields, nullptr);
    msg->m_pFields = nullptr;

    stReadState st{info, false};
    size_t stop = kNoStop;
    const int rc = readChain(body, &msg->m_pFields, 0, st, stop);
    if (stop == kNoStop)
    {
        return rc;
    }
    // A failure keeps its own code if the chain stopped right at the end of the body, otherwise it
    // becomes RC_FAILED. With an unknown type in the first field, a 5-byte body stops at 5 and
    // gives -1, while a 9-byte body also stops at 5 and gives 0.
    return stop == msg->m_ui4BodyLength ? rc : RC_FAILED;
}

int P_MSGPROCMsg2Buff(const stMSGPROC_MSG* msg, uint32_t* size, unsigned char* buffer, char* info)
{
    if (!msg || !size)
    {
        return invalidParameter(info);
    }
    const uint32_t body = (msg->m_pFields && msg->m_ui4BodyLength) ? msg->m_ui4BodyLength : 0;
    if (body > UINT32_MAX - MSGPROC_HEAD_SIZE)
    {
        return invalidParameter(info);
    }
    // For a body length of 17 this is 29; the check above keeps the sum from wrapping.
    const uint32_t needed = MSGPROC_HEAD_SIZE + body;
    if (!buffer || *size < needed)
    {
        *size = needed;
        return RC_BUFFER_TOO_SMALL;
    }
    // Limited to the needed size and not to *size, so a larger buffer is not touched beyond the
    // size that was computed.
    CWriteCursor out(buffer, needed);
    out.PutU32BE(msg->m_ui4FirstWord);
    out.PutU32BE(msg->m_ui4MsgType);
    out.PutU32BE(msg->m_ui4BodyLength);
    // A message without fields ends here with its 12-byte head already in the buffer.
    if (!msg->m_pFields)
    {
        return invalidParameter(info);
    }
    return writeChain(msg->m_pFields, out, info);
}
