/*
 * Reads a token file from memory and then lays the settings of a policy document over it.
 * LoadContent keeps the header and walks one position through the element, its codebooks and, when
 * the element names an IV, the IV element and its codebooks. Only then does ApplyPolicy search the
 * policy's data elements and ApplyTokenElement replace the decoded properties, keeping the decoded
 * codebook count. Both Initialize forms take this path; the one given a parsed document passes it
 * along through m_pParsedPolicy. A step's result of 1 lets the next step run, and another code
 * ends the load.
 */
#include "ctokenimport.h"

#include <cstring>
#include <new>
#include <string>

#include <json/json.h>

#include "ptokenhelper.h"

namespace
{
const char g_szMagic[] = "Jex TOKEN FILE";
// The 14 characters of the magic without the terminating zero, which is not compared.
constexpr unsigned int MAGIC_SIZE = 14;
constexpr unsigned int OFF_VERSION = 16;
// Byte offsets of four-byte words: element length, codebook size and codebook count, then the same
// three for the IV part. The last word starts at 64 and ends at 68, which is HEADER_SIZE.
constexpr unsigned int OFF_E = 44, OFF_C = 48, OFF_N = 52, OFF_IE = 56, OFF_IC = 60, OFF_IN = 64;

// Lookups that never throw: a key of the wrong kind reads as its default.
const Json::Value* Member(const Json::Value& object, const char* key)
{
    // JsonCpp's find raises an error on a value that is neither an object nor null, so other kinds
    // are turned away first.
    if (!object.isObject())
    {
        return nullptr;
    }
    return object.find(key, key + std::strlen(key));
}

int IntOf(const Json::Value& object, const char* key)
{
    const Json::Value* v = Member(object, key);
    // A number written as text, such as "12", counts as the wrong kind and reads as 0. A JSON null
    // also gives 0, and a fraction such as 3.7 is cut to 3.
    if (v == nullptr || !v->isConvertibleTo(Json::intValue) || v->isString())
    {
        return 0;
    }
    return v->isUInt() && !v->isInt() ? static_cast<int>(v->asUInt()) : v->asInt();
}

unsigned UIntOf(const Json::Value& object, const char* key)
{
    // A negative number wraps: -1 becomes 4294967295.
    return static_cast<unsigned>(IntOf(object, key));
}

PString TextOf(const Json::Value& object, const char* key, const char* fallback = "")
{
    const Json::Value* v = Member(object, key);
    if (v == nullptr || !v->isString())
    {
        return PString(fallback);
    }
    // Passing through c_str ends the text at its first zero byte, unlike NamesTokenElement, which
    // compares the full length.
    return PString(v->asString().c_str());
}

// Whether the data element's "tokenname" is byte for byte the given name; a
// missing or non-text "tokenname" reads as the empty name. Read in place: the
// policy's every data element is asked for every token file.
bool NamesTokenElement(const Json::Value& dataElement, const std::string& name)
{
    const Json::Value* v = Member(dataElement, "tokenname");
    const char* begin = nullptr;
    const char* end = nullptr;
    if (v == nullptr || !v->isString() || !v->getString(&begin, &end))
    {
        return name.empty();
    }
    // The lengths are compared first, so memcmp never reads past the shorter text and a mere
    // prefix does not match.
    return static_cast<size_t>(end - begin) == name.size() && std::memcmp(begin, name.data(), name.size()) == 0;
}

bool IsArrayMember(const Json::Value& object, const char* key)
{
    const Json::Value* v = Member(object, key);
    // A true result also tells the caller that Member will find the key, which lets ApplyPolicy
    // dereference it without another null check.
    return v != nullptr && v->isArray();
}

// A hexadecimal set: an undecodable text leaves it zero, a short one is
// completed with zero bytes, a long one is cut to 256 bytes.
void SetFromHex(const PString& hex, unsigned char* set)
{
    // Clearing comes first so that each early return still leaves all 256 bytes defined. With 10
    // decoded bytes, the other 246 stay zero.
    std::memset(set, 0, CTokenFormatRecord::SET_SIZE);
    CByteBuffer bytes;
    if (hex.length() == 0 || bytes.ToByte(hex) != 1)
    {
        return;
    }
    const unsigned n =
        bytes.GetCount() < CTokenFormatRecord::SET_SIZE ? bytes.GetCount() : CTokenFormatRecord::SET_SIZE;
    if (n != 0)
    {
        std::memcpy(set, bytes.GetData(), n);
    }
}
} // namespace

CTokenImport::CTokenImport()
{
    std::memset(m_abHeader, 0, sizeof(m_abHeader));
}

// GetCodeBooks and GetIVCodeBooks hand out copies of the lists but not of the books, so pointers
// taken from them are dead once the import object is destroyed.
CTokenImport::~CTokenImport()
{
    for (CTokenCodeBook* book : m_codeBooks)
    {
        delete book;
    }
    for (CTokenCodeBook* book : m_ivCodeBooks)
    {
        delete book;
    }
}

unsigned CTokenImport::HeaderWord(unsigned offset) const
{
    const unsigned char* p = m_abHeader + offset;
    // Puts the word together byte by byte, so the result does not depend on the host's byte order:
    // 00 00 01 02 gives 258. The offset may be at most 64, or the read leaves the header.
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

int CTokenImport::Initialize(const CByteBuffer& content, const PString& tokenElementName,
                             const PString& policy)
{
    return LoadContent(content, tokenElementName, policy);
}

int CTokenImport::Initialize(const CByteBuffer& content, const PString& tokenElementName,
                             const Json::Value& policy)
{
    // ApplyPolicy prefers this pointer to the text, so the empty policy string passed below is not
    // parsed.
    m_pParsedPolicy = &policy;
    const int rc = LoadContent(content, tokenElementName, PString(""));
    // The document belongs to the caller and may go away after this call. Clearing the pointer
    // also makes a later Initialize with policy text parse that text.
    m_pParsedPolicy = nullptr;
    return rc;
}

int CTokenImport::LoadContent(const CByteBuffer& content, const PString& tokenElementName,
                              const PString& policy)
{
    // Content that does not start with the magic leaves the header zero. The element length then
    // reads as 0 and the record is given an empty body to decode.
    std::memset(m_abHeader, 0, sizeof(m_abHeader));
    PString magic(g_szMagic);
    const int converted = magic.ToUTF8();
    if (converted != 1)
    {
        SetErrorInfo(PString("Internal error reading file header"));
        return converted;
    }
    // The header words stay big-endian in m_abHeader and are read through
    // HeaderWord, which gives the host values.
    if (content.GetCount() >= MAGIC_SIZE && std::memcmp(content.GetData(), magic.c_str(), MAGIC_SIZE) == 0)
    {
        // Without this check a short file that has the right magic would be read past its end by
        // the copy below.
        if (content.GetCount() < HEADER_SIZE)
        {
            SetErrorInfo(PString("Token file header is incomplete"));
            return -43;
        }
        std::memcpy(m_abHeader, content.GetData(), HEADER_SIZE);
    }

    // The parts follow the header without any stored offsets, so they must be decoded in exactly
    // this order, each starting where the one before ended.
    unsigned position = HEADER_SIZE;
    int rc = DecodeTokenElement(content, position, 0);
    if (rc == 1)
    {
        rc = DecodeCodebooks(content, position, 0);
    }
    // The IV name tested here is the one decoded from the file. ApplyPolicy may replace it, so
    // this test has to come before the policy is applied.
    if (rc == 1 && m_clTokenElement.Properties().GetIVName().length() != 0)
    {
        rc = DecodeTokenElement(content, position, 1);
        if (rc == 1)
        {
            rc = DecodeCodebooks(content, position, 1);
        }
    }
    if (rc != 1)
    {
        return rc;
    }
    // When no data element names this token element, ApplyPolicy changes nothing and still returns
    // 1, and the settings from the file stay in force.
    const int applied = ApplyPolicy(tokenElementName, policy);
    if (applied != 1)
    {
        return applied;
    }
    // The settings in force, whether from the binary part or the policy.
    const CTokenProperties& p = m_clTokenElement.Properties();
    // Checked last because the policy can change the token type as well as both clear-character
    // counts.
    if (!P_tokenClearCharactersAllowed(p.GetTokenType(), p.GetCharsFromLeft(), p.GetCharsFromRight()))
    {
        SetErrorInfo(PString(P_TOKEN_CLEAR_CHARACTERS_TEXT));
        return -9;
    }
    return rc;
}

int CTokenImport::DecodeTokenElement(const CByteBuffer& content, unsigned& position, unsigned char iv)
{
    const unsigned length = HeaderWord(iv == 0 ? OFF_E : OFF_IE);
    // Position is compared with the size first so that the subtraction cannot wrap. With 100
    // bytes, position 68 and length 40, only 32 bytes remain and the result is -43.
    if (length != 0 && (position > content.GetCount() || content.GetCount() - position < length))
    {
        SetErrorInfo(PString("Failed to decode token element"));
        return -43;
    }
    const CByteBuffer body = length == 0 ? CByteBuffer() : CByteBuffer(content.GetData() + position, length);
    // Moves past the element whether or not decoding succeeds; LoadContent stops on a failure, so
    // the position is then not used again.
    position += length;
    CTokenElementRecord& record = iv == 0 ? m_clTokenElement : m_clIVTokenElement;
    const int rc = record.Decode(body, HeaderWord(OFF_VERSION));
    if (rc != 1)
    {
        SetErrorInfo(PString("Failed to decode token element"));
    }
    return rc;
}

int CTokenImport::DecodeCodebooks(const CByteBuffer& content, unsigned& position, unsigned char iv)
{
    const unsigned count = HeaderWord(iv == 0 ? OFF_N : OFF_IN);
    const unsigned size = HeaderWord(iv == 0 ? OFF_C : OFF_IC);
    if (count == 0)
    {
        // LoadContent treats this 0 as a reason to stop, so a file without codebooks never reaches
        // the policy step. The same holds for a named IV element without codebooks.
        return 0;
    }
    std::list<CTokenCodeBook*>& books = iv == 0 ? m_codeBooks : m_ivCodeBooks;
    const stP_KEY zeroKey{};
    for (unsigned i = 0; i < count; ++i)
    {
        auto* book = new (std::nothrow) CTokenCodeBook(zeroKey);
        if (book == nullptr)
        {
            return -14;
        }
        // The loop does not move position itself, so each further book relies on Load having
        // advanced it past the one before.
        const int rc = book->Load(content, position, size);
        if (rc != 1)
        {
            // The error text must be taken before the book that holds it is deleted.
            SetErrorInfo(book->GetError());
            delete book;
            return rc;
        }
        // Only a fully loaded book enters the list. If a later one fails, the earlier books stay
        // listed and the destructor frees them.
        books.push_back(book);
    }
    return 1;
}

int CTokenImport::ApplyPolicy(const PString& tokenElementName, const PString& policy)
{
    if (m_pParsedPolicy != nullptr)
    {
        return ApplyPolicy(tokenElementName, *m_pParsedPolicy);
    }
    try
    {
        Json::Value root;
        Json::Reader reader;
        const std::string text(policy.c_str());
        // A parse error returns false with its messages in the reader, while the catch below deals
        // with what JsonCpp throws.
        if (!reader.parse(text, root, true))
        {
            SetErrorInfo(PString("Failed to parse policy: ") +
                         PString(reader.getFormattedErrorMessages().c_str()));
            return -7;
        }
        return ApplyPolicy(tokenElementName, root);
    }
    catch (const std::exception&)
    {
        SetErrorInfo(PString("Unexpected message structure"));
        return -7;
    }
}

int CTokenImport::ApplyPolicy(const PString& tokenElementName, const Json::Value& root)
{
    try
    {
        if (!root.isObject())
        {
            SetErrorInfo(PString("Unexpected message structure"));
            return -7;
        }
        if (!IsArrayMember(root, "policies") || !IsArrayMember(root, "formats"))
        {
            SetErrorInfo(PString("Unexpected message structure for policy or format "));
            return -7;
        }
        const Json::Value& policies = *Member(root, "policies");
        const Json::Value& formats = *Member(root, "formats");
        const std::string wanted(tokenElementName.c_str(), tokenElementName.length());
        // The search does not stop at a match. Every data element gets its structure checked, and
        // if several name this token element, the last one applied decides the settings.
        for (Json::ArrayIndex i = 0; i < policies.size(); ++i)
        {
            const Json::Value& entry = policies[i];
            if (!IsArrayMember(entry, "dataelements"))
            {
                SetErrorInfo(PString("Unexpected message structure for policy ") + TextOf(entry, "name"));
                return -7;
            }
            const Json::Value& elements = *Member(entry, "dataelements");
            for (Json::ArrayIndex j = 0; j < elements.size(); ++j)
            {
                const Json::Value& dataElement = elements[j];
                // Every data element carries a "tokenelement" object, an
                // empty one where it uses no token element.
                const Json::Value* token = Member(dataElement, "tokenelement");
                // This check stands before the name comparison, so one malformed data element
                // fails the load even when it belongs to another token element.
                if (token == nullptr || !token->isObject())
                {
                    SetErrorInfo(PString("Unexpected message structure for dataelement ") +
                                 TextOf(dataElement, "name"));
                    return -7;
                }
                if (!NamesTokenElement(dataElement, wanted))
                {
                    continue;
                }
                // An empty object is accepted for data elements that do not match, but the
                // matching one must bring settings.
                if (token->empty())
                {
                    SetErrorInfo(PString("Empty message structure for token element ") + tokenElementName);
                    return -7;
                }
                ApplyTokenElement(*token, formats);
            }
        }
    }
    catch (const std::exception&)
    {
        SetErrorInfo(PString("Unexpected message structure"));
        return -7;
    }
    return 1;
}

// Builds a fresh property set from the policy and swaps it in whole, so a setting missing from the
// policy falls back to its default and not to the value decoded from the file.
int CTokenImport::ApplyTokenElement(const Json::Value& element, const Json::Value& formats)
{
    const eP_TOKEN_TYPE type = static_cast<eP_TOKEN_TYPE>(UIntOf(element, "type"));
    PString typeName;
    CTokenProperties::GetTokenStringFromType(type, typeName);
    // The settings sit under the name of the type, for example "NUMERIC" for P_TOKEN_NUMERIC. An
    // unknown type has an empty name and gets an empty settings object, from which the lookups
    // return their defaults.
    const Json::Value* found = typeName.length() != 0 ? Member(element, typeName.c_str()) : nullptr;
    const Json::Value settings =
        (found != nullptr && found->isObject()) ? *found : Json::Value(Json::objectValue);

    // Must be read before SetProperties replaces the decoded properties below.
    const unsigned decodedBooks = m_clTokenElement.Properties().GetNumCodeBooks();
    CTokenProperties p;
    p.SetNumCodeBooks(decodedBooks);

    // Some types have no format of their own here: credit card and datetime look for the numeric
    // one, email for the alphanumeric one.
    const eP_TOKEN_TYPE formatType = (type == P_TOKEN_CREDITCARD || type == P_TOKEN_DATETIME)
                                         ? P_TOKEN_NUMERIC
                                     : type == P_TOKEN_EMAIL ? P_TOKEN_ALPHANUMERIC
                                                             : type;
    // The first format of the right type wins. Without a match the element keeps the format label
    // it already had.
    for (Json::ArrayIndex i = 0; i < formats.size(); ++i)
    {
        const Json::Value& format = formats[i];
        if (UIntOf(format, "type") != formatType)
        {
            continue;
        }
        CTokenFormatRecord record;
        record.SetBaseFrom(UIntOf(format, "basefrom"));
        record.SetFormatLabel(TextOf(format, "label"));
        unsigned char set[CTokenFormatRecord::SET_SIZE];
        SetFromHex(TextOf(format, "inputset"), set);
        record.SetInputSet(set);
        // The buffer can be reused because SetInputSet has copied it and SetFromHex clears it
        // before writing.
        SetFromHex(TextOf(format, "outputset"), set);
        record.SetOutputSet(set);
        record.SetPredefinedFlag(UIntOf(format, "predefined"));
        record.SetTokenType(static_cast<eP_TOKEN_TYPE>(UIntOf(format, "type")));
        p.SetTokenFormat(record);
        m_clTokenElement.SetFormatLabel(record.GetFormatLabel());
        break;
    }

    p.SetTokenType(type);
    p.SetIVName(TextOf(element, "ivname"));
    p.SetLabel(TextOf(element, "label"));
    p.SetIVTokenFlag(IntOf(element, "ivelement"));

    p.SetAllowShortToken(UIntOf(settings, "allowshorttoken"));
    p.SetAllowSeparators(static_cast<unsigned char>(IntOf(settings, "allowseparators")));
    p.SetCharsFromLeft(IntOf(settings, "fromleft"));
    p.SetCharsFromRight(IntOf(settings, "fromright"));
    p.SetDateInClear(IntOf(settings, "dateinclear"));
    p.SetDistinguichableDate(IntOf(settings, "distinguishabledate"));
    p.SetIntegerSize(IntOf(settings, "integersize"));
    p.SetLengthPreserving(static_cast<unsigned char>(IntOf(settings, "lengthpreserving")));
    p.SetMaxInputLength(UIntOf(settings, "maxlength"));
    p.SetMinInputLength(UIntOf(settings, "minlength"));
    const eP_TOKENIZER_TYPE tokenizer = static_cast<eP_TOKENIZER_TYPE>(UIntOf(settings, "tokenizer"));
    // Must follow the short-token and length-preserving settings, because SetTokenizer reads both
    // to choose the table sizes. For SLT_1_3 with both at 1 it picks 3 books of entry length 1,
    // otherwise 1 book of entry length 3.
    p.SetTokenizer(tokenizer);
    p.SetTokenizeTime(IntOf(settings, "tokenizetime"));
    p.SetTokenRounds(UIntOf(settings, "tokenizationrounds"));
    p.SetTokenValueIdentification(IntOf(settings, "valueidentification"));
    p.SetTokenValueIdentificationPos(IntOf(settings, "valueidentificationpos"));
    p.SetOptionString(TextOf(settings, "tokenoption", "C:y:y"));
    p.SetIV(static_cast<unsigned char>(IntOf(settings, "internaliv")));
    // SetTokenizer has just put in the fixed count of 8 for this tokenizer; the count decoded from
    // the file takes its place, while the entry length of 2 stays.
    if (tokenizer == SLT_DATETIME)
    {
        p.SetNumCodeBooks(decodedBooks);
    }

    // Replaces the properties as a whole, so the IV name and label set on the element below have
    // to come after it.
    m_clTokenElement.SetProperties(p);
    m_clTokenElement.SetCreatedTime(IntOf(element, "createdtime"));
    m_clTokenElement.SetDescription(TextOf(element, "description"));
    m_clTokenElement.SetId(IntOf(element, "id"));
    m_clTokenElement.SetIVName(TextOf(element, "ivname"));
    m_clTokenElement.SetLabel(TextOf(element, "label"));
    m_clTokenElement.SetModifiedTime(IntOf(element, "modifiedtime"));
    return 1;
}
