#pragma once

#include <cstdint>

#include "cbytebuffer.h"
#include "cerror.h"

// A message body that a translator may read from its fields and write in one
// piece, without the translator's lists, for bodies read and written on every
// request. Only a translator whose form lays a body out as fields does so
// (CMessageTranslator::ReadDirect, WriteDirect); with any other the message
// goes through Encode and Decode, with the same result.
class CDirectBody
{
public:
    // One field of a read body: its bytes inside the content.
    struct stField
    {
        const unsigned char* m_pBytes;
        std::uint32_t m_ui4Length;
    };

    virtual ~CDirectBody() = default;

    // Whether the body of message `id` is read from its fields / written in
    // one piece.
    virtual bool ReadsFields(unsigned int /*id*/) const { return false; }
    virtual bool WritesFields(unsigned int /*id*/) const { return false; }
    // As Decode after the body was loaded, from the `read` fields of the
    // body in the order of its layout; the rows past `read` lie past the end
    // of the body.
    virtual int DecodeFields(const stField* fields, unsigned int read, CError& error);
    // The whole body with its status: the bytes Encode and the translator's
    // result would give.
    virtual int EncodeFields(CByteBuffer& out);
};
