#pragma once

#include <memory>

#include "cdirectbody.h"
#include "cerror.h"
#include "cintegrationtranslator.h"
#include "cmessagetranslator.h"
#include "crequest.h"
#include "cresponse.h"

enum _eMessageStatus : int
{
    eMessageStatusError = 0,   // the message carries its error instead of a body
    eMessageStatusSuccess = 1, // the message carries its body
};

// Base of every request and response: the frame it belongs to (header with
// the message id, content type, content), a status, an error and the one
// translator it owns. A subclass supplies only its body through Encode and
// Decode; packing and unpacking, the error element and the choice of the
// translator are done here.
class CBaseMessage
{
public:
    explicit CBaseMessage(const unsigned int& messageId);
    // A copy takes request, status and error; it makes its own translator on
    // first use. Assignment keeps the target's translator.
    CBaseMessage(const CBaseMessage& other);
    CBaseMessage& operator=(const CBaseMessage& other);
    virtual ~CBaseMessage();

    // The subclass writes its body through GetTranslator(): 1 or a failure.
    virtual int Encode() = 0;
    // The subclass reads its body; a missing element or attribute or an
    // invalid value is reported in `error` (class 600 with the name).
    virtual int Decode(CError& error) = 0;

    _eMessageStatus GetStatus() const { return m_eStatus; }
    void SetStatus(const _eMessageStatus& status) { m_eStatus = status; }
    // Copies the error and sets the status to error. 1.
    int SetError(CError& error);
    CError GetError() const { return m_clError; }
    void SetHeader(const CHeader& header) { m_clRequest.SetHeader(header); }
    CHeader GetHeader() const { return m_clRequest.GetHeader(); }

    // Asks the application for a translator of that content type unless the
    // message has one: 1 when one was made, 0 otherwise (also when one was
    // there already, which stays for the message's life).
    int SetTranslator(unsigned int contentType);
    // The translator, made for content type 0 when there is none yet; null
    // only when it could not be made.
    CMessageTranslator* GetTranslator();
    // Takes over the translator `other` made for that content type when this
    // message has none and it is the integration translator, which starts
    // every body afresh: an answer then packs as with a translator of its
    // own, without making one. 1 when taken (`other` is left without), 0
    // otherwise.
    int TakeTranslator(CBaseMessage& other, unsigned int contentType);
    // Hands the message a translator made for that content type when it has
    // none, as if it had made it: 1 when taken, 0 otherwise (then dropped).
    int GiveTranslator(std::unique_ptr<CMessageTranslator> translator, unsigned int contentType);
    // The translator, taken out when it was made for that content type;
    // null otherwise. The message makes a new one when it needs one again.
    std::unique_ptr<CMessageTranslator> ReleaseTranslator(unsigned int contentType);

    // Status, then body (status 1) or the error element; the first result
    // other than 1 is returned, 0 when there is no translator.
    int Pack(CByteBuffer& out);
    // The frame's content type picks the translator; on success the body
    // becomes the frame's content and the message's header the frame's.
    int Pack(CRequest& request);
    // The message first takes over the response frame (so its id, the
    // request id + 1, picks the layout); the response header stays. The body
    // replaces the frame's content in its storage; on failure the content
    // is left empty.
    int Pack(CResponse& response);

    // Loads the body under the message's own header, reads the status and
    // then the body (status 1) or the error element into `error`. A
    // well-formed error answer gives 1 with status 0.
    int Unpack(const CByteBuffer& content, CError& error);
    // As above with the frame's content; on success the message takes the
    // frame's header.
    int Unpack(const CRequest& request, CError& error);
    int Unpack(const CResponse& response, CError& error);

    // Writes and reads the "error" element with its "parameterlist".
    int EncodeError(const CError& error);
    int DecodeError(CError& error);

protected:
    // The message's body as the translator may read and write it without
    // its lists (CDirectBody); null, the default, for a message that always
    // goes through Encode and Decode.
    virtual CDirectBody* DirectBody() { return nullptr; }

private:
    int UnpackFrame(const CRequest& frame, CError& error);

    CRequest m_clRequest;
    std::unique_ptr<CMessageTranslator> m_pclTranslator;
    // The content type m_pclTranslator was asked for.
    unsigned int m_ui4TranslatorType = 0;
    CError m_clError;
    _eMessageStatus m_eStatus;
};
