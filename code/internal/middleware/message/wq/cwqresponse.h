#pragma once

#include <optional>

#include "cbasemessage.h"

// The answer of the protect family: return code, code type (0 success,
// 1 warning, 2 error), data as hexadecimal text, info text, null indicator
// and no-access operation.
class CWQResponse : public CBaseMessage, public CDirectBody
{
public:
    explicit CWQResponse(const unsigned int& messageId);
    ~CWQResponse() override = default;

    // The six values as six one-attribute lists, the three "returnvalue"
    // values as three lists of that name. 1, or the first failure.
    int Encode() override;

    unsigned int GetReturnCode() const { return m_ui4ReturnCode; }
    void SetReturnCode(unsigned int code) { m_ui4ReturnCode = code; }
    unsigned int GetCodeType() const { return m_ui4CodeType; }
    void SetCodeType(unsigned int type) { m_ui4CodeType = type; }
    int GetNullIndicator() const { return m_i4NullIndicator; }
    void SetNullIndicator(int indicator) { m_i4NullIndicator = indicator; }
    int GetNoAccessOperation() const { return m_i4NoAccessOperation; }
    void SetNoAccessOperation(int operation) { m_i4NoAccessOperation = operation; }
    PString GetInfoText() const { return m_osInfoText ? *m_osInfoText : PString(); }
    void SetInfoText(const PString& text) { m_osInfoText = text; }
    PString GetHexData() const;
    void SetHexData(const PString& hex);
    // The data as bytes: CByteBuffer::ToByte of the text (0 for an empty or
    // odd-length text).
    int GetData(CByteBuffer& out) const;
    // The data whose text is CByteBuffer::ToHex of the bytes: 1; -1 for an
    // empty buffer, the data then kept. The bytes are kept as they are and
    // their text made only when asked for.
    int SetData(const CByteBuffer& data);
    int SetData(CByteBuffer&& data);

    // Room for `size` data bytes inside the body this answer will be packed
    // into, where the body's data field lies when there is no info text, so
    // that a provider writes its output where it is sent from. Null when no
    // body was lent or it cannot grow. The bytes there are whatever the body
    // held: the writer clears what it may leave unwritten.
    void LendBody(CByteBuffer& body) { m_pclBody = &body; }
    unsigned char* DataArea(unsigned int size);
    // The first `length` bytes of the area are the data (as SetData of
    // them). 1; -1 for 0 bytes or without an area, the data then kept.
    int SetDataInArea(unsigned int length);

protected:
    // The protect-family answer of the integration form is written straight
    // into the body: the bytes Encode and the translator's GetResult give.
    CDirectBody* DirectBody() override { return this; }
    bool WritesFields(unsigned int id) const override;
    int EncodeFields(CByteBuffer& out) override;

private:
    // Where the data field of a body without info text starts.
    static constexpr unsigned int m_ui4DataAt = 8 * 3 + 4 + 4;
    const unsigned char* DataBytes() const;
    unsigned int DataCount() const;

    unsigned int m_ui4ReturnCode;
    unsigned int m_ui4CodeType;
    // The data as set: bytes (m_bDataBytes) or a text. Texts are made only
    // once set: most answers carry bytes and no info text.
    std::optional<PString> m_osData;
    CByteBuffer m_clData{0u};
    bool m_bDataBytes = false;
    // The bytes lie in the lent body at m_ui4AreaAt instead of m_clData.
    CByteBuffer* m_pclBody = nullptr;
    bool m_bDataInArea = false;
    unsigned int m_ui4AreaAt = m_ui4DataAt;
    unsigned int m_ui4AreaLength = 0;
    std::optional<PString> m_osInfoText;
    int m_i4NullIndicator;
    int m_i4NoAccessOperation;
};
