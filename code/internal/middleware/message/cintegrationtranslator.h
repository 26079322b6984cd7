#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "cintegrationtranslatormapping.h"
#include "cmessagetranslator.h"
#include "creadcursor.h"

// Translator of the binary integration body (content type 2) that protector
// clients exchange with the daemon: length-prefixed fields without names,
// laid out by the field table of the header's message id. A read body has
// no status field; a written one starts with one (except 9009 and 9011).
//
// Extra results: -7 a field runs past the end of the body or an integer
// field is not 4 bytes long; -16 more than 20 elements; 0 no table for the
// message id. The error text of a failed LoadData names the field, never
// its bytes. The field tables are built once per process and shared.
class CIntegrationTranslator : public CMessageTranslator
{
public:
    static const unsigned int m_ui4MaxLists = 20;

    CIntegrationTranslator();
    CIntegrationTranslator(const CIntegrationTranslator&) = delete;
    CIntegrationTranslator& operator=(const CIntegrationTranslator&) = delete;
    // The storage goes to the next translator made on this thread (a
    // message makes one for every request), the read body wiped first.
    ~CIntegrationTranslator() override;

    // Memory of translators deleted on this thread is used again.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, std::size_t size);
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // The text this class holds for a name of its field tables, `name`
    // itself for any other (the same characters either way). Valid for the
    // life of the process; a caller that passes it instead of its own copy
    // of the name spares the comparison of the name's characters.
    static const char* TableName(const char* name);

    // 1 when the request or response id has a layout in the process's
    // tables; 0 otherwise.
    int InitializeReqMapping(unsigned int id);
    int InitializeRspMapping(unsigned int id);

    // The layouts that messages read and write without lists: a body of
    // such an id is read by ReadFields and written by the Write functions.
    enum class eDirectLayout
    {
        eNone,
        eProtectRequest,
        eReprotectRequest,
        eProtectResponse,
    };
    static eDirectLayout DirectLayout(unsigned int id);
    // Rows of the table of that id; 0 when it has none.
    static unsigned int FieldCount(unsigned int id);
    // One row of a table, its names as TableName gives them.
    struct stRow
    {
        const char* m_pszElement;
        const char* m_pszAttribute;
        int m_i4Kind;
    };
    // Row `index` of the table of that id: 1; 0 when there is no such row.
    static int Row(unsigned int id, unsigned int index, stRow& row);

    // One field read by ReadFields: its bytes inside the content.
    using stBodyField = CDirectBody::stField;
    // Reads the body of message `id` by its table into `fields`, one per
    // row in table order; `read` rows are there, the others lie past the
    // end of the body. The same checks, results and error text as LoadBody,
    // but no lists are made: earlier ones are dropped and the fields point
    // into `content`. -16 when the table has more rows than `capacity`.
    int ReadFields(unsigned int id, const CByteBuffer& content, stBodyField* fields, unsigned int capacity,
                   unsigned int& read);
    // Fields written as GetResult writes them: an integer field, a text or
    // binary field of those bytes, a binary field from its hexadecimal text
    // (empty when the text is not whole bytes of hexadecimal).
    static int WriteNumberField(CByteBuffer& out, std::uint32_t value);
    // The 32 bits an integer field carries for a number: those its decimal
    // text gives, so 0 when that text is longer than 10 characters.
    static std::uint32_t IntegerFieldValue(long long number);
    static int WriteField(CByteBuffer& out, const unsigned char* data, std::uint32_t count);
    static int WriteHexField(CByteBuffer& out, const PString& hex);

    // Back to the state of a new translator, keeping only storage (of a
    // body, at most 64 KiB): the read body wiped, no lists, no error, no
    // message id.
    void Reset();
    // Bytes of body storage held now.
    std::size_t KeptBodyBytes() const { return m_body.capacity(); }

    CIntegrationTranslator* AsIntegration() override { return this; }

    // The protect-family bodies (DirectLayout) of a body that reads or
    // writes them: read by ReadFields, written by the body itself.
    int ReadDirect(unsigned int id, const CByteBuffer& content, CDirectBody& body, CError& error,
                   eDirect& how) override;
    int WriteDirect(unsigned int id, CDirectBody& body, CByteBuffer& out, bool& written) override;

    // Decodes the whole body at once into one list per element; earlier
    // lists are dropped first.
    int LoadData(const CRequest& request) override;
    // As LoadData, reading the content where it lies.
    int LoadBody(const CHeader& header, const CRequestInfo& info, const CByteBuffer& content) override;
    // Starts a new body: the stored lists are dropped.
    int EncodeStatus(int status) override;
    // Stores a copy of the list for GetResult: 1; -16 when 20 are stored.
    int Encode(const CMessageAttributeList& list) override;
    int Encode(const CMessageAttributeList& list, CMessagePosition& added) override;
    int Encode(const CMessageAttributeList& list, CMessagePosition& parent, CMessagePosition& added) override;
    int Encode(const std::deque<CMessageAttributeList>& lists) override;
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& added) override;
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& parent,
               CMessagePosition& added) override;
    // Stores the value without making a list: as Encode of that list.
    int EncodeAttribute(const char* element, const char* attribute, PString value) override;
    // Store the number or the bytes themselves; their text is made only if
    // a text is asked for (a text field, a list read).
    int EncodeNumber(const char* element, const char* attribute, long long value) override;
    int EncodeBytes(const char* element, const char* attribute, const unsigned char* data,
                    unsigned int count) override;
    // A read body carries no status: always 1.
    int DecodeStatus(int& status) override;
    // The first stored list of that name, as often as asked: 1; -8 when none.
    int Decode(CMessageAttributeList& list) override;
    int Decode(CMessageAttributeList& list, const CMessagePosition& at) override;
    // Reads the stored value in place: as Decode(list) and a lookup.
    int DecodeAttribute(const char* element, const char* attribute, PString& value, bool& found) override;
    // Reads an integer field's number without its text.
    int DecodeNumber(const char* element, const char* attribute, long long& value, bool& found) override;
    // Copies a binary field's or stored bytes value without a text; -9 for
    // other values.
    int DecodeBytes(const char* element, const char* attribute, CByteBuffer& value, bool& found) override;
    int DecodeSubLevel(CMessageAttributeList& list, const CMessagePosition& parent) override;
    int Decode(std::deque<CMessageAttributeList>& lists, const PString& name) override;
    int Decode(std::deque<CMessageAttributeList>& lists, const CMessagePosition& parent,
               const PString& name) override;
    // Writes the stored lists by the table of the request's message id into
    // `out` and drops them. -8 when a row's attribute was never encoded.
    int GetResult(CByteBuffer& out, const CRequest& request) override;
    int AddPreEncoded(const PString& fragment) override;
    int GetPreEncoded(PString& text) override;

private:
    // One value of the body. Names point into the process's field tables
    // (decoded bodies and the names they know) or into m_ownedNames; the
    // entries of one element lie together, in their order.
    enum class eForm
    {
        eText,
        eNumber,
        eBytes,
    };
    struct stEntry
    {
        unsigned int m_ui4List;
        const char* m_pszAttribute;
        eForm m_eForm;
        // The text of a text value; of a number or bytes once asked for.
        mutable std::optional<PString> m_oText;
        long long m_i8Number;
        CByteBuffer m_clBytes;

        stEntry(unsigned int list, const char* attribute, PString text);
        stEntry(unsigned int list, const char* attribute, long long number);
        stEntry(unsigned int list, const char* attribute, const unsigned char* data, unsigned int count);
        // The value as the text a caller stored for it.
        const PString& Text() const;
    };

    // A value of a read body, kept as its bytes in m_body until a caller
    // asks for its text: most readers want a few values once, and one text
    // per field would cost an allocation each.
    struct stField
    {
        unsigned int m_ui4List;
        const char* m_pszAttribute;
        int m_i4Kind;
        const unsigned char* m_pBytes;
        unsigned int m_ui4Length;
    };

    int DecodeRequest(const CByteBuffer& content);
    // The next field of the row: 1 with its bytes, -7 past the end or an
    // integer not 4 bytes long, the end of the body, or not supported.
    static int ReadField(CReadCursor& reader, const stTranslatorFieldTag_& row, const unsigned char*& bytes,
                         std::uint32_t& length);
    // The text of a field that ReadField accepted, replacing `value`.
    static int FieldText(const stField& field, PString& value);
    // Turns the fields of a read body into stored values, for the paths that
    // hand out or write whole values.
    void StoreFields();
    int EncodeRequest(CByteBuffer& out);
    // The stored value of a row's element and attribute, null when no
    // element has it.
    const stEntry* GetEncodeValue(const char* element, const char* attribute) const;
    // The read field / stored value of that list and attribute, null when none.
    const stField* FindField(unsigned int list, const char* attribute) const;
    const stEntry* FindEntry(unsigned int list, const char* attribute) const;
    // The list of that element and in it the read field or else the stored
    // value of that attribute (null when none); -8 when no list has it.
    struct stLocated
    {
        const stField* m_pField = nullptr;
        const stEntry* m_pEntry = nullptr;
        bool Found() const { return m_pField != nullptr || m_pEntry != nullptr; }
    };
    int Locate(const char* element, const char* attribute, stLocated& at);
    // Room for the next stored value; the index of its list, or -16.
    int NextList(const char* element, unsigned int& index);
    // The first stored element of that name, or m_ui4ListCount.
    unsigned int FindList(const char* name);
    int StoreList(const CMessageAttributeList& list);
    const char* KeepName(const PString& name);
    const char* KeepName(const char* name);
    // Called for every body read and written, mostly with nothing to clear.
    void ClearLists()
    {
        if (m_ui4ListCount != 0 || !m_entries.empty() || !m_fields.empty() || !m_ownedNames.empty())
        {
            clearHeldLists();
        }
        m_ui4NextList = 0;
        m_bNamesUnique = false;
    }
    void clearHeldLists();
    int Fail(int code, const PString& text);
    int TooManyLists(unsigned int id);
    int NoLayout(unsigned int id);
    int InvalidField(int code, unsigned int index, const stTranslatorFieldTag_& row, unsigned int id);

    // Translator storage kept by one thread between translators; null once
    // the thread's pool is gone.
    struct stSpares;
    static stSpares* Spares();

    unsigned int m_ui4MessageId;
    // The process's tables, shared by every translator and never written
    // after they were built.
    CIntegrationTranslatorMapping* m_pclMapping;
    const char* m_listNames[m_ui4MaxLists];
    // Index of the first read field of each list of a read body.
    unsigned int m_listFirstField[m_ui4MaxLists];
    unsigned int m_ui4ListCount;
    // Where FindList looks first, and whether it may: only when every list
    // name is there once (a body read by a table without repeated elements).
    unsigned int m_ui4NextList;
    bool m_bNamesUnique;
    std::vector<stEntry> m_entries;
    // Fields of the last read body (then m_entries is empty) and that body.
    // Each list's fields lie together, lists in ascending order.
    std::vector<stField> m_fields;
    std::vector<unsigned char> m_body;
    std::vector<std::unique_ptr<char[]>> m_ownedNames;
    int m_i4Status;
    // An error was recorded (only Fail records one).
    bool m_bFailed = false;
};
