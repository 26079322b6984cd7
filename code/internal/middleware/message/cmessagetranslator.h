#pragma once

#include <deque>
#include <string>

#include "cbasehandler.h"
#include "cbytebuffer.h"
#include "cdirectbody.h"
#include "cerror.h"
#include "cmessageattributelist.h"
#include "cmessageposition.h"
#include "crequest.h"

class CIntegrationTranslator;

// Encoder and decoder of one message body. Message classes and containers
// talk only to this interface, so one message class serves every wire form.
// Results: 1 success, 0 no body to work on, -8 a named element or attribute
// is absent, -9 the translator has no such operation; each translator adds
// its own codes for bodies it cannot read. A translator without nesting
// treats the forms with positions as the forms without them.
class CMessageTranslator : public CBaseHandler
{
public:
    CMessageTranslator() = default;
    ~CMessageTranslator() override = default;

    int Terminate() override;

    // The translator as the integration translator, whose bodies messages
    // may read and write without lists; null for any other.
    virtual CIntegrationTranslator* AsIntegration() { return nullptr; }

    // How ReadDirect went: the translator has no direct form for the body
    // (nothing read, the caller loads it), the body could not be read (the
    // result and `error` are the load's), or its fields were decoded (the
    // result is the body's).
    enum class eDirect
    {
        eNone,
        eNotLoaded,
        eDecoded,
    };
    // Reads the body of message `id` from `content` straight into `body`
    // where this translator lays it out as fields and the body reads them.
    // This base form has no direct form.
    virtual int ReadDirect(unsigned int id, const CByteBuffer& content, CDirectBody& body, CError& error,
                           eDirect& how);
    // Has `body` write the whole body of message `id` into `out` (emptied
    // first) where this translator's form is the one the body writes:
    // `written` then, and the result is the body's. This base form has none.
    virtual int WriteDirect(unsigned int id, CDirectBody& body, CByteBuffer& out, bool& written);

    // Takes the request's content as the body to decode; every decoding
    // cursor starts again.
    virtual int LoadData(const CRequest& request) = 0;
    // The same as LoadData of a request with that header, request info and
    // content; translators override it to read the content in place.
    virtual int LoadBody(const CHeader& header, const CRequestInfo& info, const CByteBuffer& content);
    // Records the status of the body being built.
    virtual int EncodeStatus(int status) = 0;

    // One element at the top level; `added` receives its position.
    virtual int Encode(const CMessageAttributeList& list) = 0;
    virtual int Encode(const CMessageAttributeList& list, CMessagePosition& added) = 0;
    // One element under `parent`.
    virtual int Encode(const CMessageAttributeList& list, CMessagePosition& parent,
                       CMessagePosition& added) = 0;
    // A sequence; `added` receives the position of the wrapping element.
    virtual int Encode(const std::deque<CMessageAttributeList>& lists) = 0;
    virtual int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& added) = 0;
    virtual int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& parent,
                       CMessagePosition& added) = 0;

    // One element of one attribute, as the protect family writes its
    // values: the same as Encode of that list. Names are texts without zero
    // bytes. Translators override it where the list costs more than the
    // value.
    virtual int EncodeAttribute(const char* element, const char* attribute, PString value);
    // The same with the decimal text of the number, and with the upper-case
    // hexadecimal text of the bytes (the empty text for none); translators
    // that can keep the value itself override them.
    virtual int EncodeNumber(const char* element, const char* attribute, long long value);
    virtual int EncodeBytes(const char* element, const char* attribute, const unsigned char* data,
                            unsigned int count);

    virtual int DecodeStatus(int& status) = 0;
    // Fills the list from the top-level element named after it. This base
    // form reads the sequence of that name and takes its only member: 1; 0
    // for none or several; a failure of the sequence read as it came.
    virtual int Decode(CMessageAttributeList& list);
    // One attribute of the element Decode(list) finds for `element`: that
    // lookup's result (1, -8 or a failure). On 1 `found` tells whether the
    // element has the attribute, and `value` is written only when it has.
    virtual int DecodeAttribute(const char* element, const char* attribute, PString& value, bool& found);
    // The same lookup giving the leading base-10 number of the value's text
    // (blanks and one sign first, 0 without digits, saturated as strtoll
    // does); `value` is written only when the attribute is there.
    // Translators that hold numbers as numbers override it.
    virtual int DecodeNumber(const char* element, const char* attribute, long long& value, bool& found);
    // The same lookup giving the bytes that the value's hexadecimal text
    // stands for, where the translator holds them as bytes; -9 (nothing
    // read) where it holds only the text, which the caller then reads.
    virtual int DecodeBytes(const char* element, const char* attribute, CByteBuffer& value, bool& found);
    // Adds the attributes of the element at `at` and records `at` as the
    // list's position.
    virtual int Decode(CMessageAttributeList& list, const CMessagePosition& at) = 0;
    // The first child of `parent` named after the list.
    virtual int DecodeSubLevel(CMessageAttributeList& list, const CMessagePosition& parent) = 0;
    // One list per member of the sequence wrapped in the element `name`.
    virtual int Decode(std::deque<CMessageAttributeList>& lists, const PString& name) = 0;
    virtual int Decode(std::deque<CMessageAttributeList>& lists, const CMessagePosition& parent,
                       const PString& name) = 0;

    // Hands the finished body out and gets ready for the next one.
    virtual int GetResult(CByteBuffer& out, const CRequest& request) = 0;
    virtual int AddPreEncoded(const PString& fragment) = 0;
    // Appends elements already printed as text (CXmlTextWriter) under the
    // root, unparsed, for bodies that are XML text: 1; -9 for translators
    // of other forms.
    virtual int AddPrinted(std::string printed);
    virtual int GetPreEncoded(PString& text) = 0;
};
