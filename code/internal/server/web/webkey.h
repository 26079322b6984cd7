#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

// Checks shared by every place a data-store key arrives from the server.
namespace WebKey
{
// Data-store keys are AES-256.
constexpr unsigned int KEY_LENGTH = 32;

// Decodes the base64 key into keyValue (replacing what it held). 1; -7 with
// reason set when the text is not base64, the key has the wrong length or
// the UID is empty; keyValue is then left as it was.
int Decode(const PString& uid, const PString& base64, CByteBuffer& keyValue, PString& reason);
} // namespace WebKey
