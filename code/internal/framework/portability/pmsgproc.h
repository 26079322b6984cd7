#pragma once

#include <cstdint>

// MSGPROC: the typed field list carried by administration frames, bulk
// protect/unprotect requests and serialised token-element records.
//
// Wire form (all integers unsigned 32-bit big-endian):
//   head:  first word (16), message type, body length
//   field: type byte, length word, value
// Type 1 is a signed 32-bit integer (always 4 value bytes, whatever the length
// word says), 6 and 7 are byte strings, 0x80 a nested chain of fields.

enum eMSGPROC_FIELD_TYPE : uint8_t
{
    MSGPROC_BLANK = 0x00, // in memory only: a field before its type is known
    MSGPROC_INT = 0x01,
    MSGPROC_TEXT = 0x06,
    MSGPROC_BYTES = 0x07,
    MSGPROC_LIST = 0x80,
};

constexpr uint32_t MSGPROC_FIRST_WORD = 16;
constexpr uint32_t MSGPROC_HEAD_SIZE = 12;
constexpr uint32_t MSGPROC_FIELD_HEAD_SIZE = 5;
// Nested lists deeper than this are refused when reading; users nest two.
constexpr unsigned int MSGPROC_MAX_DEPTH = 8;

struct stMSGPROC_FIELD
{
    uint8_t m_ui1Type;
    uint32_t m_ui4Length;
    union
    {
        int32_t m_i4Value;            // MSGPROC_INT
        unsigned char* m_pValue;      // MSGPROC_TEXT, MSGPROC_BYTES: owned, null when the length is 0
        stMSGPROC_FIELD* m_pChildren; // MSGPROC_LIST: owned nested chain
    };
    stMSGPROC_FIELD* m_pNext; // next field of the chain, null at the end
};

struct stMSGPROC_MSG
{
    uint32_t m_ui4FirstWord;
    uint32_t m_ui4MsgType;
    uint32_t m_ui4BodyLength;
    stMSGPROC_FIELD* m_pFields; // owned chain
};

// Every function takes the caller's 256-byte message buffer (null allowed) as
// its last argument. -1 is a null argument or an unusable field, -14 out of
// memory, -16 short input or a short buffer.

// New empty message: first word 16, the given type, no fields.
int P_MSGPROCmsgNew(stMSGPROC_MSG** msg, uint32_t msgType, char* info);

// New unlinked field. Only the low 8 bits of type count.
//   MSGPROC_BLANK: length and value 0, value ignored.
//   MSGPROC_INT:   value points to an int32_t; the length word is kept as given.
//   MSGPROC_TEXT/MSGPROC_BYTES: length bytes are copied from value; a non-zero
//                  length needs a value.
//   MSGPROC_LIST:  value is the first field of a chain, which the new field
//                  takes over; its length becomes the chain's size.
// On failure *field is null and nothing was taken over.
int P_MSGPROCmsgFieldNew(stMSGPROC_FIELD** field, unsigned int type, uint32_t length, const void* value,
                         char* info);

// Refills an existing field as P_MSGPROCmsgFieldNew would fill a new one; its
// old value is released. A null value is refused for every type.
int P_MSGPROCmsgFieldSet(stMSGPROC_FIELD* field, unsigned int type, uint32_t length, const void* value,
                         char* info);

// Attaches a chain to the message (which then owns it, releasing a chain it
// held before) and records the chain's size as the body length. Returns the
// result of the size computation: -1 "Invalid field type" for a blank or
// unknown field anywhere in the chain.
int P_MSGPROCSetMsgField(stMSGPROC_MSG* msg, stMSGPROC_FIELD* chain, char* info);

// Frees a chain with its bytes and nested chains and sets *chain to null.
// Everything is freed in every case; -1 reports a field of an unknown type.
int P_MSGPROCmsgFieldFree(stMSGPROC_FIELD** chain, char* info);

// Frees a message and its chain and sets *msg to null.
int P_MSGPROCmsgFree(stMSGPROC_MSG** msg, char* info);

// Reads count bytes into msg (made by P_MSGPROCmsgNew; a chain it holds is
// released first). 1 when the whole body was read; -16 for fewer than 12
// bytes, a body longer than the bytes, or a field (head, value or nested list)
// that runs past the end of its list; -1 "Invalid field type" or 0 for an
// unknown field type; -1 for an empty body and for lists nested more than
// MSGPROC_MAX_DEPTH deep. Fields read before a failure stay linked to msg.
int P_MSGPROCBuff2Msg(stMSGPROC_MSG* msg, uint32_t count, const unsigned char* bytes, char* info);

// Writes msg into buffer. With a null buffer or a *size below the needed size
// (12 plus the body length) *size is set to the needed size and the result is
// -16; otherwise *size is left alone. Never writes more than the needed size:
// a chain that outgrew its recorded body length gives -16.
int P_MSGPROCMsg2Buff(const stMSGPROC_MSG* msg, uint32_t* size, unsigned char* buffer, char* info);
