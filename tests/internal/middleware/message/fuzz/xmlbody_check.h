#pragma once

// One fuzz input for the text/xml body reader: the bytes are the content of
// a frame. The translator must answer only its documented codes, every walk
// over the document must end, and a loaded document printed, loaded again
// and printed again must give the same text. The last holds for plain
// ASCII input only: the parser lets invalid UTF-8 swallow the byte after a
// lead byte, an entity's "&" included, takes bytes above 0x7F into names
// it will not read back, prints unknown nodes verbatim and condenses the
// white space of text anew; our bodies have none of these. The walks run
// on such input alone. Returns false when a property
// breaks; memory errors are the sanitizers' to catch.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tinyxml.h>

#include "cgetlistrsp.h"
#include "cgetserverinforsp.h"
#include "cloadcodebookreq.h"
#include "creturncode.h"
#include "cunsupportedmsg.h"
#include "cwqreencryptreq.h"
#include "cxmldocument.h"
#include "cxmltranslator.h"
#include "messagetestapplication.h"

inline bool XmlIsOneOf(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
    {
        if (code == c)
        {
            return true;
        }
    }
    return false;
}

inline CRequest XmlFrame(const std::uint8_t* data, std::size_t size)
{
    CRequest frame(1);
    frame.SetContent(CByteBuffer(data, static_cast<unsigned int>(size)));
    return frame;
}

// Reads every element below `at` the ways the containers do, at most
// `budget` elements in all.
inline bool XmlWalk(CXmlTranslator& translator, const CMessagePosition& at, int& budget)
{
    if (--budget < 0)
    {
        return true;
    }
    CMessageAttributeList list;
    if (translator.Decode(list, at) != RC_SUCCESS)
    {
        return false;
    }
    std::deque<CMessageAttributeList> members;
    const PString name = at.GetPosition().GetName();
    if (!XmlIsOneOf(translator.Decode(members, at, name + PString("list")), {RC_SUCCESS, RC_NOT_FOUND}) ||
        !XmlIsOneOf(translator.Decode(members, at, PString()), {RC_SUCCESS, RC_NOT_FOUND}))
    {
        return false;
    }
    CMessageAttributeList child{name};
    if (!XmlIsOneOf(translator.DecodeSubLevel(child, at), {RC_SUCCESS, RC_NOT_FOUND}))
    {
        return false;
    }
    CXmlElement element;
    if (at.GetPosition().GetFirstChild(element) != RC_SUCCESS)
    {
        return true;
    }
    // The first child node may be text; the walk goes on from the first element.
    if (element.IsEmpty())
    {
        return true;
    }
    do
    {
        CMessagePosition position;
        position.GetPosition() = element;
        if (!XmlWalk(translator, position, budget))
        {
            return false;
        }
    } while (budget > 0 && element.GetSibling(element) == RC_SUCCESS);
    return true;
}

inline bool XmlCheckTranslator(const std::uint8_t* data, std::size_t size)
{
    CXmlTranslator translator;
    const int loaded = translator.LoadData(XmlFrame(data, size));
    if (loaded == RC_PARSE_ERROR)
    {
        PString text;
        translator.GetError().GetMessage(text);
        return std::string(text.c_str()).rfind("XML Error: ", 0) == 0;
    }
    if (!XmlIsOneOf(loaded, {RC_SUCCESS, RC_FAILED}))
    {
        return false;
    }
    int status = 0;
    if (!XmlIsOneOf(translator.DecodeStatus(status), {RC_SUCCESS, RC_NOT_FOUND, RC_FAILED}))
    {
        return false;
    }
    PString printed;
    if (translator.GetPreEncoded(printed) != RC_SUCCESS)
    {
        return true;
    }

    // The cursor walk over the root's children ends.
    CMessageAttributeList first{PString("a")};
    int result = translator.Decode(first);
    for (int i = 0; result == RC_SUCCESS && i < 100000; ++i)
    {
        CMessageAttributeList next{PString("a")};
        result = translator.Decode(next);
    }
    if (result != RC_NOT_FOUND)
    {
        return false;
    }
    // Unknown nodes ("<!" other than comments, a second "<?") are printed
    // as they came, which need not parse the same way again.
    const std::string input(reinterpret_cast<const char*>(data), size);
    bool plain = input.find("<!") == std::string::npos && input.find("<?", 1) == std::string::npos;
    for (std::size_t i = 0; plain && i < size; ++i)
    {
        plain = data[i] < 0x80;
    }
    // Text nodes have their white space condensed on each parse.
    const std::string text = printed.c_str();
    for (std::size_t i = text.find('>'); plain && i != std::string::npos; i = text.find('>', i + 1))
    {
        plain = i + 1 == text.size() || text[i + 1] == '<';
    }
    CXmlTranslator reread;
    const int reloaded =
        reread.LoadData(XmlFrame(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!plain)
    {
        return XmlIsOneOf(reloaded, {RC_SUCCESS, RC_FAILED, RC_PARSE_ERROR});
    }
    PString again;
    if (reloaded != RC_SUCCESS || reread.GetPreEncoded(again) != RC_SUCCESS || again != printed)
    {
        return false;
    }

    // Every element below the root, reached from the root's first child.
    CXmlDocument document;
    document.Parse(text.c_str());
    TiXmlElement* firstElement = document.GetRootElement()->GetElement()->FirstChildElement();
    const CXmlElement firstChild(firstElement);
    if (!firstChild.IsEmpty())
    {
        CXmlTranslator walked;
        walked.LoadData(XmlFrame(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        CMessageAttributeList top{firstChild.GetName()};
        if (walked.Decode(top) != RC_SUCCESS)
        {
            return false;
        }
        CXmlElement element = top.GetPosition().GetPosition();
        int budget = 2000;
        do
        {
            CMessagePosition position;
            position.GetPosition() = element;
            if (!XmlWalk(walked, position, budget))
            {
                return false;
            }
        } while (budget > 0 && element.GetSibling(element) == RC_SUCCESS);
    }
    return true;
}

// The text/xml messages read the bytes and answer known codes.
inline bool XmlCheckMessages(const std::uint8_t* data, std::size_t size)
{
    TestApplication();
    const CRequest frame = XmlFrame(data, size);
    CError error;
    CUnsupportedMsg message(1);
    CLoadCodebookReq codebook(4306);
    CGetServerInfoRsp serverInfo;
    CWQReencryptReq reprotect;
    if (!XmlIsOneOf(message.Unpack(frame, error), {RC_SUCCESS, RC_FAILED, RC_NOT_FOUND, RC_PARSE_ERROR}) ||
        !XmlIsOneOf(codebook.Unpack(frame, error), {RC_SUCCESS, RC_FAILED, RC_NOT_FOUND, RC_PARSE_ERROR}) ||
        !XmlIsOneOf(serverInfo.Unpack(frame, error),
                    {RC_SUCCESS, RC_FAILED, RC_NOT_FOUND, RC_PARSE_ERROR, RC_INVALID_STRING_LENGTH}) ||
        !XmlIsOneOf(reprotect.Unpack(frame, error), {RC_SUCCESS, RC_FAILED, RC_NOT_FOUND, RC_PARSE_ERROR}))
    {
        return false;
    }
    // A list answer read from the bytes writes its contents out again.
    CGetListRsp list(PString("authentication"));
    if (!XmlIsOneOf(list.Unpack(frame, error), {RC_SUCCESS, RC_FAILED, RC_NOT_FOUND, RC_PARSE_ERROR}))
    {
        return false;
    }
    CAppServiceMessage rewritten(PString("authentication"));
    for (const CMessageContent& content : list.GetContent())
    {
        rewritten.AddContent(content);
    }
    CRequest packed;
    return XmlIsOneOf(rewritten.Pack(packed), {RC_SUCCESS, RC_INVALID_PARAMETER});
}

inline bool XmlCheckOne(const std::uint8_t* data, std::size_t size)
{
    return size > 0xFFFFFFFFu || (XmlCheckTranslator(data, size) && XmlCheckMessages(data, size));
}
