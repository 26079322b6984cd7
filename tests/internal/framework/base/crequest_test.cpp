/*
 * Checks the value semantics of message frames, which bundle a header, request info, content and a
 * pointer to a handler. A request copies all four parts, while a response copies only header and
 * content. Header and request info are handed out as copies and must be set back to take effect;
 * content is handed out in place. Session id, host and content that were never set must read as
 * fresh defaults, and must still do so after copying or assignment.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cbasehandler.h"
#include "cresponse.h"

namespace
{

// The least a concrete handler needs; the tests use only its address, to see which handler a frame
// points to.
class CDummyHandler : public CBaseHandler
{
public:
    int Terminate() override { return 1; }
};

// The terminating zero is not counted, so "body" becomes four bytes.
CByteBuffer bytes(const char* text)
{
    return CByteBuffer(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(strlen(text)));
}

// A frame with every part away from its default.
template <class T> T filledFrame(CBaseHandler* source)
{
    T frame(9027);
    // This is a copy, so it is edited here and stored with SetHeader. It carries the message id
    // from the constructor, which is why 9027 survives.
    CHeader header = frame.GetHeader();
    header.SetVersion(4);
    header.SetHost(PString("host.example"));
    header.SetSessionId(bytes("sess"));
    frame.SetHeader(header);
    CRequestInfo info;
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    frame.SetContent(bytes("body"));
    // The frame keeps the pointer itself, so the handler must outlive any use made of it through
    // the frame.
    frame.SetHandlerSource(source);
    return frame;
}

} // namespace

TEST(Frames, DefaultsAndMessageIdConstructor)
{
    const CRequest plain;
    const CRequest withId(9027);
    // Both constructors must leave the same defaults; only the message id differs, 0 against 9027.
    for (const CRequest* r : {&plain, &withId})
    {
        EXPECT_EQ(1u, r->GetHeader().GetVersion());
        EXPECT_EQ(0u, r->GetHeader().GetSessionId().GetCount());
        EXPECT_EQ(0u, r->GetHeader().GetHost().size());
        EXPECT_EQ(0u, r->GetRequestInfo().GetContentType());
        EXPECT_EQ(0u, r->GetContent().GetCount());
        EXPECT_EQ(nullptr, r->GetHandlerSource());
    }
    EXPECT_EQ(0u, plain.GetHeader().GetMessageId());
    EXPECT_EQ(9027u, withId.GetHeader().GetMessageId());
    EXPECT_EQ(9028u, CResponse(9028).GetHeader().GetMessageId());
}

TEST(Frames, GettersHandOutCopiesButContentInPlace)
{
    CRequest r(1);
    CHeader h = r.GetHeader();
    h.SetMessageId(77);
    CRequestInfo i = r.GetRequestInfo();
    i.SetContentType(3);
    CByteBuffer session = r.GetHeader().GetSessionId();
    session.Add(0x41);
    EXPECT_EQ(1u, r.GetHeader().GetMessageId());
    EXPECT_EQ(0u, r.GetRequestInfo().GetContentType());
    EXPECT_EQ(0u, r.GetHeader().GetSessionId().GetCount());

    // No set call follows: on a non-const frame GetContent refers to the frame's own buffer, so
    // the bytes are there at the next read.
    r.GetContent().Add(bytes("xy"));
    EXPECT_EQ(2u, r.GetContent().GetCount());
    EXPECT_EQ('y', r.GetContent()[1]);
}

TEST(Frames, RequestCopiesAllPartsAndBorrowsHandler)
{
    CDummyHandler handler;
    const CRequest source = filledFrame<CRequest>(&handler);
    // Construction and assignment are separate operations, so both results go through the same
    // checks.
    CRequest copy(source);
    CRequest assigned;
    assigned = source;
    for (const CRequest* r : {&copy, &assigned})
    {
        EXPECT_EQ(9027u, r->GetHeader().GetMessageId());
        EXPECT_EQ(4u, r->GetHeader().GetVersion());
        EXPECT_EQ(PString("host.example"), r->GetHeader().GetHost());
        EXPECT_EQ(bytes("sess"), r->GetHeader().GetSessionId());
        EXPECT_EQ(2u, r->GetRequestInfo().GetContentType());
        EXPECT_EQ(bytes("body"), r->GetContent());
        EXPECT_EQ(&handler, r->GetHandlerSource());
    }
    // Deep copy: changing the copy's bytes leaves the source alone.
    copy.GetContent()[0] = 'X';
    EXPECT_EQ(bytes("body"), source.GetContent());
}

TEST(Frames, ResponseCopyTakesOnlyHeaderAndContent)
{
    CDummyHandler handler;
    CDummyHandler own;
    const CResponse source = filledFrame<CResponse>(&handler);

    // The source holds content type 2 and a handler; the copy shows 0 and null, because neither
    // part is carried over.
    const CResponse copy(source);
    EXPECT_EQ(9027u, copy.GetHeader().GetMessageId());
    EXPECT_EQ(bytes("body"), copy.GetContent());
    EXPECT_EQ(0u, copy.GetRequestInfo().GetContentType());
    EXPECT_EQ(nullptr, copy.GetHandlerSource());

    CResponse target;
    // The target first gets values that differ from the source, so that keeping can be told from
    // copying: content type stays 1 instead of becoming 2, and the handler stays its own.
    CRequestInfo info;
    info.SetContentType(1);
    target.SetRequestInfo(info);
    target.SetHandlerSource(&own);
    target = source;
    EXPECT_EQ(4u, target.GetHeader().GetVersion());
    EXPECT_EQ(bytes("body"), target.GetContent());
    EXPECT_EQ(1u, target.GetRequestInfo().GetContentType());
    EXPECT_EQ(&own, target.GetHandlerSource());
}

TEST(Frames, SelfAssignmentChangesNothing)
{
    CDummyHandler handler;
    CRequest r = filledFrame<CRequest>(&handler);
    CHeader h = r.GetHeader();
    CRequestInfo i = r.GetRequestInfo();
    // Source and target are one object here. An assignment that released its old parts before
    // copying would lose the body, session id or host.
    CRequest& alias = r;
    r = alias;
    CHeader& hAlias = h;
    h = hAlias;
    CRequestInfo& iAlias = i;
    i = iAlias;
    EXPECT_EQ(bytes("body"), r.GetContent());
    EXPECT_EQ(&handler, r.GetHandlerSource());
    EXPECT_EQ(bytes("sess"), h.GetSessionId());
    EXPECT_EQ(PString("host.example"), h.GetHost());
    EXPECT_EQ(2u, i.GetContentType());
}

TEST(Frames, HeaderWithoutHostOrSessionReadsAsFreshDefaults)
{
    const CHeader header;
    const CByteBuffer session = header.GetSessionId();
    EXPECT_EQ(0u, session.GetCount());
    // An id that was never set reads as an empty buffer with the default capacity and a real data
    // pointer, not a null one.
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, session.GetCapacity());
    ASSERT_NE(nullptr, session.GetData());
    EXPECT_EQ(0u, header.GetHost().size());
    EXPECT_STREQ("", header.GetHost().c_str());
    // A copy of a bare header is as bare.
    const CHeader copy(header);
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, copy.GetSessionId().GetCapacity());
    EXPECT_EQ(0u, copy.GetHost().size());
}

TEST(Frames, HeaderKeepsWhatWasSetAndAssignmentReplacesIt)
{
    CHeader header;
    header.SetSessionId(bytes("one"));
    // Setting replaces and does not append: after "one" and "two!" the id is four bytes long.
    header.SetSessionId(bytes("two!"));
    header.SetHost(PString("a.example"));
    header.SetHost(PString("b.example"));
    EXPECT_EQ(bytes("two!"), header.GetSessionId());
    EXPECT_EQ(PString("b.example"), header.GetHost());

    // An id set to no bytes at all stays such, not the fresh default.
    CHeader none;
    none.SetSessionId(CByteBuffer(0u));
    // Both kinds of id are empty, so the capacity is what tells them apart: 0 here, the default
    // for an id never set.
    EXPECT_EQ(0u, none.GetSessionId().GetCapacity());

    CHeader target;
    target = header;
    EXPECT_EQ(bytes("two!"), target.GetSessionId());
    EXPECT_EQ(PString("b.example"), target.GetHost());
    // The bare header must clear the old id and host, not skip them because the source has none.
    target = CHeader();
    EXPECT_EQ(0u, target.GetSessionId().GetCount());
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, target.GetSessionId().GetCapacity());
    EXPECT_EQ(0u, target.GetHost().size());
    // The source is untouched by its copies.
    target = header;
    target.SetHost(PString("c.example"));
    EXPECT_EQ(PString("b.example"), header.GetHost());
}

TEST(Frames, ContentReadsAsFreshBufferUntilUsed)
{
    const CRequest bare(5);
    const CResponse answer(6);
    // The response is viewed as a request, so one loop covers both. The pointers are const, which
    // selects the reading form of GetContent.
    for (const CRequest* r : {&bare, static_cast<const CRequest*>(&answer)})
    {
        EXPECT_EQ(0u, r->GetContent().GetCount());
        EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, r->GetContent().GetCapacity());
        ASSERT_NE(nullptr, r->GetContent().GetData());
        // A copy of the unused content is a fresh buffer too.
        const CByteBuffer copy = r->GetContent();
        EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, copy.GetCapacity());
    }
    // Writing in place starts from the same fresh buffer.
    CRequest r(7);
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, r.GetContent().GetCapacity());
    r.GetContent().Add(bytes("abc"));
    EXPECT_EQ(bytes("abc"), r.GetContent());
    // The bare request stays empty, so frames with unused content do not write into a shared
    // default buffer.
    EXPECT_EQ(0u, bare.GetContent().GetCount());
}

TEST(Frames, ContentSetByCopyOrMoveAndCarriedByCopies)
{
    CByteBuffer body = bytes("moved body");
    CRequest r(1);
    r.SetContent(std::move(body));
    EXPECT_EQ(bytes("moved body"), r.GetContent());
    // The move took the buffer away and left a null data pointer, so body must not be read until
    // it is filled again.
    EXPECT_EQ(nullptr, body.GetData());
    r.SetContent(bytes("second"));
    EXPECT_EQ(bytes("second"), r.GetContent());
    // A const buffer cannot be moved from, so this call has to copy, and kept still has its bytes.
    const CByteBuffer kept = bytes("copied");
    r.SetContent(kept);
    EXPECT_EQ(bytes("copied"), r.GetContent());
    EXPECT_EQ(bytes("copied"), kept);
    CRequest fresh(2);
    fresh.SetContent(bytes("first"));
    EXPECT_EQ(bytes("first"), fresh.GetContent());

    // An unused content stays so through copies and assignments; a used one
    // replaces it, and an unused one replaces a used one.
    const CRequest bare(3);
    CRequest copy(bare);
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, copy.GetContent().GetCapacity());
    copy = r;
    EXPECT_EQ(bytes("copied"), copy.GetContent());
    // The target held "copied" from the step before; the unused content must remove it and bring
    // back the default capacity.
    copy = bare;
    EXPECT_EQ(0u, copy.GetContent().GetCount());
    EXPECT_EQ(CByteBuffer::m_ui4DefaultCapacity, copy.GetContent().GetCapacity());

    CResponse answer(4);
    answer.SetContent(bytes("answer"));
    CResponse target(5);
    target = answer;
    EXPECT_EQ(bytes("answer"), target.GetContent());
    // The same rule for a response: a temporary with unused content empties a target that held
    // "answer".
    target = CResponse(6);
    EXPECT_EQ(0u, target.GetContent().GetCount());
    const CResponse answerCopy(answer);
    EXPECT_EQ(bytes("answer"), answerCopy.GetContent());
}
