#pragma once

#include <optional>
#include <vector>

#include "cbasemessage.h"

// The request of protect and unprotect: who asks (user name), for which
// data element, and the value with its IVs, tweaks and encoding, all binary
// values held as upper-case hexadecimal text exactly as decoded, or as the
// bytes themselves when the translator keeps a value's bytes. The two
// requests differ only in their message id; the reprotect request is the
// same with one element more.
class CWQRequest : public CBaseMessage, public CDirectBody
{
public:
    explicit CWQRequest(const unsigned int& messageId);
    ~CWQRequest() override = default;

    // One one-attribute list per value, in the order of the body. 1, or the
    // first failure.
    int Encode() override;
    // Reads the values back. The first twelve elements ("member" to
    // "isnull") are required: a missing one fails with the translator's code
    // (-8) and `error` of class 600 naming the element; "securitycoordinate"
    // and "databaseorapplicationvendor" may be absent. Values are not
    // checked beyond that.
    int Decode(CError& error) override;

    const PString& GetUserName() const { return m_sUserName.Get(); }
    // The same texts zero-terminated, without making a PString of a short
    // text read from a body; valid until the request changes.
    const char* GetUserNameText() const { return m_sUserName.CStr(); }
    const char* GetDataElementNameText() const { return m_sDataElementName.CStr(); }
    int SetUserName(const char* name);
    const PString& GetDataElementName() const { return m_sDataElementName.Get(); }
    int SetDataElementName(const char* name);
    int GetFirstCall() const { return m_i4FirstCall; }
    int SetFirstCall(int firstCall);
    int GetNullIndicator() const { return m_i4NullIndicator; }
    int SetNullIndicator(int indicator);
    int GetFunctionType() const { return m_i4FunctionType; }
    int SetFunctionType(int type);
    int GetDataType() const { return m_i4DataType; }
    int SetDataType(int type);
    int GetVendor() const { return m_i4Vendor; }
    int SetVendor(int vendor);
    int GetSecurityCordinateID() const { return m_i4SecurityCoordinateId; }
    int SetSecurityCordinateID(int id);

    // Byte getters give CByteBuffer::ToByte of the text (0 for an empty or
    // odd-length text); byte setters store CByteBuffer::ToHex of the bytes
    // (-1 for an empty buffer, the text then kept).
    int GetData(CByteBuffer& out) const { return m_sData.ToBytes(out); }
    int SetData(const CByteBuffer& data) { return data.ToHex(m_sData.Edit()); }
    int GetExternalIV(CByteBuffer& out) const { return m_sExternalIV.ToBytes(out); }
    int SetExternalIV(const CByteBuffer& iv) { return iv.ToHex(m_sExternalIV.Edit()); }
    int GetOldExternalIV(CByteBuffer& out) const { return m_sOldExternalIV.ToBytes(out); }
    int SetOldExternalIV(const CByteBuffer& iv) { return iv.ToHex(m_sOldExternalIV.Edit()); }
    int GetExternalTweak(CByteBuffer& out) const { return m_sExternalTweak.ToBytes(out); }
    int SetExternalTweak(const CByteBuffer& tweak) { return tweak.ToHex(m_sExternalTweak.Edit()); }
    int GetOldExternalTweak(CByteBuffer& out) const { return m_sOldExternalTweak.ToBytes(out); }
    int SetOldExternalTweak(const CByteBuffer& tweak) { return tweak.ToHex(m_sOldExternalTweak.Edit()); }
    int GetPlainTextEncoding(CByteBuffer& out) const { return m_sPlainTextEncoding.ToBytes(out); }
    // A binary value as the bytes that were read, where the translator kept
    // bytes: what the getter would copy out, without the copy. An empty
    // value is held as no bytes (null data, m_bEmpty). None when the value
    // is held as text; the getter then makes the bytes. Valid until the
    // request changes, and for borrowed values while the body lives.
    struct stHeldBytes
    {
        const unsigned char* m_pData = nullptr;
        unsigned int m_ui4Length = 0;
        bool m_bEmpty = false;
        explicit operator bool() const { return m_pData != nullptr || m_bEmpty; }
    };
    stHeldBytes HeldData() const { return m_sData.Held(); }
    stHeldBytes HeldExternalIV() const { return m_sExternalIV.Held(); }
    stHeldBytes HeldExternalTweak() const { return m_sExternalTweak.Held(); }
    stHeldBytes HeldPlainTextEncoding() const { return m_sPlainTextEncoding.Held(); }
    // Binary values of a body read straight from it then point into that
    // body instead of being copied: for a caller whose body outlives every
    // use of them (and of copies of this request).
    void BorrowValues() { m_bBorrow = true; }
    int SetPlainTextEncoding(const CByteBuffer& encoding) { return encoding.ToHex(m_sPlainTextEncoding.Edit()); }

protected:
    // The protect and reprotect bodies of the integration form are read
    // straight into the members, as Decode reads them from its lists.
    CDirectBody* DirectBody() override { return this; }
    bool ReadsFields(unsigned int id) const override;
    int DecodeFields(const stField* fields, unsigned int read, CError& error) override;

    // A text of the request that holds no storage while it is empty, as
    // most IVs, tweaks and encodings are. A binary value read from a
    // translator that keeps bytes holds those bytes instead of their text.
    struct stText
    {
        // Names are short: a text of a directly read body up to this long
        // is kept in m_short, and a PString is made only when asked for.
        static constexpr unsigned int kShort = 63;
        mutable std::optional<PString> m_oText;
        std::optional<CByteBuffer> m_oBytes;
        // Bytes borrowed from the body instead of m_oBytes (BorrowValues).
        const unsigned char* m_pView = nullptr;
        unsigned int m_ui4View = 0;
        // Length + 1 of the text in m_short (zero-terminated); 0 for none.
        unsigned char m_ui1Short = 0;
        char m_short[kShort + 1];
        const PString& Get() const;
        const char* CStr() const;
        PString& Edit();
        // Replaces the value by that text of at most kShort characters.
        void SetShort(const char* text, unsigned int length);
        // CByteBuffer::ToByte of the text, or a copy of the bytes with the
        // same result.
        int ToBytes(CByteBuffer& out) const;
        stHeldBytes Held() const;
        // Neither own nor borrowed bytes.
        void DropBytes()
        {
            m_oBytes.reset();
            m_pView = nullptr;
            m_ui4View = 0;
        }
    };
    struct stElement
    {
        PString m_sElement;
        PString m_sAttribute;
        stText CWQRequest::*m_pText;
        int CWQRequest::*m_pNumber;
        bool m_bRequired;
        // The text is the hexadecimal text of bytes.
        bool m_bBinary = false;
        // The names as handed to translators: the translator's own texts
        // where it knows them (see CIntegrationTranslator::TableName).
        const char* m_pszElement = nullptr;
        const char* m_pszAttribute = nullptr;
    };
    // The elements in body order and what decides the result of Decode: 1
    // once every required element was read, or the lookup of the last
    // attribute (-8 when it is absent, with no error).
    struct stLayout
    {
        std::vector<stElement> m_elements;
        bool m_bLastLookupDecides;
        // The elements are the rows of the translator's table, in its order.
        bool m_bComplete = false;
    };
    CWQRequest(const unsigned int& messageId, const stLayout& layout);
    // The protect layout with "olddataelement" second, every element
    // required, the result that of the "vendor" lookup.
    static const stLayout& ReprotectLayout();
    // Sets the names handed to translators of every element.
    static stLayout& WithTableNames(stLayout& layout);

    // Carried only by the reprotect layout.
    stText m_sOldDataElementName;

private:
    static const stLayout& ProtectLayout();
    // The protect elements and their members, in no particular order.
    static std::vector<stElement> ProtectMembers();
    // The members in the order of the table of that id, each field's kind
    // the table's; the members as given when a row has none of them.
    static stLayout LayoutOfTable(unsigned int id, const std::vector<stElement>& members);

    const stLayout* m_pLayout;
    bool m_bBorrow = false;
    stText m_sUserName;
    stText m_sDataElementName;
    int m_i4FirstCall;
    stText m_sData;
    int m_i4Vendor;
    int m_i4SecurityCoordinateId;
    int m_i4FunctionType;
    int m_i4DataType;
    int m_i4NullIndicator;
    stText m_sOldExternalIV;
    stText m_sExternalIV;
    stText m_sOldExternalTweak;
    stText m_sExternalTweak;
    stText m_sPlainTextEncoding;
};
