/*
 * Turns a message into body bytes and back, leaving the body's own fields to the subclass. Pack
 * writes the status, then the body or the error element, and fetches the bytes from the
 * translator; Unpack loads the bytes, reads the status and branches the same way. Both first try a
 * direct path for messages that offer one, which bypasses the attribute lists. The message owns at
 * most one translator, and a later content type does not replace it. The forms taking a frame
 * therefore request the frame's type before anything calls GetTranslator, which would settle on
 * type 0.
 */
#include "cbasemessage.h"

#include <deque>
#include <typeinfo>
#include <utility>

#include "cbaseapplication.h"
#include "creturncode.h"

namespace
{
const char* const kErrorElement = "error";
const char* const kParameterElement = "parameter";
const char* const kParameterList = "parameterlist";
} // namespace

CBaseMessage::CBaseMessage(const unsigned int& messageId)
    : m_clRequest(messageId), m_pclTranslator(), m_clError(), m_eStatus(eMessageStatusSuccess)
{
}

CBaseMessage::CBaseMessage(const CBaseMessage& other)
    : m_clRequest(other.m_clRequest), m_pclTranslator(), m_clError(other.m_clError),
      m_eStatus(other.m_eStatus)
{
}

CBaseMessage& CBaseMessage::operator=(const CBaseMessage& other)
{
    if (this != &other)
    {
        m_clRequest = other.m_clRequest;
        m_clError = other.m_clError;
        m_eStatus = other.m_eStatus;
    }
    return *this;
}

CBaseMessage::~CBaseMessage() = default;

int CBaseMessage::SetError(CError& error)
{
    m_clError = error;
    m_eStatus = eMessageStatusError;
    return RC_SUCCESS;
}

int CBaseMessage::SetTranslator(unsigned int contentType)
{
    if (m_pclTranslator)
    {
        return RC_FAILED;
    }
    CBaseApplication* application = nullptr;
    if (CBaseApplication::GetApplicationObject(&application) != RC_SUCCESS || application == nullptr)
    {
        return RC_FAILED;
    }
    CBaseHandler* handler = nullptr;
    if (application->CreateMessageTranslator(contentType, &handler) != RC_SUCCESS || handler == nullptr)
    {
        return RC_FAILED;
    }
    // The factory hands out handlers; anything but a translator is of no use
    // here. The integration translator, made for most messages, is known by
    // its type alone, without the cost of a dynamic_cast.
    CMessageTranslator* translator = typeid(*handler) == typeid(CIntegrationTranslator)
                                         ? static_cast<CIntegrationTranslator*>(handler)
                                         : dynamic_cast<CMessageTranslator*>(handler);
    if (translator == nullptr)
    {
        // The handler belongs to this method until the smart pointer takes it over, so one of the
        // wrong kind has to be freed here.
        delete handler;
        return RC_FAILED;
    }
    m_pclTranslator.reset(translator);
    m_ui4TranslatorType = contentType;
    return RC_SUCCESS;
}

int CBaseMessage::TakeTranslator(CBaseMessage& other, unsigned int contentType)
{
    if (m_pclTranslator || !other.m_pclTranslator || other.m_ui4TranslatorType != contentType ||
        other.m_pclTranslator->AsIntegration() == nullptr)
    {
        return RC_FAILED;
    }
    // Moving empties the other message's pointer. Its recorded content type stays behind but has
    // no meaning without a translator, which is why the pointer is tested before the type.
    m_pclTranslator = std::move(other.m_pclTranslator);
    m_ui4TranslatorType = contentType;
    return RC_SUCCESS;
}

int CBaseMessage::GiveTranslator(std::unique_ptr<CMessageTranslator> translator, unsigned int contentType)
{
    if (m_pclTranslator || !translator)
    {
        return RC_FAILED;
    }
    m_pclTranslator = std::move(translator);
    m_ui4TranslatorType = contentType;
    return RC_SUCCESS;
}

std::unique_ptr<CMessageTranslator> CBaseMessage::ReleaseTranslator(unsigned int contentType)
{
    if (!m_pclTranslator || m_ui4TranslatorType != contentType)
    {
        return nullptr;
    }
    // The pointer is null after the move, so the next GetTranslator or SetTranslator makes a new
    // translator.
    return std::move(m_pclTranslator);
}

CMessageTranslator* CBaseMessage::GetTranslator()
{
    if (!m_pclTranslator)
    {
        // The result can be ignored: after a failure the pointer is still null, and that is what
        // callers test.
        SetTranslator(0);
    }
    return m_pclTranslator.get();
}

int CBaseMessage::Pack(CByteBuffer& out)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    int result = translator->EncodeStatus(m_eStatus);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    if (m_eStatus == eMessageStatusSuccess)
    {
        CDirectBody* direct = DirectBody();
        if (direct != nullptr)
        {
            bool written = false;
            // The flag decides, not the result. When it is set, the direct result is returned even
            // if it is a failure; when it is not, the body goes through Encode as usual.
            result = translator->WriteDirect(m_clRequest.Header().GetMessageId(), *direct, out, written);
            if (written)
            {
                return result;
            }
        }
        result = Encode();
        if (result != RC_SUCCESS)
        {
            return result;
        }
        return translator->GetResult(out, m_clRequest);
    }
    result = EncodeError(m_clError);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Message id 0 selects the error layout of the integration body.
    return translator->GetResult(out, CRequest());
}

int CBaseMessage::Pack(CRequest& request)
{
    // A failure is not checked because it may just mean that a translator is already there. If
    // there is really none, Pack tries type 0 and reports a failure when that cannot be made
    // either.
    SetTranslator(request.GetRequestInfo().GetContentType());
    // Packed into a local buffer, so a failure leaves the caller's frame as it was, content and
    // header alike.
    CByteBuffer body;
    const int result = Pack(body);
    if (result == RC_SUCCESS)
    {
        request.SetContent(std::move(body));
        request.SetHeader(m_clRequest.Header());
    }
    return result;
}

int CBaseMessage::Pack(CResponse& response)
{
    // Not by assignment: a request copy of a response would keep content type 0.
    // The content is not taken: nothing reads it, and the body replaces it.
    m_clRequest.SetHeader(response.Header());
    m_clRequest.SetRequestInfo(response.GetRequestInfo());
    SetTranslator(response.GetRequestInfo().GetContentType());
    // Packed into the frame's own storage, which a connection keeps from one
    // answer to the next: only this answer's bytes may be counted in it,
    // and a failed one leaves it empty, never with an earlier answer's.
    CByteBuffer& body = response.GetContent();
    body.SetCount(0);
    const int result = Pack(body);
    if (result != RC_SUCCESS)
    {
        body.SetCount(0);
    }
    return result;
}

int CBaseMessage::Unpack(const CByteBuffer& content, CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // Decoded under the message's own header: its id picks the layout.
    const unsigned int id = m_clRequest.Header().GetMessageId();
    CDirectBody* direct = DirectBody();
    if (direct != nullptr)
    {
        // Only eNone leads on to the ordinary loading below. With any other value the direct
        // result is the answer, and the status is changed just for eDecoded, so a direct read that
        // fails leaves the earlier status in place.
        CMessageTranslator::eDirect how = CMessageTranslator::eDirect::eNone;
        const int result = translator->ReadDirect(id, content, *direct, error, how);
        if (how == CMessageTranslator::eDirect::eDecoded)
        {
            // A body read from its fields carries no status: it reads as 1.
            m_eStatus = eMessageStatusSuccess;
        }
        if (how != CMessageTranslator::eDirect::eNone)
        {
            return result;
        }
    }
    int result = translator->LoadBody(m_clRequest.Header(), m_clRequest.GetRequestInfo(), content);
    if (result != RC_SUCCESS)
    {
        // A body that cannot be loaded is explained by the translator's own error, which replaces
        // the caller's. A status that cannot be read, below, returns its code and leaves the
        // caller's error alone.
        error = translator->GetError();
        return result;
    }
    int status = 0;
    result = translator->DecodeStatus(status);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The enum is based on int, so the cast is defined for values that have no enumerator. A
    // status of 2 is stored as 2 and, not being 1, is read as an error.
    m_eStatus = static_cast<_eMessageStatus>(status);
    if (m_eStatus == eMessageStatusSuccess)
    {
        return Decode(error);
    }
    // The received error goes into the caller's object; m_clError, which GetError returns, is not
    // touched by this.
    return DecodeError(error);
}

int CBaseMessage::UnpackFrame(const CRequest& frame, CError& error)
{
    // As in Pack, a failure may mean that a translator is already there, and Unpack finds out if
    // there is none.
    SetTranslator(frame.GetRequestInfo().GetContentType());
    const int result = Unpack(frame.GetContent(), error);
    if (result == RC_SUCCESS)
    {
        // Taken over after decoding, because the message's own id must pick the layout. A message
        // with id 10 given a frame with id 12 decodes it as 10 and carries 12 afterwards. On
        // failure the old header stays.
        m_clRequest.SetHeader(frame.Header());
    }
    return result;
}

int CBaseMessage::Unpack(const CRequest& request, CError& error)
{
    return UnpackFrame(request, error);
}

int CBaseMessage::Unpack(const CResponse& response, CError& error)
{
    return UnpackFrame(response, error);
}

int CBaseMessage::EncodeError(const CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    PString description;
    error.GetMessage(description);
    CMessageAttributeList list{PString(kErrorElement)};
    list.Add(CMessageAttribute(PString("id"), static_cast<unsigned int>(error.GetErrorCode())));
    list.Add(CMessageAttribute(PString("description"), description));
    // The cast wraps a negative code into the unsigned range: with 32 bits, -8 goes out as
    // 4294967288.
    list.Add(CMessageAttribute(PString("retcode"), static_cast<unsigned int>(error.GetReturnCode())));
    CMessagePosition errorPosition;
    int result = translator->Encode(list, errorPosition);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    const std::deque<PString> parameters = error.GetParameterList();
    // Without parameters the error element stands alone; DecodeError accepts the missing list.
    if (parameters.empty())
    {
        return result;
    }
    std::deque<CMessageAttributeList> lists;
    for (const PString& parameter : parameters)
    {
        CMessageAttributeList member{PString(kParameterElement)};
        member.Add(CMessageAttribute(PString(kParameterElement), parameter));
        lists.push_back(member);
    }
    CMessagePosition listPosition;
    // Written under the error element, because DecodeError searches from that element's position
    // and not from the top of the body.
    return translator->Encode(lists, errorPosition, listPosition);
}

int CBaseMessage::DecodeError(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CMessageAttributeList list{PString(kErrorElement)};
    int result = translator->Decode(list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMessageAttribute attribute;
    // The id is the one attribute that must be there, since it gives the error class. Without it
    // the caller's error is left unchanged.
    if (list.Find(PString("id"), attribute) != RC_SUCCESS)
    {
        return RC_NOT_FOUND;
    }
    // Copied out now because the same attribute object is reused by the lookups that follow.
    const int errorClass = attribute;
    list.Find(PString("description"), attribute);
    const PString description = attribute.GetValue();
    // The description already carries the sender's return-code text, so the
    // code itself is not taken over; only its absence is recorded.
    if (list.Find(PString("retcode"), attribute) != RC_SUCCESS)
    {
        error.SetReturnCode(0);
    }
    error.SetMessage(static_cast<CError::eError>(errorClass), description);

    std::deque<CMessageAttributeList> members;
    result = translator->Decode(members, list.GetPosition(), PString(kParameterList));
    if (result == RC_NOT_FOUND)
    {
        return RC_SUCCESS;
    }
    // By this point the class and description are already in the caller's error, so a failure here
    // returns an error that is filled but lacks its parameters.
    if (result != RC_SUCCESS)
    {
        return result;
    }
    for (const CMessageAttributeList& member : members)
    {
        // A member without the attribute is skipped and the rest move up: A, a member without one,
        // and C give the parameters A and C.
        if (member.Find(PString(kParameterElement), attribute) == RC_SUCCESS)
        {
            error.AddParameter(attribute.GetValue());
        }
    }
    return RC_SUCCESS;
}
