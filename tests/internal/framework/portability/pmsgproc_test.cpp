/*
 * Checks a message codec that turns a linked chain of typed fields into bytes and back. On the
 * wire a 12-byte head of big-endian words (first word, type, body length) is followed by fields,
 * each a type byte, a 4-byte length and a value; the value of a list is itself a run of fields.
 * Helpers build chains for the writer and raw bytes for the reader, so each side is tested against
 * hand-made bytes and against the other. A chain has to be set on its message, which records the
 * body length, before it can be written. Linked fields are freed with their message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/msgproc_check.h"
#include "pmsgproc.h"
#include "zavtestcorpus.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// The free call wants the address of a pointer; the parameter is a local copy, so its address can
// be handed over. unique_ptr does not run the deleter on null.
struct MsgFree
{
    void operator()(stMSGPROC_MSG* m) const { P_MSGPROCmsgFree(&m, nullptr); }
};
using MsgPtr = std::unique_ptr<stMSGPROC_MSG, MsgFree>;

MsgPtr newMsg(uint32_t type = 0)
{
    stMSGPROC_MSG* m = nullptr;
    EXPECT_EQ(1, P_MSGPROCmsgNew(&m, type, nullptr));
    return MsgPtr(m);
}

// Most significant byte first, with shifts of 24, 16, 8 and 0: the value 17 becomes 00 00 00 11 in
// hex.
void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
    {
        b.push_back(uint8_t(v >> s));
    }
}

// Wire bytes: a head followed by pieces; the body length is computed unless given.
Bytes wire(const Bytes& body, uint32_t first = 16, uint32_t type = 0)
{
    // The length word is the true size of body. Tests that need a false one patch bytes 8 to 11
    // afterwards.
    Bytes b;
    put32(b, first);
    put32(b, type);
    put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// len is not compared with what follows, so a test can make a field claim more bytes than it has.
Bytes fieldHead(uint8_t type, uint32_t len)
{
    Bytes b{type};
    put32(b, len);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
    {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The field has to keep its own copy of the number, because v ends with this call.
stMSGPROC_FIELD* intField(int32_t v)
{
    stMSGPROC_FIELD* f = nullptr;
    EXPECT_EQ(1, P_MSGPROCmsgFieldNew(&f, MSGPROC_INT, 4, &v, nullptr));
    return f;
}

stMSGPROC_FIELD* bytesField(uint8_t type, const std::string& s)
{
    stMSGPROC_FIELD* f = nullptr;
    EXPECT_EQ(1, P_MSGPROCmsgFieldNew(&f, type, uint32_t(s.size()), s.data(), nullptr));
    return f;
}

// The list takes over the chain, so the caller must not free it separately. The length is given as
// 0 because the call works it out from the chain.
stMSGPROC_FIELD* listField(stMSGPROC_FIELD* chain)
{
    stMSGPROC_FIELD* f = nullptr;
    EXPECT_EQ(1, P_MSGPROCmsgFieldNew(&f, MSGPROC_LIST, 0, chain, nullptr));
    return f;
}

// tail points at the pointer to fill next, so the first field needs no special case. Pass single
// fields: one that already heads a chain would lose its followers when another is linked after it.
stMSGPROC_FIELD* link(std::initializer_list<stMSGPROC_FIELD*> fields)
{
    stMSGPROC_FIELD* head = nullptr;
    stMSGPROC_FIELD** tail = &head;
    for (stMSGPROC_FIELD* f : fields)
    {
        *tail = f;
        tail = &f->m_pNext;
    }
    return head;
}

// Works in two passes: without a buffer the writer answers -16 and reports the size, then a buffer
// of exactly that size is filled. The second call must report the same size.
Bytes write(const stMSGPROC_MSG* m)
{
    uint32_t size = 0;
    EXPECT_EQ(-16, P_MSGPROCMsg2Buff(m, &size, nullptr, nullptr));
    Bytes out(size);
    uint32_t given = size;
    EXPECT_EQ(1, P_MSGPROCMsg2Buff(m, &given, out.data(), nullptr));
    EXPECT_EQ(size, given);
    return out;
}

int read(stMSGPROC_MSG* m, const Bytes& b, char* info = nullptr)
{
    return P_MSGPROCBuff2Msg(m, uint32_t(b.size()), b.data(), info);
}

// Head: first word 16, type 0, body length 0x11 = 17. Body: text "abc" takes 5 + 3 = 8 bytes and
// the integer 7 takes 5 + 4 = 9, so the whole message is 12 + 17 = 29 bytes.
const Bytes kExample = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x11, 0x06, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63,
                        0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};

TEST(Msgproc, WritesTextAndIntegerExample)
{
    MsgPtr m = newMsg();
    ASSERT_EQ(1,
              P_MSGPROCSetMsgField(m.get(), link({bytesField(MSGPROC_TEXT, "abc"), intField(7)}), nullptr));
    EXPECT_EQ(17u, m->m_ui4BodyLength);
    EXPECT_EQ(kExample, write(m.get()));

    // A short buffer is refused without writing and reports the size needed.
    Bytes small(28, 0xEE);
    uint32_t size = 28;
    EXPECT_EQ(-16, P_MSGPROCMsg2Buff(m.get(), &size, small.data(), nullptr));
    EXPECT_EQ(29u, size);
    // The filler bytes must survive, which shows that the size is checked before the first byte is
    // written.
    EXPECT_EQ(Bytes(28, 0xEE), small);
}

TEST(Msgproc, ReadsExampleBack)
{
    // Starts with type 99 so that the 0 read from the wire is seen to replace it.
    MsgPtr m = newMsg(99);
    ASSERT_EQ(1, read(m.get(), kExample));
    EXPECT_EQ(16u, m->m_ui4FirstWord);
    EXPECT_EQ(0u, m->m_ui4MsgType);
    EXPECT_EQ(17u, m->m_ui4BodyLength);
    const stMSGPROC_FIELD* f = m->m_pFields;
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(MSGPROC_TEXT, f->m_ui1Type);
    ASSERT_EQ(3u, f->m_ui4Length);
    EXPECT_EQ(0, memcmp("abc", f->m_pValue, 3));
    f = f->m_pNext;
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(MSGPROC_INT, f->m_ui1Type);
    EXPECT_EQ(7, f->m_i4Value);
    EXPECT_EQ(nullptr, f->m_pNext);
}

TEST(Msgproc, NestedListsIntegersAndBytesRoundTrip)
{
    // The explicit length matters: the first byte is zero, so a plain C string would come out
    // empty.
    const std::string binary("\x00\xff\x01", 3);
    stMSGPROC_FIELD* inner = link({intField(-2), bytesField(MSGPROC_BYTES, binary)});
    stMSGPROC_FIELD* middle = link({bytesField(MSGPROC_TEXT, ""), listField(inner), intField(INT32_MIN)});
    MsgPtr m = newMsg(9033);
    ASSERT_EQ(1,
              P_MSGPROCSetMsgField(
                  m.get(), link({listField(middle), bytesField(MSGPROC_TEXT, "tail"), intField(INT32_MAX)}),
                  nullptr));
    // inner: 9 + 8 = 17; middle: 5 + (5 + 17) + 9 = 36; top: (5 + 36) + 9 + 9
    EXPECT_EQ(41u + 9u + 9u, m->m_ui4BodyLength);
    const Bytes bytes = write(m.get());

    MsgPtr back = newMsg();
    ASSERT_EQ(1, read(back.get(), bytes));
    EXPECT_EQ(9033u, back->m_ui4MsgType);
    // Writing the parsed message again compares the whole tree at once; the checks below then look
    // at single values.
    EXPECT_EQ(bytes, write(back.get()));

    const stMSGPROC_FIELD* top = back->m_pFields;
    ASSERT_EQ(MSGPROC_LIST, top->m_ui1Type);
    EXPECT_EQ(36u, top->m_ui4Length);
    const stMSGPROC_FIELD* mid = top->m_pChildren;
    // An empty text comes back with length 0 and a null value pointer, so readers must test the
    // length before using the pointer.
    EXPECT_EQ(0u, mid->m_ui4Length);
    EXPECT_EQ(nullptr, mid->m_pValue);
    const stMSGPROC_FIELD* in = mid->m_pNext->m_pChildren;
    EXPECT_EQ(-2, in->m_i4Value);
    ASSERT_EQ(3u, in->m_pNext->m_ui4Length);
    EXPECT_EQ(0, memcmp(binary.data(), in->m_pNext->m_pValue, 3));
    EXPECT_EQ(INT32_MIN, mid->m_pNext->m_pNext->m_i4Value);
    EXPECT_EQ(INT32_MAX, top->m_pNext->m_pNext->m_i4Value);
}

TEST(Msgproc, ReaderKeepsWhatTheWriterOfAnotherSideChose)
{
    // first word other than 16, and an integer whose length word is not 4
    const Bytes in = wire(cat({fieldHead(MSGPROC_INT, 9), {0xff, 0xff, 0xff, 0xfe}}), 3, 4306);
    MsgPtr m = newMsg();
    ASSERT_EQ(1, read(m.get(), in));
    EXPECT_EQ(3u, m->m_ui4FirstWord);
    EXPECT_EQ(4306u, m->m_ui4MsgType);
    // The odd length word 9 is kept as received, yet an integer always takes four value bytes, so
    // the body is 5 + 4 = 9 bytes long. Keeping both odd words lets the message be written back
    // unchanged.
    EXPECT_EQ(9u, m->m_pFields->m_ui4Length);
    EXPECT_EQ(-2, m->m_pFields->m_i4Value);
    EXPECT_EQ(in, write(m.get()));
}

struct Malformed
{
    const char* name;
    Bytes input;
    int expected;
    const char* text; // expected message, or null when none is checked
};

// Expected results follow a pattern: -16 where bytes run out, -1 for invalid content. In these
// cases an unknown type gives -1 when it ends the body and 0 when more bytes follow it.
TEST(Msgproc, MalformedInputIsRefused)
{
    Bytes deep = cat({fieldHead(MSGPROC_INT, 4), {0, 0, 0, 1}});
    // Wraps from the inside out, so each list length covers all that is already built. The extra
    // round goes one level beyond what the reader accepts.
    for (unsigned int i = 0; i < MSGPROC_MAX_DEPTH + 1; ++i)
    {
        deep = cat({fieldHead(MSGPROC_LIST, uint32_t(deep.size())), deep});
    }
    Bytes bodyLonger = wire(cat({fieldHead(MSGPROC_TEXT, 1), {'x'}}));
    // The text field takes 5 + 1 = 6 bytes, so the head now claims 7 while 6 follow.
    bodyLonger[11] += 1;
    Bytes hugeBody = wire({1, 2, 3});
    // Adding the 12-byte head to 0xFFFFFFFF wraps to 11 in 32 bits, so a bounds check done by such
    // a sum would wrongly accept this 15-byte input.
    hugeBody[8] = hugeBody[9] = hugeBody[10] = hugeBody[11] = 0xFF;

    // Nested fields are bound by their list and not by the body. In the "field past its nested
    // list" case the list has 6 bytes, 5 for the head and 1 for text, but the text claims 2. The
    // next byte does exist in the body and must still not be taken.
    const Malformed cases[] = {
        {"eleven bytes", Bytes(11, 0), -16, nullptr},
        {"empty body", wire({}), -1, "Invalid parameter!"},
        {"body longer than the input", bodyLonger, -16, nullptr},
        {"body length near 2^32", hugeBody, -16, nullptr},
        {"field head cut short", wire({MSGPROC_TEXT, 0, 0}), -16, nullptr},
        {"second head cut short", wire(cat({fieldHead(MSGPROC_INT, 4), {0, 0, 0, 1}, {MSGPROC_INT}})), -16,
         nullptr},
        {"integer value cut short", wire(cat({fieldHead(MSGPROC_INT, 4), {0, 0}})), -16, nullptr},
        {"text past the body", wire(cat({fieldHead(MSGPROC_TEXT, 4), {'a', 'b'}})), -16, nullptr},
        {"text length near 2^32", wire(cat({fieldHead(MSGPROC_BYTES, 0xFFFFFFFF), {'a'}})), -16, nullptr},
        {"list past the body",
         wire(cat({fieldHead(MSGPROC_LIST, 20), fieldHead(MSGPROC_INT, 4), {0, 0, 0, 1}})), -16, nullptr},
        {"field past its nested list",
         wire(cat({fieldHead(MSGPROC_LIST, 6), fieldHead(MSGPROC_TEXT, 2), {'a', 'b'}, {'c', 'd'}})), -16,
         nullptr},
        {"unknown type ending the body", wire(fieldHead(2, 0)), -1, "Invalid field type"},
        {"unknown type before more bytes", wire(cat({fieldHead(2, 0), {1, 2, 3, 4, 5, 6}})), 0,
         "Invalid field type"},
        {"blank type on the wire", wire(fieldHead(0, 0)), -1, "Invalid field type"},
        {"unknown type in a nested list",
         wire(cat({fieldHead(MSGPROC_LIST, 5), fieldHead(0x81, 0), fieldHead(MSGPROC_INT, 4), {0, 0, 0, 1}})),
         0, "Invalid field type"},
        {"empty nested list ending the body", wire(fieldHead(MSGPROC_LIST, 0)), -1, "Invalid parameter!"},
        {"nested deeper than the limit", wire(deep), -1, "Field lists nested too deeply"},
    };
    for (const Malformed& c : cases)
    {
        MsgPtr m = newMsg();
        char info[256] = {};
        EXPECT_EQ(c.expected, read(m.get(), c.input, info)) << c.name;
        if (c.text)
        {
            EXPECT_STREQ(c.text, info) << c.name;
        }
        // whatever was linked before the failure is freed with the message
        // (the sanitizer build checks for leaks)
    }
}

TEST(Msgproc, NestingUpToTheLimitReads)
{
    // The same construction with exactly the permitted number of lists, so the pair of tests pins
    // the limit from both sides.
    Bytes body = cat({fieldHead(MSGPROC_INT, 4), {0, 0, 0, 5}});
    for (unsigned int i = 0; i < MSGPROC_MAX_DEPTH; ++i)
    {
        body = cat({fieldHead(MSGPROC_LIST, uint32_t(body.size())), body});
    }
    MsgPtr m = newMsg();
    ASSERT_EQ(1, read(m.get(), wire(body)));
    const stMSGPROC_FIELD* f = m->m_pFields;
    for (unsigned int i = 0; i < MSGPROC_MAX_DEPTH; ++i)
    {
        ASSERT_EQ(MSGPROC_LIST, f->m_ui1Type);
        f = f->m_pChildren;
    }
    EXPECT_EQ(5, f->m_i4Value);
}

TEST(Msgproc, FieldCreationRefusesUnusableValues)
{
    const int32_t one = 1;
    stMSGPROC_FIELD* blank = nullptr;
    // A blank field ignores the value and length offered: the 7 is recorded as 0.
    ASSERT_EQ(1, P_MSGPROCmsgFieldNew(&blank, 0x100 /* low 8 bits: blank */, 7, &one, nullptr));
    EXPECT_EQ(MSGPROC_BLANK, blank->m_ui1Type);
    EXPECT_EQ(0u, blank->m_ui4Length);

    struct Case
    {
        const char* name;
        unsigned int type;
        uint32_t length;
        const void* value;
    };
    const Case cases[] = {
        {"integer without a value", MSGPROC_INT, 4, nullptr},
        {"text with a length but no bytes", MSGPROC_TEXT, 3, nullptr},
        {"list without a chain", MSGPROC_LIST, 0, nullptr},
        {"list over a blank field", MSGPROC_LIST, 0, blank},
        {"unknown type", 2, 0, &one},
    };
    // A refused list does not take over the chain it was given: blank stays with the test and is
    // linked into a message further down.
    for (const Case& c : cases)
    {
        stMSGPROC_FIELD dummy{};
        stMSGPROC_FIELD* f = &dummy; // must be reset to null
        char info[256] = {};
        EXPECT_EQ(-1, P_MSGPROCmsgFieldNew(&f, c.type, c.length, c.value, info)) << c.name;
        EXPECT_EQ(nullptr, f) << c.name;
        EXPECT_STREQ("Invalid parameter!", info) << c.name;
    }
    EXPECT_EQ(-1, P_MSGPROCmsgFieldNew(nullptr, MSGPROC_INT, 4, &one, nullptr));

    // a blank field makes a chain unsizable and unwritable
    MsgPtr m = newMsg();
    char info[256] = {};
    EXPECT_EQ(-1, P_MSGPROCSetMsgField(m.get(), link({intField(1), blank}), info));
    EXPECT_STREQ("Invalid field type", info);
    // Sizing failed, so the length is set by hand. With 12 + 18 = 30 the buffer is large enough,
    // and the refusal comes from the chain and not from a lack of space.
    m->m_ui4BodyLength = 18;
    uint32_t size = 30;
    Bytes out(30);
    EXPECT_EQ(-1, P_MSGPROCMsg2Buff(m.get(), &size, out.data(), nullptr));
}

TEST(Msgproc, FieldSetRefillsAndReleasesTheOldValue)
{
    // One field passes through text, integer, list and bytes; each change has to release what the
    // old type held, or the leak check would report it.
    stMSGPROC_FIELD* f = bytesField(MSGPROC_TEXT, "old text");
    const int32_t v = 42;
    ASSERT_EQ(1, P_MSGPROCmsgFieldSet(f, MSGPROC_INT, 4, &v, nullptr));
    EXPECT_EQ(42, f->m_i4Value);
    // a refused value leaves the field as it was
    EXPECT_EQ(-1, P_MSGPROCmsgFieldSet(f, 3, 4, &v, nullptr));
    EXPECT_EQ(MSGPROC_INT, f->m_ui1Type);
    ASSERT_EQ(1, P_MSGPROCmsgFieldSet(f, MSGPROC_LIST, 0, intField(5), nullptr));
    // The length passed in was 0; the recorded 9 is computed from the child, 5 for its head and 4
    // for its value.
    EXPECT_EQ(9u, f->m_ui4Length);
    ASSERT_EQ(1, P_MSGPROCmsgFieldSet(f, MSGPROC_BYTES, 2, "xy", nullptr));
    EXPECT_EQ(0, memcmp("xy", f->m_pValue, 2));
    EXPECT_EQ(-1, P_MSGPROCmsgFieldSet(f, MSGPROC_BYTES, 2, nullptr, nullptr));
    EXPECT_EQ(1, P_MSGPROCmsgFieldFree(&f, nullptr));
    EXPECT_EQ(nullptr, f);
}

TEST(Msgproc, WriterStaysWithinTheRecordedBodyLength)
{
    MsgPtr m = newMsg();
    ASSERT_EQ(1, P_MSGPROCSetMsgField(m.get(), link({bytesField(MSGPROC_TEXT, "ab")}), nullptr));
    // the chain grows after it was sized: a caller fault, but no overflow
    m->m_pFields->m_pNext = intField(1);
    // Head and text need 12 + 5 + 2 = 19 bytes, and only those are offered to the writer. The 4
    // bytes behind them are a guard: the added integer would need 9 more, so an overrun would
    // change out[19].
    Bytes out(12 + 7 + 4, 0xEE);
    uint32_t size = 12 + 7;
    EXPECT_EQ(-16, P_MSGPROCMsg2Buff(m.get(), &size, out.data(), nullptr));
    EXPECT_EQ(0xEE, out[19]);

    // no chain: head written, then refused
    MsgPtr empty = newMsg(5);
    uint32_t headSize = 12;
    EXPECT_EQ(-1, P_MSGPROCMsg2Buff(empty.get(), &headSize, out.data(), nullptr));
    // A new message starts with first word 16 and body length 0, and the head shows both next to
    // the given type 5.
    EXPECT_EQ(Bytes({0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, 0}), Bytes(out.begin(), out.begin() + 12));
}

TEST(Msgproc, NullArguments)
{
    char info[256] = {};
    EXPECT_EQ(-1, P_MSGPROCmsgNew(nullptr, 0, info));
    EXPECT_STREQ("Invalid parameter!", info);
    stMSGPROC_MSG* none = nullptr;
    EXPECT_EQ(-1, P_MSGPROCmsgFree(&none, nullptr));
    EXPECT_EQ(-1, P_MSGPROCmsgFree(nullptr, nullptr));
    stMSGPROC_FIELD* chain = nullptr;
    // Freeing an empty chain succeeds, while freeing a null message a few lines up is refused with
    // -1.
    EXPECT_EQ(1, P_MSGPROCmsgFieldFree(&chain, nullptr));
    EXPECT_EQ(-1, P_MSGPROCmsgFieldFree(nullptr, nullptr));
    MsgPtr m = newMsg();
    EXPECT_EQ(-1, P_MSGPROCSetMsgField(m.get(), nullptr, nullptr));
    EXPECT_EQ(-1, P_MSGPROCBuff2Msg(m.get(), 29, nullptr, nullptr));
    EXPECT_EQ(-1, P_MSGPROCBuff2Msg(nullptr, 29, kExample.data(), nullptr));
    EXPECT_EQ(-1, P_MSGPROCMsg2Buff(m.get(), nullptr, nullptr, nullptr));
}

// Seed inputs of the fuzz target; each must satisfy the same property here.
TEST(Msgproc, FuzzCorpusReplays)
{
    ReplayCorpus(ZAV_MSGPROC_CORPUS, MsgprocCheckOne);
}
} // namespace
