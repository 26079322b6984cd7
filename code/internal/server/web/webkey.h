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
// the UID is empty; keyValue is then left as it was. Nothing of the key is
// left behind in memory this call frees.
int Decode(const PString& uid, const CByteBuffer& base64, CByteBuffer& keyValue, PString& reason);

// Takes the text of the string member reached by path (member names from the
// root object down) out of a JSON answer into secret and fills its place
// with 'A', so the document keeps its shape while no parser copy, freed
// unwiped later, ever holds the key. Comments are skipped as the reader
// skips them. 1 taken; 0 no such member; -7 its text holds an escape other
// than "\/" (its place is filled all the same). secret is sized up front and
// never reallocated; the caller wipes it.
int TakeSecretText(CByteBuffer& answer, const char* const* path, unsigned int depth, CByteBuffer& secret);
} // namespace WebKey
