#pragma once

// Text/xml bodies for message tests: frames of a text and the elements
// inside the root of a packed message.

#include <string>

#include "cbasemessage.h"
#include "creturncode.h"
#include "messagetestapplication.h"

inline const std::string& XmlDeclaration()
{
    static const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    return declaration;
}

inline std::string BufferText(const CByteBuffer& buffer)
{
    const unsigned char* data = buffer.GetData();
    return data ? std::string(reinterpret_cast<const char*>(data), buffer.GetCount()) : std::string();
}

// A content type 0 frame of the text as it stands.
inline CRequest XmlTextFrame(const std::string& text)
{
    TestApplication();
    CRequest frame(1);
    frame.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<unsigned int>(text.size())));
    return frame;
}

// A frame of a status 1 document holding the elements.
inline CRequest XmlBodyFrame(const std::string& elements)
{
    return XmlTextFrame(XmlDeclaration() + "<message status=\"1\">" + elements + "</message>");
}

// Packs the message into a content type 0 frame: the elements inside a
// status 1 root, or the whole text when it is not of that form.
inline std::string PackedXmlBody(CBaseMessage& message)
{
    CRequest frame = XmlTextFrame("");
    if (message.Pack(frame) != RC_SUCCESS)
    {
        return "pack failed";
    }
    const std::string text = BufferText(frame.GetContent());
    const std::string open = XmlDeclaration() + "<message status=\"1\">";
    const std::string close = "</message>";
    if (text.rfind(open, 0) != 0 || text.size() < open.size() + close.size())
    {
        return text;
    }
    return text.substr(open.size(), text.size() - open.size() - close.size());
}
