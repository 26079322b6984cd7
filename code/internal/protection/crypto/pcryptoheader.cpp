/*
 * Writes and reads a two-byte ciphertext header that names the key, and converts header formats to
 * and from their names. The header is one big-endian 16-bit word: the top three bits hold 001 and
 * the low 13 bits the key ID. P_CiphertextSetKeyId builds that word and P_CiphertextGetKeyId takes
 * it apart, and both refuse key ID 0.
 */
#include "pcryptoctx.h"

#include <cstring>

#include "creturncode.h"
#include "pcryptoutil.h"

namespace
{

// The position is the format value plus one, since the lowest format is -1. Both conversion
// functions rely on this order, so a new format needs its name at the matching place.
const char* const s_formatNames[] = {"CT_HEADER_FORMAT_INVALID", "CT_HEADER_FORMAT_NONE",
                                     "CT_HEADER_INSERT_KEYID_V1"};

} // namespace

int P_CiphertextGetHeaderSize(int format, unsigned int* size)
{
    if (size == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (format == CT_HEADER_INSERT_KEYID_V1)
    {
        *size = 2;
        return RC_SUCCESS;
    }
    *size = 0;
    return RC_INVALID_FORMAT;
}

int P_CiphertextGetStringFromFormat(int format, char* text, unsigned int* length)
{
    if (length == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (format < CT_HEADER_FORMAT_INVALID || format > CT_HEADER_INSERT_KEYID_V1)
    {
        return RC_INVALID_TYPE;
    }
    const char* name = s_formatNames[format + 1];
    const unsigned int nameLength = static_cast<unsigned int>(strlen(name));
    // A null text asks for the size: the length with the terminator comes back along with
    // RC_BUFFER_TOO_SMALL.
    if (text == nullptr)
    {
        *length = nameLength + 1;
        return RC_BUFFER_TOO_SMALL;
    }
    const unsigned int capacity = *length;
    // The terminator has to fit as well: CT_HEADER_FORMAT_NONE has 21 characters, so a capacity of
    // 21 is too small and 22 is enough.
    if (capacity == 0 || capacity <= nameLength)
    {
        *length = 0;
        return capacity == 0 ? RC_INVALID_PARAMETER : RC_BUFFER_TOO_SMALL;
    }
    memcpy(text, name, nameLength + 1);
    *length = nameLength + 1;
    return RC_SUCCESS;
}

int P_CiphertextGetFormatFromString(const char* text, int* format)
{
    if (text == nullptr || format == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    for (int i = 0; i < 3; ++i)
    {
        if (strcmp(text, s_formatNames[i]) == 0)
        {
            *format = i - 1;
            return RC_SUCCESS;
        }
    }
    return RC_INVALID_FORMAT;
}

int P_CiphertextSetKeyId(int format, unsigned int keyId, unsigned char* out, unsigned int outCapacity,
                         unsigned int* written, stP_RETURNINFO* msg)
{
    if (format != CT_HEADER_INSERT_KEYID_V1)
    {
        P_cryptoSetMsg(msg, "Unsupported format");
        return RC_INVALID_PARAMETER;
    }
    if (keyId == 0)
    {
        P_cryptoSetMsg(msg, "Invalid key ID");
        return RC_INVALID_PARAMETER;
    }
    if (keyId > P_CT_MAX_KEY_ID)
    {
        P_cryptoSetMsg(msg, "Invalid key ID - exceeds max nr of keys");
        return RC_INVALID_PARAMETER;
    }
    if (outCapacity < 2)
    {
        P_cryptoSetMsg(msg, "Buffer too small!");
        return RC_BUFFER_TOO_SMALL;
    }
    if (out == nullptr || written == nullptr)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    // Key ID 300 is 0x012C, which makes the word 0x212C and the bytes 0x21 and 0x2C.
    const unsigned int word = 0x2000u + keyId;
    out[0] = static_cast<unsigned char>(word >> 8);
    out[1] = static_cast<unsigned char>(word);
    *written = 2;
    return RC_SUCCESS;
}

int P_CiphertextGetKeyId(const unsigned char* data, unsigned int dataLength, unsigned int* keyId,
                         stP_RETURNINFO* msg)
{
    if (data == nullptr || keyId == nullptr || dataLength < 2)
    {
        P_cryptoSetMsg(msg, "Invalid parameter!");
        return RC_INVALID_PARAMETER;
    }
    const unsigned int word = (static_cast<unsigned int>(data[0]) << 8) | data[1];
    // The shift leaves just the three marker bits: 0x212C >> 13 is 1, and the mask below gives
    // back 0x012C, or 300. On an error *keyId keeps its old value.
    if ((word >> 13) != 1)
    {
        P_cryptoSetMsg(msg, "Invalid ciphertext format");
        return RC_INVALID_FORMAT;
    }
    if ((word & 0x1FFF) == 0)
    {
        P_cryptoSetMsg(msg, "Invalid key ID");
        return RC_INVALID_FORMAT;
    }
    *keyId = word & 0x1FFF;
    return RC_SUCCESS;
}
