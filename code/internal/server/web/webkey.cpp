#include "webkey.h"

#include "creturncode.h"
#include "secretwipe.h"

namespace WebKey
{
int Decode(const PString& uid, const PString& base64, CByteBuffer& keyValue, PString& reason)
{
    if (uid.size() == 0)
    {
        reason = PString("Invalid content, the key has no UID");
        return RC_PARSE_ERROR;
    }
    CByteBuffer decoded(64u);
    if (decoded.DecodeBase64(base64) != RC_SUCCESS || decoded.GetCount() != KEY_LENGTH)
    {
        WipeSecret(decoded);
        reason = PString("Invalid content, the key value is not a base64 encoded 256-bit key");
        return RC_PARSE_ERROR;
    }
    WipeSecret(keyValue);
    keyValue = decoded;
    WipeSecret(decoded);
    return RC_SUCCESS;
}
} // namespace WebKey
