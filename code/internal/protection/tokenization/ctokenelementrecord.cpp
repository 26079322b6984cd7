/*
 * Converts a token element to and from a message of up to 31 typed fields, works out the memory
 * its lookup tables need, and encrypts an encoded element. The message is positional: fields carry
 * a type but no number, so Encode and Decode must walk the same order. That layout is set by
 * eField, TypeOf and PresentIn. Decode checks the fields against it first, then fills a copy of
 * the object and assigns it back at the end, so a rejected body changes nothing.
 */
#include "ctokenelementrecord.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "pcryptoctx.h"
#include "pmsgproc.h"

namespace
{
constexpr unsigned int MAX_TEXT = 2049; // bytes a text field may carry
constexpr unsigned int FIELD_COUNT = 31;

// Each value is the field's position in the message, counted from 1, and also its index in the
// arrays of Encode and Decode. Inserting or reordering entries breaks the reading of stored
// messages. A new field belongs at the end, with FIELD_COUNT raised and its absence tolerated in
// Decode.
enum eField : unsigned
{
    F_LABEL = 1,
    F_DESCRIPTION,
    F_TOKENIZER,
    F_ENTRY_LENGTH,
    F_NUM_CODEBOOKS,
    F_TOKEN_TYPE,
    F_LEFT,
    F_RIGHT,
    F_MIN,
    F_MAX,
    F_LENGTH_PRESERVING,
    F_ALLOW_SEPARATORS,
    F_IV,
    F_ROUNDS,
    F_VALUE_ID,
    F_VALUE_ID_POS,
    F_DIST_DATE,
    F_TOKENIZE_TIME,
    F_DATE_IN_CLEAR,
    F_OPTION,
    F_IV_TOKEN_FLAG,
    F_IV_NAME,
    F_FORMAT_LABEL,
    F_INPUT_SET,
    F_OUTPUT_SET,
    F_BASE,
    F_PREDEFINED,
    F_CREATED,
    F_MODIFIED,
    F_INTEGER_SIZE,
    F_ALLOW_SHORT,
};

// Encode writes these types and Decode insists on them. A new field counts as an integer unless it
// gets a case here.
uint8_t TypeOf(unsigned field)
{
    switch (field)
    {
    case F_LABEL:
    case F_DESCRIPTION:
    case F_OPTION:
    case F_IV_NAME:
    case F_FORMAT_LABEL:
        return MSGPROC_TEXT;
    case F_LENGTH_PRESERVING:
    case F_ALLOW_SEPARATORS:
    case F_IV:
    case F_INPUT_SET:
    case F_OUTPUT_SET:
        return MSGPROC_BYTES;
    default:
        return MSGPROC_INT;
    }
}

// Before version 3 the seven fields F_IV (13) to F_DATE_IN_CLEAR (19) do not exist, so field 12 is
// followed directly by field 20.
bool PresentIn(unsigned field, unsigned version)
{
    return version >= 3 || field < F_IV || field > F_DATE_IN_CLEAR;
}

// The field's bytes need not end in a zero, so the scan is bounded by the field length and the
// std::string supplies the terminator. Text stops at the first zero byte: "ab", 0, "cd" reads as
// "ab".
PString TextOf(const stMSGPROC_FIELD* field)
{
    if (field->m_ui4Length == 0 || field->m_pValue == nullptr)
    {
        return PString("");
    }
    const char* bytes = reinterpret_cast<const char*>(field->m_pValue);
    const size_t n = strnlen(bytes, field->m_ui4Length);
    return PString(std::string(bytes, n).c_str());
}

// A field of any length other than 1 reads as 0 and is not an error.
unsigned char ByteOf(const stMSGPROC_FIELD* field)
{
    return field->m_ui4Length == 1 && field->m_pValue != nullptr ? field->m_pValue[0] : 0;
}

// Copies the field's full length without a check, so the caller must already have refused more
// than SET_SIZE bytes, as Decode does. A shorter set is filled up with zeros.
void SetOf(const stMSGPROC_FIELD* field, unsigned char* set)
{
    std::memset(set, 0, CTokenFormatRecord::SET_SIZE);
    if (field->m_ui4Length != 0 && field->m_pValue != nullptr)
    {
        std::memcpy(set, field->m_pValue, field->m_ui4Length);
    }
}

// Frees the message on every return path of Encode and Decode.
struct stMsgGuard
{
    stMSGPROC_MSG* m_pMsg = nullptr;
    ~stMsgGuard() { P_MSGPROCmsgFree(&m_pMsg, nullptr); }
};

// One row gives the sizes shared by up to five token types; unused type slots are zero.
struct stLookupRow
{
    unsigned m_ui4Types[5];
    int m_ai4Size[8]; // by (entry length, count): (3,1) (3,2) (6,1) (6,2) (1,3) (1,4) (1,6) (1,8); 0 = none
};

const stLookupRow g_astLookup[] = {
    {{P_TOKEN_NUMERIC, P_TOKEN_DATE_YYYYMMDD, P_TOKEN_DATE_DDMMYYYY, P_TOKEN_DATE_MMDDYYYY,
      P_TOKEN_CREDITCARD},
     {4096, 8192, 3999744, 7999488, 5120, 4003840, 10240, 8007680}},
    {{P_TOKEN_ALPHABETIC}, {562176, 1124352, 0, 0, 573440, 0, 1146880, 0}},
    {{P_TOKEN_ALPHANUMERIC, P_TOKEN_UNICODE, P_TOKEN_BINARY, P_TOKEN_EMAIL},
     {953344, 1906688, 0, 0, 969728, 0, 1939456, 0}},
    {{P_TOKEN_PRINTABLE}, {27871232, 0, 0, 0, 28017664, 0, 0, 0}},
    {{P_TOKEN_UPPERALPHANUMERIC}, {186368, 372736, 0, 0, 192512, 0, 380928, 0}},
    {{P_TOKEN_UPPERALPHABETIC}, {70656, 141312, 0, 0, 73728, 0, 147456, 0}},
    {{P_TOKEN_LOWERASCII}, {3321856, 0, 0, 0, 3355648, 0, 0, 0}},
    {{P_TOKEN_INTEGER}, {16384, 0, 0, 0, 0, 0, 0, 0}},
};

// Maps a pair to its column in m_ai4Size, so s_pairs must keep the order given there. (6,1) gives
// 2; a pair not listed, such as (3,3), gives -1.
int LookupColumn(unsigned entryLength, unsigned count)
{
    static const unsigned s_pairs[8][2] = {{3, 1}, {3, 2}, {6, 1}, {6, 2}, {1, 3}, {1, 4}, {1, 6}, {1, 8}};
    for (int i = 0; i < 8; ++i)
    {
        if (s_pairs[i][0] == entryLength && s_pairs[i][1] == count)
        {
            return i;
        }
    }
    return -1;
}
} // namespace

CTokenElementRecord::CTokenElementRecord()
    : m_i4Id(0), m_i8CreatedTime(0), m_i8ModifiedTime(0), m_i4CurrentKeyId(0)
{
}

CTokenElementRecord::~CTokenElementRecord() = default;

// The label is held twice, here and in the properties, and both must change together. Encode
// writes the copy held here.
void CTokenElementRecord::SetLabel(const PString& label)
{
    m_sLabel = label;
    m_clProperties.SetLabel(label);
}

// Returns 1 with the size, or -1 when the combination has no table. Only the first check sets size
// to 0; the later failures leave it untouched, so callers must test the return value.
int CTokenElementRecord::GetLookupTableMemorySize(int& size) const
{
    const eP_TOKEN_TYPE type = m_clProperties.GetTokenType();
    if (type == P_TOKEN_TYPE_NONE || type > P_TOKEN_INTEGER)
    {
        size = 0;
        return -1;
    }
    // One fixed size, whatever the entry length and codebook count.
    if (type == P_TOKEN_DECIMAL)
    {
        size = 2391040;
        return 1;
    }
    if (type == P_TOKEN_DATETIME)
    {
        // Rows follow the date-in-clear value 0 to 2; the first column applies when the tokenize
        // time is 1. Date in clear 1 thus gives 349184 with it and 3072 without.
        static const int s_datetime[3][2] = {{4345856, 4000768}, {349184, 3072}, {357376, 12288}};
        const int dateInClear = m_clProperties.GetDateInClear();
        // Also keeps the index inside the three rows.
        if (dateInClear < 0 || dateInClear > 2)
        {
            return -1;
        }
        size = s_datetime[dateInClear][m_clProperties.GetTokenizeTime() == 1 ? 0 : 1];
        return 1;
    }
    const int column = LookupColumn(m_clProperties.GetEntryLength(), m_clProperties.GetNumCodeBooks());
    if (column < 0)
    {
        return -1;
    }
    // A numeric type with entry length 6 and one codebook uses column 2 and gets 3999744. A
    // printable type with the pair (3,2) finds 0 in column 1 and fails.
    for (const stLookupRow& row : g_astLookup)
    {
        for (unsigned t : row.m_ui4Types)
        {
            if (t == type)
            {
                if (row.m_ai4Size[column] == 0)
                {
                    return -1;
                }
                size = row.m_ai4Size[column];
                return 1;
            }
        }
    }
    return -1;
}

// Writes all 31 fields in the newest layout; there is no option for an older version. On success
// out holds just this message.
int CTokenElementRecord::Encode(CByteBuffer& out, CError& error) const
{
    char info[256] = {};
    stMsgGuard msg;
    int rc = P_MSGPROCmsgNew(&msg.m_pMsg, 0, info);
    if (rc != 1)
    {
        return rc;
    }
    const CTokenProperties& p = m_clProperties;
    const CTokenFormatRecord& format = p.TokenFormat();
    PString label = m_sLabel, description = m_sDescription, option = p.GetOptionString(),
            ivName = p.GetIVName(), formatLabel = format.GetFormatLabel();
    // The conversion works on local copies, so the object keeps its text in the system encoding.
    // Decode reverses it with ToSystem.
    label.ToUTF8();
    description.ToUTF8();
    option.ToUTF8();
    ivName.ToUTF8();
    formatLabel.ToUTF8();
    const unsigned char lengthPreserving = p.GetLengthPreserving(), separators = p.GetAllowSeparators(),
                        iv = p.GetIV();
    // Indexed by field number, so the order must follow eField exactly. Slot 0 and the slots of
    // text and byte fields are fillers, since the switch below points those fields at their own
    // values.
    const int32_t ints[FIELD_COUNT + 1] = {
        0,
        0,
        0,
        static_cast<int32_t>(p.GetTokenizer()),
        static_cast<int32_t>(p.GetEntryLength()),
        static_cast<int32_t>(p.GetNumCodeBooks()),
        static_cast<int32_t>(p.GetTokenType()),
        p.GetCharsFromLeft(),
        p.GetCharsFromRight(),
        static_cast<int32_t>(p.GetMinInputLength()),
        static_cast<int32_t>(p.GetMaxInputLength()),
        0,
        0,
        0,
        static_cast<int32_t>(p.GetTokenRounds()),
        p.GetTokenValueIdentification(),
        p.GetTokenValueIdentificationPos(),
        p.GetDistinguichableDate(),
        p.GetTokenizeTime(),
        p.GetDateInClear(),
        0,
        p.GetIVTokenFlag(),
        0,
        0,
        0,
        0,
        static_cast<int32_t>(format.GetBaseFrom()),
        static_cast<int32_t>(format.GetPredefinedFlag()),
        static_cast<int32_t>(m_i8CreatedTime),
        static_cast<int32_t>(m_i8ModifiedTime),
        p.GetIntegerSize(),
        static_cast<int32_t>(p.GetAllowShortToken()),
    };
    stMSGPROC_FIELD* first = nullptr;
    stMSGPROC_FIELD* last = nullptr;
    // Stops at the first field that cannot be made, with the fields built so far still chained
    // from first.
    for (unsigned n = 1; n <= FIELD_COUNT && rc == 1; ++n)
    {
        const void* value = &ints[n];
        uint32_t length = 4;
        const PString* text = nullptr;
        switch (n)
        {
        case F_LABEL:
            text = &label;
            break;
        case F_DESCRIPTION:
            text = &description;
            break;
        case F_OPTION:
            text = &option;
            break;
        case F_IV_NAME:
            text = &ivName;
            break;
        case F_FORMAT_LABEL:
            text = &formatLabel;
            break;
        case F_LENGTH_PRESERVING:
            value = &lengthPreserving;
            length = 1;
            break;
        case F_ALLOW_SEPARATORS:
            value = &separators;
            length = 1;
            break;
        case F_IV:
            value = &iv;
            length = 1;
            break;
        case F_INPUT_SET:
            value = format.InputSet();
            length = CTokenFormatRecord::SET_SIZE;
            break;
        case F_OUTPUT_SET:
            value = format.OutputSet();
            length = CTokenFormatRecord::SET_SIZE;
            break;
        default:
            break;
        }
        if (text != nullptr)
        {
            // The length is that of the converted UTF-8 text, which can be longer than the
            // original.
            value = text->c_str();
            length = text->length();
        }
        stMSGPROC_FIELD* field = nullptr;
        rc = P_MSGPROCmsgFieldNew(&field, TypeOf(n), length, value, info);
        if (rc == 1)
        {
            // Appending at the tail keeps the chain in field order, which is all that identifies a
            // field to Decode.
            if (last == nullptr)
            {
                first = field;
            }
            else
            {
                last->m_pNext = field;
            }
            last = field;
        }
    }
    if (rc == 1)
    {
        rc = P_MSGPROCSetMsgField(msg.m_pMsg, first, info);
        // Cleared even when the call failed, so the list handed over is not freed again below. The
        // free there covers only fields built before a failed P_MSGPROCmsgFieldNew.
        first = nullptr;
    }
    if (rc != 1)
    {
        P_MSGPROCmsgFieldFree(&first, nullptr);
        error.SetMessage(CError::eMessageEncode, PString(info));
        return rc;
    }
    uint32_t size = 0;
    // With no buffer this call only reports the size; the second one writes.
    P_MSGPROCMsg2Buff(msg.m_pMsg, &size, nullptr, info);
    if (out.GetCapacity() < size)
    {
        // Grow is given the shortfall, not the new total: a capacity of 100 and a size of 260 ask
        // for 160 more.
        out.Grow(size - out.GetCapacity());
    }
    rc = P_MSGPROCMsg2Buff(msg.m_pMsg, &size, out.GetData(), info);
    // The message was written from the start of the buffer, so earlier content is replaced. On
    // failure the buffer counts as empty.
    out.SetCount(rc == 1 ? size : 0);
    return rc;
}

// The version selects the expected layout and must be the one the body was written with. Returns 1
// on success, 0 when the body yields no fields and -43 when the fields do not fit the layout;
// other values come from the message functions.
int CTokenElementRecord::Decode(CByteBuffer body, unsigned version)
{
    char info[256] = {};
    stMsgGuard msg;
    int rc = P_MSGPROCmsgNew(&msg.m_pMsg, 0, info);
    if (rc != 1)
    {
        return rc;
    }
    rc = P_MSGPROCBuff2Msg(msg.m_pMsg, body.GetCount(), body.GetData(), info);
    // Tested before rc, so a body without fields gives 0 even when parsing reported an error.
    if (msg.m_pMsg->m_pFields == nullptr)
    {
        return 0;
    }
    if (rc != 1)
    {
        return rc;
    }

    // Match the fields against the layout of the version before anything is read.
    std::vector<const stMSGPROC_FIELD*> fields(FIELD_COUNT + 1, nullptr);
    const stMSGPROC_FIELD* at = msg.m_pMsg->m_pFields;
    for (unsigned n = 1; n <= FIELD_COUNT; ++n)
    {
        // A field the version lacks is skipped without advancing at, and its entry in fields stays
        // null. Fields beyond the 31st are ignored.
        if (!PresentIn(n, version))
        {
            continue;
        }
        if (at == nullptr)
        {
            if (n == F_ALLOW_SHORT)
            {
                break; // older writers stop after the integer size
            }
            return -43;
        }
        if (at->m_ui1Type != TypeOf(n))
        {
            return -43;
        }
        // The set limit is what keeps SetOf inside its fixed array.
        if ((at->m_ui1Type == MSGPROC_TEXT && at->m_ui4Length > MAX_TEXT) ||
            ((n == F_INPUT_SET || n == F_OUTPUT_SET) && at->m_ui4Length > CTokenFormatRecord::SET_SIZE))
        {
            return -43;
        }
        fields[n] = at;
        at = at->m_pNext;
    }

    // Starts from the current object, so whatever the message does not supply keeps its present
    // value.
    CTokenElementRecord record(*this);
    CTokenProperties& p = record.m_clProperties;
    auto text = [&fields](unsigned n)
    {
        PString t = TextOf(fields[n]);
        t.ToSystem();
        return t;
    };
    // Neither lambda tests for null, so they may be used only for fields the loop above has
    // guaranteed. The version fields and F_ALLOW_SHORT need their own check first.
    auto integer = [&fields](unsigned n) { return fields[n]->m_i4Value; };

    record.m_sLabel = text(F_LABEL);
    p.SetLabel(record.m_sLabel);
    record.m_sDescription = text(F_DESCRIPTION);
    p.SetTokenizer(static_cast<eP_TOKENIZER_TYPE>(integer(F_TOKENIZER)));
    p.SetTokenType(static_cast<eP_TOKEN_TYPE>(integer(F_TOKEN_TYPE)));
    p.SetCharsFromLeft(integer(F_LEFT));
    p.SetCharsFromRight(integer(F_RIGHT));
    p.SetMinInputLength(static_cast<unsigned>(integer(F_MIN)));
    p.SetMaxInputLength(static_cast<unsigned>(integer(F_MAX)));
    p.SetLengthPreserving(ByteOf(fields[F_LENGTH_PRESERVING]));
    p.SetAllowSeparators(ByteOf(fields[F_ALLOW_SEPARATORS]));
    // Below version 3 these entries are null, and reading them would crash.
    if (version >= 3)
    {
        p.SetIV(ByteOf(fields[F_IV]));
        p.SetTokenRounds(static_cast<unsigned>(integer(F_ROUNDS)));
        p.SetTokenValueIdentification(integer(F_VALUE_ID));
        p.SetTokenValueIdentificationPos(integer(F_VALUE_ID_POS));
        p.SetDistinguichableDate(integer(F_DIST_DATE));
        p.SetTokenizeTime(integer(F_TOKENIZE_TIME));
        p.SetDateInClear(integer(F_DATE_IN_CLEAR));
    }
    else
    {
        p.SetIV(0);
        p.SetTokenRounds(0);
    }
    // Derives the count from the date settings instead of reading F_NUM_CODEBOOKS. Date in clear
    // 0, 1 or 2 needs 1, 2 or 6 books, and a tokenize time of 1 adds one, so 2 with time gives 7.
    // Older versions have neither setting and get 1. The tokenizer must already be set, as it is
    // above.
    if (p.GetTokenizer() == SLT_DATETIME)
    {
        const int dateInClear = version >= 3 ? p.GetDateInClear() : 0;
        const int tokenizeTime = version >= 3 ? p.GetTokenizeTime() : 0;
        const unsigned books = dateInClear == 0 ? 1 : dateInClear == 1 ? 2 : dateInClear == 2 ? 6 : 0;
        p.SetNumCodeBooks(books + (tokenizeTime == 1 ? 1 : 0));
    }
    p.SetOptionString(text(F_OPTION));
    p.SetIVTokenFlag(integer(F_IV_TOKEN_FLAG));
    p.SetIVName(text(F_IV_NAME));
    CTokenFormatRecord format;
    format.SetFormatLabel(text(F_FORMAT_LABEL));
    // One array serves both sets; SetOf clears it each time, so a short output set does not
    // inherit bytes of the input set.
    unsigned char set[CTokenFormatRecord::SET_SIZE];
    SetOf(fields[F_INPUT_SET], set);
    format.SetInputSet(set);
    SetOf(fields[F_OUTPUT_SET], set);
    format.SetOutputSet(set);
    format.SetBaseFrom(static_cast<unsigned>(integer(F_BASE)));
    format.SetPredefinedFlag(static_cast<unsigned>(integer(F_PREDEFINED)));
    p.SetTokenFormat(format);
    record.m_i8CreatedTime = integer(F_CREATED);
    record.m_i8ModifiedTime = integer(F_MODIFIED);
    p.SetIntegerSize(integer(F_INTEGER_SIZE));
    // Null when the writer stopped after the integer size; the copy then keeps the value it
    // started with.
    if (fields[F_ALLOW_SHORT] != nullptr)
    {
        p.SetAllowShortToken(static_cast<unsigned>(integer(F_ALLOW_SHORT)));
    }
    *this = record;
    return 1;
}

// Appends a length word in host byte order and then the ciphertext. On failure it still appends
// the word, as 0, so callers must check the return value before using out.
int CTokenElementRecord::EncryptTokenElement(CByteBuffer plain, CByteBuffer& out, stP_KEY key)
{
    // Leaves 20 bytes for the ciphertext to outgrow the plaintext; length carries that room in and
    // the bytes written out.
    CByteBuffer cipher(plain.GetCount() + 20);
    unsigned int length = cipher.GetCapacity();
    stP_RETURNINFO info{};
    const int rc =
        P_Encrypt(&key, nullptr, 0, plain.GetData(), plain.GetCount(), cipher.GetData(), &length, &info);
    // The key copy and the plaintext are wiped before rc is examined, so a failed encryption
    // leaves neither behind.
    OPENSSL_cleanse(&key, sizeof(key));
    if (plain.GetCount() != 0)
    {
        OPENSSL_cleanse(plain.GetData(), plain.GetCount());
    }
    if (rc != 1)
    {
        length = 0;
    }
    out.Add(reinterpret_cast<const unsigned char*>(&length), sizeof(length));
    if (length != 0)
    {
        out.Add(cipher.GetData(), length);
    }
    return rc;
}
