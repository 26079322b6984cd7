// The policy store: the members of the policy document read into the publisher's record lists.

#include "cpolicyjsonpublisher.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "ckey.h"
#include "ckeyproperties.h"
#include "cloadcodebookservice.h"
#include "cpolicyhost.h"
#include "cpolicymanager.h"
#include "pconvert.h"
#include "secretwipe.h"

namespace
{
void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}

// Copies text into a zero-filled field of width bytes: 1; -1 empty; -16
// too long (the field stays zero).
int CopyField(char* field, size_t width, const std::string& text)
{
    memset(field, 0, width);
    if (text.empty())
        return -1;
    // A text as long as the field is refused too, which leaves at least one zero byte as
    // terminator: a field of 8 bytes takes at most 7 characters.
    if (text.size() >= width)
        return -16;
    memcpy(field, text.data(), text.size());
    return 1;
}

// For optional texts: an empty or overlong text leaves the field all zeros, and the caller is not
// told.
void CopyUnchecked(char* field, size_t width, const std::string& text)
{
    if (CopyField(field, width, text) != 1)
        memset(field, 0, width);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare stops at the end of a shorter text, so a text shorter than the prefix simply does
    // not match.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Whether a key of that many bytes fits the algorithm: a shorter one would
// be used padded with zeros.
bool KeyLengthFits(const std::string& algorithm, size_t bytes)
{
    // Prefixes are compared so that the variants of a cipher share one rule. Lengths are in bytes,
    // half the number of hexadecimal digits: 48 digits are 24 bytes and fit QID_3DES.
    if (StartsWith(algorithm, "QID_AES128"))
        return bytes == 16;
    if (StartsWith(algorithm, "QID_AES256"))
        return bytes == 32;
    if (StartsWith(algorithm, "QID_3DES"))
        return bytes == 24;
    if (algorithm == "QID_DES_CBC")
        return bytes == 8;
    // This family has only a lower bound, unlike the fixed lengths above.
    if (StartsWith(algorithm, "QID_SHA1"))
        return bytes >= 16;
    if (algorithm == "QID_FPE")
        return bytes == 16 || bytes == 24 || bytes == 32;
    // Algorithms without a rule here accept any length, zero included.
    return true;
}

struct stNamedValue
{
    const char* m_szName;
    int m_i4Value;
};

// Compares names exactly, case included. On a miss, value keeps what it held before.
bool Lookup(const stNamedValue* table, size_t count, const std::string& name, int& value)
{
    for (size_t i = 0; i < count; ++i)
        if (name == table[i].m_szName)
        {
            value = table[i].m_i4Value;
            return true;
        }
    return false;
}

// StoreDataElement passes the row counts of these tables as plain numbers, so adding or removing a
// row here means changing the count in its Lookup call.
const stNamedValue kCipherFormats[] = {
    {"CT_HEADER_FORMAT_INVALID", -1}, {"CT_HEADER_FORMAT_NONE", 0}, {"CT_HEADER_INSERT_KEYID_V1", 1}};
const stNamedValue kAlphabetFormats[] = {{"NUMERIC", 1}, {"ALPHABETIC", 2}, {"ALPHANUMERIC", 3}, {"PRINTABLE", 4}};
const stNamedValue kChecksums[] = {{"CHECKSUM_NONE", 0}, {"CHECKSUM_CRC32", 1}, {"CHECKSUM_CRC32_APPEND", 6}};
const stNamedValue kIvTypes[] = {{"IV_NONE", 0}, {"IV_SYSTEM_APPEND", 6}};
const stNamedValue kPaddings[] = {{"PADDING_NONE", 1}, {"PADDING_PKCS5", 2}, {"PADDING_RSA_PKCS1_V15", 6}};
} // namespace

// Converts digit pairs, so "1F" becomes 1 * 16 + 15 = 31. Empty text succeeds with no bytes. After
// a failure, out may hold the bytes converted so far, so callers must look at the result before
// using it.
bool CPolicyJsonPublisher::HexToBytes(const std::string& hex, std::string& out)
{
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int hi = P_hexDigitValue(hex[i]);
        const int lo = P_hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Copies the stamp under the mutex that Publish holds while writing it. A failed lock gives 0.
long long CPolicyJsonPublisher::GetLastUpdatedTime()
{
    if (m_clTimeMutex.Lock() != 1)
        return 0;
    const long long value = m_i8LastUpdated;
    m_clTimeMutex.UnLock();
    return value;
}

int CPolicyJsonPublisher::Store(const std::string& policy)
{
    Json::Value root;
    if (CJsonAccess::Parse(policy, root) != 1 || !root.isObject())
        return Fail(-7, "Parse error!");
    return Store(root);
}

// Works in two passes. The first gives each distinct data element, FPE element and role a position
// and counts them; the second fills the lists by those positions. It does not clear the earlier
// state itself: Publish calls Reset first.
int CPolicyJsonPublisher::Store(const Json::Value& root)
{
    try
    {
        int rc = CalculateMetaDataInfoDE(root);
        if (rc == 1)
            rc = CalculateMetaDataInfoRole(root);
        if (rc == 1)
            rc = StoreTrustedApplicationList(root);
        if (rc != 1)
            return rc;
        // StoreDataElement writes records by position and not by appending, so the lists need
        // their full size before StorePolicyList runs.
        m_dataElementKeys.assign(m_ui4DataElementCount, stP_DATAELEMENT_KEY{});
        m_fpeProperties.assign(m_ui4FpeCount, stP_FPE_PROP{});
        m_ui4KeyIdKeyCount = 0;
        rc = StoreFormatList(root);
        if (rc == 1)
            rc = StoreCustomFormatList(root);
        if (rc == 1)
            rc = StorePolicyList(root);
        // The result of the last step that ran is returned, so a failure in a format list keeps
        // the policies from being read.
        return rc;
    }
    catch (const std::exception& e)
    {
        return Fail(-7, std::string("Parse error! ") + e.what());
    }
}

// Gives each distinct data element id the next free position across all policies. Ids 7, 9 and 7
// again give 7 position 0 and 9 position 1, with a count of 2. A document without "policies"
// passes here and is refused later by StorePolicyList.
int CPolicyJsonPublisher::CalculateMetaDataInfoDE(const Json::Value& root)
{
    m_ui4DataElementCount = m_ui4FpeCount = 0;
    const Json::Value* policies = CJsonAccess::Array(root, "policies");
    if (!policies)
        return 1;
    for (const auto& policy : *policies)
    {
        const Json::Value* elements = CJsonAccess::Array(policy, "dataelements");
        if (!elements)
            continue;
        for (const auto& element : *elements)
        {
            uint32_t id = 0;
            if (CJsonAccess::U32(element, "id", id) != 1)
                return Fail(-1, "Invalid data element id");
            uint32_t position = 0;
            const Json::Value* fpe = CJsonAccess::Member(element, "fpeelement");
            // FPE elements are also numbered on their own, because their properties are a
            // separate, shorter list. If element 5 is ordinary and element 8 is FPE, 8 has data
            // element position 1 but FPE position 0. StoreDataElement repeats the same test on
            // "fpeelement" and the algorithm, and the two have to stay in step.
            if (fpe && !fpe->isNull() && CJsonAccess::Text(element, "algorithm") == "QID_FPE" &&
                m_clAccessBuilder.GetFpePosition(id, &position) != 1)
                m_clAccessBuilder.SetFpePositions(id, m_ui4FpeCount++);
            if (m_clAccessBuilder.GetDEPosition(id, &position) != 1)
                m_clAccessBuilder.SetDEPositions(id, m_ui4DataElementCount++);
        }
    }
    return 1;
}

// Numbers the roles as the data elements are numbered: an id that occurs in several policies keeps
// its first position and is counted once.
int CPolicyJsonPublisher::CalculateMetaDataInfoRole(const Json::Value& root)
{
    m_ui4RoleCount = 0;
    const Json::Value* policies = CJsonAccess::Array(root, "policies");
    if (!policies)
        return 1;
    for (const auto& policy : *policies)
    {
        const Json::Value* roles = CJsonAccess::Array(policy, "roles");
        if (!roles)
            continue;
        for (const auto& role : *roles)
        {
            uint32_t id = 0;
            if (CJsonAccess::U32(role, "id", id) != 1)
                return Fail(-1, "Invalid role id");
            uint32_t position = 0;
            if (m_clAccessBuilder.GetRolePosition(id, &position) != 1)
                m_clAccessBuilder.SetRolePositions(id, m_ui4RoleCount++);
        }
    }
    return 1;
}

// Reads the applications into records. The three names are optional and are left zero when empty
// or too long, whereas an unreadable "auditsuccess" ends the store with -1.
int CPolicyJsonPublisher::StoreTrustedApplicationList(const Json::Value& root)
{
    const Json::Value* apps = CJsonAccess::Array(root, "applications");
    if (!apps)
        return 1;
    m_trustedApps.clear();
    for (const auto& app : *apps)
    {
        stP_TRUSTED_APP record{};
        CopyUnchecked(record.m_szName, sizeof(record.m_szName), CJsonAccess::Text(app, "name"));
        CopyUnchecked(record.m_szApplicationName, sizeof(record.m_szApplicationName),
                      CJsonAccess::Text(app, "applicationname"));
        CopyUnchecked(record.m_szApplicationUser, sizeof(record.m_szApplicationUser),
                      CJsonAccess::Text(app, "applicationuser"));
        uint32_t audit = 0;
        if (CJsonAccess::U32(app, "auditsuccess", audit) != 1)
            return Fail(-1, "Invalid auditsuccess of application");
        record.m_ui1AuditSuccess = static_cast<uint8_t>(audit);
        m_trustedApps.push_back(record);
    }
    return 1;
}

// Appends one character map per format. Type and base must be valid numbers, but the two character
// sets are optional.
int CPolicyJsonPublisher::StoreFormatList(const Json::Value& root)
{
    const Json::Value* formats = CJsonAccess::Array(root, "formats");
    if (!formats)
        return 1;
    for (const auto& format : *formats)
    {
        stP_CHARACTERMAP_RECORD record{};
        if (CJsonAccess::U32(format, "type", record.m_ui4Type) != 1 ||
            CJsonAccess::U32(format, "basefrom", record.m_ui4Base) != 1)
            return Fail(-1, "Invalid format number");
        // Text that is not valid hexadecimal leaves the set at zero. A valid one is cut at 256
        // bytes, and a shorter one leaves the remaining bytes zero.
        std::string bytes;
        if (HexToBytes(CJsonAccess::Text(format, "inputset"), bytes))
            memcpy(record.m_abInputSet, bytes.data(), std::min<size_t>(bytes.size(), 256));
        if (HexToBytes(CJsonAccess::Text(format, "outputset"), bytes))
            memcpy(record.m_abOutputSet, bytes.data(), std::min<size_t>(bytes.size(), 256));
        m_characterMaps.push_back(record);
    }
    return 1;
}

// Appends a record and its code points together, so entry i of m_customFormats belongs to entry i
// of m_customCodepoints.
int CPolicyJsonPublisher::StoreCustomFormatList(const Json::Value& root)
{
    const Json::Value* formats = CJsonAccess::Array(root, "customformats");
    if (!formats)
        return 1;
    for (const auto& format : *formats)
    {
        stP_CUSTOMFORMAT_RECORD record{};
        uint32_t base = 0;
        if (CJsonAccess::U32(format, "type", record.m_ui4Type) != 1 || CJsonAccess::U32(format, "basefrom", base) != 1 ||
            CJsonAccess::U32(format, "asciiallowed", record.m_ui4AsciiAllowed) != 1)
            return Fail(-1, "Invalid custom format number");
        record.m_ui4Base = base;
        CopyUnchecked(record.m_szLabel, sizeof(record.m_szLabel), CJsonAccess::Text(format, "label"));
        std::deque<uint32_t> points;
        if (const Json::Value* list = CJsonAccess::Array(format, "codepoints"))
            for (const auto& point : *list)
            {
                uint32_t value = 0;
                // Code points must rise strictly and stay within 16 bits: 65, 66, 70 is accepted,
                // while 65, 66, 66 fails because of the repeated value.
                if (CJsonAccess::U32(point, value) != 1 || value > 65535 || (!points.empty() && value <= points.back()))
                    return Fail(-1, "Invalid code points of custom format " + std::to_string(record.m_ui4Type));
                points.push_back(value);
            }
        // The builder reads "basefrom" code points: never more than there are.
        if (base > points.size())
            return Fail(-1, "Invalid code points of custom format " + std::to_string(record.m_ui4Type));
        // After the check above this can only shorten the list: five points with a "basefrom" of 3
        // keep the first three.
        points.resize(base);
        m_customFormats.push_back(record);
        m_customCodepoints.emplace_back(record.m_ui4Type, std::move(points));
    }
    return 1;
}

// Fills one FPE record from two levels of the document. General settings come from the
// "fpeelement" object, the rest from a nested object whose member name is the plaintext alphabet,
// so an alphabet of "NUMERIC" leads to the member "NUMERIC". The first missing or bad required
// setting ends the work with an error that in most cases names it.
int CPolicyJsonPublisher::StoreFpeElement(const Json::Value& element, const Json::Value& fpe, stP_FPE_PROP& record)
{
    record = stP_FPE_PROP{};
    uint32_t id = 0;
    // The result needs no check, because CalculateMetaDataInfoDE has already refused documents
    // with an unreadable id.
    CJsonAccess::U32(element, "id", id);
    record.m_ui4Id = id;
    int rc = CopyField(record.m_szName, sizeof(record.m_szName), CJsonAccess::Text(element, "name"));
    if (rc != 1)
        return Fail(rc, rc == -1 ? "Invalid parameter!" : "Buffer too small!");
    unsigned int algorithm = 0;
    // This is the algorithm inside the FPE object, not the QID_FPE of the data element around it.
    if (CKeyProperties::AlgorithmId(PString(CJsonAccess::Text(fpe, "algorithm").c_str()), algorithm) != 1)
        return Fail(0, "Failed!");
    record.m_i4Algorithm = static_cast<int32_t>(algorithm);
    struct stCheckedText
    {
        char* m_pField;
        size_t m_width;
        const Json::Value* m_pFrom;
        const char* m_szName;
    };
    const std::string alphabet = CJsonAccess::Text(fpe, "plaintextalphabet");
    const Json::Value* sub = CJsonAccess::Object(fpe, alphabet.c_str());
    // An empty object takes the place of a missing nested one, so the reads below need no null
    // test.
    const Json::Value empty(Json::objectValue);
    const Json::Value& settings = sub ? *sub : empty;
    // The tables here and below pair each target field with its width, source object and member
    // name, so a new setting of the same kind needs only one more row.
    for (const stCheckedText& field : {stCheckedText{record.m_szMode, sizeof(record.m_szMode), &fpe, "mode"},
                                       stCheckedText{record.m_szPlaintextAlphabet, sizeof(record.m_szPlaintextAlphabet),
                                                     &fpe, "plaintextalphabet"}})
    {
        rc = CopyField(field.m_pField, field.m_width, CJsonAccess::Text(*field.m_pFrom, field.m_szName));
        if (rc != 1)
            return Fail(rc, std::string("Invalid FPE setting ") + field.m_szName);
    }
    struct stNumber
    {
        uint32_t* m_pField;
        const char* m_szName;
    };
    for (const stNumber& field : {stNumber{&record.m_ui4FromLeft, "fromleft"}, stNumber{&record.m_ui4FromRight, "fromright"},
                                  stNumber{&record.m_ui4MaxMessageLength, "maxmessagelength"},
                                  stNumber{&record.m_ui4MinInputLength, "mininputlength"}})
        if (CJsonAccess::U32(settings, field.m_szName, *field.m_pField) != 1)
            return Fail(-1, std::string("Invalid FPE setting ") + field.m_szName);
    // The IV name is the one text here that may be missing. PublishFpeDeProperties takes an empty
    // name in the first record to mean that there is no codebook.
    CopyUnchecked(record.m_szIvName, sizeof(record.m_szIvName), CJsonAccess::Text(fpe, "ivname"));
    for (const stCheckedText& field :
         {stCheckedText{record.m_szPlainEncoding, sizeof(record.m_szPlainEncoding), &settings, "plainencoding"},
          stCheckedText{record.m_szCiphertextAlphabet, sizeof(record.m_szCiphertextAlphabet), &settings,
                        "ciphertextalphabet"},
          stCheckedText{record.m_szCipherEncoding, sizeof(record.m_szCipherEncoding), &settings, "cipherencoding"}})
    {
        rc = CopyField(field.m_pField, field.m_width, CJsonAccess::Text(*field.m_pFrom, field.m_szName));
        if (rc != 1)
            return Fail(rc, std::string("Invalid FPE setting ") + field.m_szName);
    }
    uint32_t value = 0;
    struct stByte
    {
        uint8_t* m_pField;
        const char* m_szName;
    };
    // value is shared by the reads from here on, and each result is stored before the next read
    // overwrites it.
    if (CJsonAccess::U32(settings, "allowshortinput", value) != 1)
        return Fail(-1, "Invalid FPE setting allowshortinput");
    record.m_ui4AllowShortInput = value & 0xFF;
    for (const stByte& field : {stByte{&record.m_ui1AllowSeparators, "allowseparators"},
                                stByte{&record.m_ui1Rounds, "rounds"},
                                stByte{&record.m_ui1LengthPreserving, "lengthpreserving"}})
    {
        if (CJsonAccess::U32(settings, field.m_szName, value) != 1)
            return Fail(-1, std::string("Invalid FPE setting ") + field.m_szName);
        *field.m_pField = static_cast<uint8_t>(value);
    }
    for (const stCheckedText& field :
         {stCheckedText{record.m_szTweakMode, sizeof(record.m_szTweakMode), &settings, "tweakmode"},
          stCheckedText{record.m_szKeyMode, sizeof(record.m_szKeyMode), &settings, "keymode"}})
    {
        rc = CopyField(field.m_pField, field.m_width, CJsonAccess::Text(*field.m_pFrom, field.m_szName));
        if (rc != 1)
            return Fail(rc, std::string("Invalid FPE setting ") + field.m_szName);
    }
    // These three settings are required for the numeric alphabet only; for others the fields stay
    // zero from the reset at the top.
    if (alphabet == "NUMERIC")
    {
        rc = CopyField(record.m_szSplNumHandlingType, sizeof(record.m_szSplNumHandlingType),
                       CJsonAccess::Text(settings, "splnumhandlingtype"));
        if (rc != 1)
            return Fail(rc, "Invalid FPE setting splnumhandlingtype");
        if (CJsonAccess::U32(settings, "valueidentification", value) != 1)
            return Fail(-1, "Invalid FPE setting valueidentification");
        record.m_ui4ValueIdentification = value & 0xFF;
        if (CJsonAccess::U32(settings, "valueidentificationpos", value) != 1)
            return Fail(-1, "Invalid FPE setting valueidentificationpos");
        record.m_ui4ValueIdentificationPos = value & 0xFF;
    }
    return 1;
}

// Adds one record per key to the flat key list and copies the current key into the data element's
// own record. The algorithm argument decides the key length and the export, and for FPE it differs
// from the algorithm number already in record. An element without a "keys" array is accepted and
// has no key.
int CPolicyJsonPublisher::StoreKeys(const Json::Value& element, const std::string& algorithm,
                                    stP_DATAELEMENT_KEY& record)
{
    const Json::Value* keys = CJsonAccess::Array(element, "keys");
    if (!keys)
        return 1;
    const std::string name = CJsonAccess::Text(element, "name");
    for (const auto& keyObject : *keys)
    {
        stP_KEYID_KEY keyRecord{};
        if (CJsonAccess::U32(keyObject, "id", keyRecord.m_ui4KeyId) != 1)
            return Fail(-1, "Invalid key id of data element " + name);
        // The key takes these properties from its data element, so the caller must have filled
        // them in record before this call.
        keyRecord.m_i4Algorithm = record.m_i4Algorithm;
        keyRecord.m_ui1PaddingType = record.m_ui1PaddingType;
        keyRecord.m_ui1IvType = record.m_ui1IvType;
        keyRecord.m_ui1ChecksumType = record.m_ui1ChecksumType;
        // These two algorithms carry no key material: the key entries have only their ids checked,
        // and nothing is added to the key list.
        if (algorithm == "QID_TOKEN" || algorithm == "QID_NONE")
        {
            memset(record.m_abWrappedKey, 0, sizeof(record.m_abWrappedKey));
            record.m_ui4KeyLength = 0;
            continue;
        }
        PString hex;
        {
            // Straight from the tree: no temporary copy of the key text.
            const Json::Value* value = CJsonAccess::Member(keyObject, "keyvalue");
            const char* begin = nullptr;
            const char* end = nullptr;
            // getString gives pointers into the tree itself, and the length comes from their
            // distance. A missing member or one that is no string leaves hex empty.
            if (value && value->isString() && value->getString(&begin, &end))
                hex.Append(static_cast<unsigned int>(end - begin), begin);
        }
        // The plain key text goes however this pass ends.
        struct stWipeText
        {
            PString& m_text;
            // As a destructor this runs on each way out of the loop body, be it continue, return
            // or an exception.
            ~stWipeText() { WipeSecret(m_text); }
        } wipeHex{hex};
        // An odd or non-hexadecimal text fails the conversion below.
        if (hex.size() % 2 == 0 && !KeyLengthFits(algorithm, hex.size() / 2))
        {
            // A QID_AES256 key of 32 digits has 16 bytes where 32 are needed, so it ends here. So
            // does a missing value, which counts as 0 bytes, for algorithms with a length rule.
            // Unlike the errors below, this does not stop the publication: it is logged, and the
            // other keys are still read.
            const std::string text = "Key " + std::to_string(keyRecord.m_ui4KeyId) + " of data element " + name +
                                     " has " + std::to_string(hex.size() / 2) + " bytes, which does not fit " +
                                     algorithm + ": the data element gets no key for it";
            Log(eLogLevelTag::SEVERE, text);
            if (m_pHost)
                m_pHost->AddDeployLog(eLogLevelTag::SEVERE, PString(text.c_str()));
            continue;
        }
        // Loads the plain hexadecimal key into a CKey, exports it and stores the exported bytes
        // and their length, not the plain key. A failure in any step ends the whole store with
        // that code.
        auto wrap = [&](unsigned char* field, uint32_t& length) -> int {
            CKey key;
            int rc = key.SetAlgorithm(PString(algorithm.c_str()));
            if (rc != 1)
                return Fail(rc == 0 ? 0 : rc, "Failed!");
            rc = key.SetHexKeyValue(hex);
            if (rc != 1)
                return Fail(rc, "Invalid key value of data element " + name);
            PString exported;
            rc = key.GetJexHexKeyValue(exported);
            if (rc != 1)
                return Fail(rc, "Failed to export key of data element " + name);
            std::string bytes;
            if (!HexToBytes(std::string(exported.c_str(), exported.length()), bytes))
                return Fail(-1, "Failed to export key of data element " + name);
            // The export is measured, not the plain key, as its length is what has to fit the
            // field.
            if (bytes.size() > P_DATAELEMENT_WRAPPED_KEY_SIZE)
                return Fail(-16, "Buffer too small! " + name);
            memcpy(field, bytes.data(), bytes.size());
            length = static_cast<uint32_t>(bytes.size());
            return 1;
        };
        // Each export opens a crypto session of its own: the current key's
        // one export serves both records.
        const int rc = wrap(keyRecord.m_abWrappedKey, keyRecord.m_ui4KeyLength);
        if (rc != 1)
            return rc;
        // If no key has the current id, the data element keeps a key length of 0.
        if (record.m_ui4CurrentKeyId == keyRecord.m_ui4KeyId)
        {
            static_assert(sizeof(record.m_abWrappedKey) == sizeof(keyRecord.m_abWrappedKey), "one key field width");
            // Only the used bytes are copied; the rest of the field is still zero from the
            // caller's fresh record.
            memcpy(record.m_abWrappedKey, keyRecord.m_abWrappedKey, keyRecord.m_ui4KeyLength);
            record.m_ui4KeyLength = keyRecord.m_ui4KeyLength;
        }
        CopyUnchecked(keyRecord.m_szDataElementName, sizeof(keyRecord.m_szDataElementName), name);
        // Fills the blank record at the end, counts it and appends a new blank one. The list is
        // therefore always one longer than the count, and this index is valid on the next pass as
        // well.
        m_keyIdKeys[m_ui4KeyIdKeyCount] = keyRecord;
        ++m_ui4KeyIdKeyCount;
        m_keyIdKeys.push_back(stP_KEYID_KEY{});
    }
    return 1;
}

// Builds the record of one data element, with its FPE properties and keys, and puts it at the
// position assigned in the first pass. stored is set only once all of that has succeeded.
int CPolicyJsonPublisher::StoreDataElement(const Json::Value& element, bool& stored)
{
    uint32_t id = 0;
    CJsonAccess::U32(element, "id", id);
    // A data element may be listed in several policies. The first occurrence is used and later
    // ones are skipped without comparison, which also keeps their keys from being added twice.
    if (m_metDataElements.count(id))
        return 1;
    m_metDataElements[id] = true;
    stP_DATAELEMENT_KEY record{};
    const std::string name = CJsonAccess::Text(element, "name");
    if (CJsonAccess::U32(element, "currentkeyid", record.m_ui4CurrentKeyId) != 1)
        return Fail(-1, "Invalid currentkeyid of data element " + name);
    int rc = CopyField(record.m_szName, sizeof(record.m_szName), name);
    if (rc != 1)
        return Fail(rc, rc == -1 ? "Invalid parameter!" : "Buffer too small!");
    CopyUnchecked(record.m_szTokenName, sizeof(record.m_szTokenName), CJsonAccess::Text(element, "tokenname"));
    int value = 0;
    // Required, since an empty text is not in the table. The format name below may be left out,
    // but when present it has to be known.
    if (!Lookup(kCipherFormats, 3, CJsonAccess::Text(element, "cipherformat"), value))
        return Fail(-43, "Invalid format!");
    record.m_ui4CipherFormat = static_cast<uint32_t>(value);
    const std::string formatName = CJsonAccess::Text(element, "formatname");
    if (!formatName.empty())
    {
        if (!Lookup(kAlphabetFormats, 4, formatName, value))
            return Fail(-43, "Invalid format!");
        record.m_ui4AlphabetFormat = static_cast<uint32_t>(value);
    }
    int checksum = 0, iv = 0, padding = 0;
    unsigned int algorithmId = 0;
    std::string algorithm = CJsonAccess::Text(element, "algorithm");
    // All four names have to be known; the first that is not gives 0 with the name of the element.
    if (!Lookup(kChecksums, 3, CJsonAccess::Text(element, "checksumtype"), checksum) ||
        !Lookup(kIvTypes, 2, CJsonAccess::Text(element, "ivtype"), iv) ||
        CKeyProperties::AlgorithmId(PString(algorithm.c_str()), algorithmId) != 1 ||
        !Lookup(kPaddings, 3, CJsonAccess::Text(element, "paddingtype"), padding))
        return Fail(0, "Failed! " + name);
    record.m_ui1ChecksumType = static_cast<uint8_t>(checksum);
    record.m_ui1IvType = static_cast<uint8_t>(iv);
    record.m_ui1PaddingType = static_cast<uint8_t>(padding);
    record.m_i4Algorithm = static_cast<int32_t>(algorithmId);

    const Json::Value* fpe = CJsonAccess::Member(element, "fpeelement");
    if (fpe && !fpe->isNull() && algorithm == "QID_FPE")
    {
        uint32_t position = 0;
        // The position comes from CalculateMetaDataInfoDE, and the bound protects the list access
        // if the two passes disagree.
        if (m_clAccessBuilder.GetFpePosition(id, &position) == 1 && position < m_fpeProperties.size())
        {
            rc = StoreFpeElement(element, fpe->isObject() ? *fpe : Json::Value(Json::objectValue),
                                 m_fpeProperties[position]);
            if (rc != 1)
                return rc;
        }
        // From here on the FPE object's own algorithm is used, so that the keys are measured and
        // exported for the cipher that does the work. The record keeps the number of the outer
        // algorithm.
        algorithm = CJsonAccess::Text(*fpe, "algorithm");
    }
    rc = StoreKeys(element, algorithm, record);
    if (rc != 1)
        return rc;
    uint32_t position = 0;
    // The record is copied into the list only after StoreKeys has put the current key into it.
    if (m_clAccessBuilder.GetDEPosition(id, &position) == 1 && position < m_dataElementKeys.size())
        m_dataElementKeys[position] = record;
    stored = true;
    return 1;
}

// Spreads the sparse permission list of one policy into a full table: each role gets one entry per
// data element of the whole document, indexed by data element position. The permissions then fill
// their entries, and each role's row is turned into an access array for the access builder. A
// policy that lacks either the roles or the permissions is skipped without an error.
int CPolicyJsonPublisher::StorePermissions(const Json::Value& policy, uint32_t format,
                                           st_POLICY_ROLE_DE_ACCESS_LIST& list, bool& stored)
{
    const Json::Value* permissions = CJsonAccess::Array(policy, "roledataelementpermissions");
    const Json::Value* roles = CJsonAccess::Array(policy, "roles");
    if (!permissions || !roles)
        return 1;
    std::map<uint32_t, st_ROLE_DATAELEMENT_ACCESS> map;
    for (const auto& role : *roles)
    {
        st_ROLE_DATAELEMENT_ACCESS entry;
        uint32_t start = 0, end = 0;
        if (CJsonAccess::U32(role, "id", entry.m_ui4RoleId) != 1 || CJsonAccess::U32(role, "starttime", start) != 1 ||
            CJsonAccess::U32(role, "endtime", end) != 1)
            return Fail(-1, "Invalid role number");
        // If a role id is repeated within the policy, the first one and its times are used.
        if (map.count(entry.m_ui4RoleId))
            continue;
        entry.m_sStartTime = std::to_string(start);
        entry.m_sEndTime = std::to_string(end);
        // Entries begin with m_ui4NoPermission at 1, so a data element that no permission mentions
        // stays marked as not permitted.
        entry.m_entries.assign(m_ui4DataElementCount, st_ROLE_DE_ACCESS_LIST{});
        const uint32_t roleId = entry.m_ui4RoleId;
        map.emplace(roleId, std::move(entry));
    }
    for (const auto& permission : *permissions)
    {
        uint32_t roleId = 0, deId = 0, noAccess = 0;
        if (CJsonAccess::U32(permission, "roleid", roleId) != 1 ||
            CJsonAccess::U32(permission, "dataelementid", deId) != 1 ||
            CJsonAccess::U32(permission, "noaccessoperation", noAccess) != 1)
            return Fail(-1, "Invalid permission number");
        // Permissions with role id 0 are ignored and do not count as stored.
        if (roleId == 0)
            continue;
        // Set before the lookups, so a permission that names an unknown role or data element still
        // counts as stored, although it has no effect.
        stored = true;
        uint32_t position = 0;
        auto role = map.find(roleId);
        if (m_clAccessBuilder.GetDEPosition(deId, &position) != 1 || role == map.end() ||
            position >= role->second.m_entries.size())
            continue;
        st_ROLE_DE_ACCESS_LIST& entry = role->second.m_entries[position];
        entry.m_ui4DataElementId = deId;
        entry.m_sAudit = CJsonAccess::Text(permission, "audit");
        entry.m_sAccess = CJsonAccess::Text(permission, "access");
        // Other characters are only reported, and the texts are kept as they are.
        if (!IsPermissionString(entry.m_sAudit) || !IsPermissionString(entry.m_sAccess))
            Log(eLogLevelTag::WARNING, "Permission of role " + std::to_string(roleId) + " on data element " +
                                           std::to_string(deId) +
                                           " holds characters other than 0 and 1; they grant nothing");
        // From here the entry counts as permitted. A later permission for the same role and data
        // element writes over these fields.
        entry.m_ui4NoPermission = 0;
        entry.m_ui4NoAccessOperation = noAccess;
        const Json::Value* mask = CJsonAccess::Object(permission, "mask");
        // An empty mask object is treated like no mask, and the mask id then stays as it was.
        if (mask && mask->size() > 0)
        {
            uint32_t maskId = 0, masked = 0, fromRight = 0, fromLeft = 0;
            if (CJsonAccess::U32(*mask, "id", maskId) != 1 || CJsonAccess::U32(*mask, "masked", masked) != 1 ||
                CJsonAccess::U32(*mask, "fromright", fromRight) != 1 ||
                CJsonAccess::U32(*mask, "fromleft", fromLeft) != 1)
                return Fail(-1, "Invalid mask number");
            const std::string character = CJsonAccess::Text(*mask, "character");
            entry.m_ui4MaskId = maskId;
            // The document has one "masked" value, which serves both sides; only the two character
            // counts differ.
            entry.m_ui1LeftMasked = static_cast<uint8_t>(masked);
            entry.m_ui1RightMasked = static_cast<uint8_t>(masked);
            entry.m_ui1FromRight = static_cast<uint8_t>(fromRight);
            entry.m_ui1FromLeft = static_cast<uint8_t>(fromLeft);
            entry.m_ui1MaskCharacter = character.empty() ? 0 : static_cast<uint8_t>(character[0]);
        }
    }
    // The map hands out the roles by ascending id, whatever their order in the document.
    for (auto& item : map)
    {
        // The access array has to be built before the next line moves the entries away.
        m_clAccessBuilder.MergeAndSetRole(item.first, BuildAccessArray(format, item.second));
        list.m_roles.push_back(std::move(item.second));
        stored = true;
    }
    return 1;
}

// Turns the text settings of one role into the compact records of the image, one per data element
// position. The policy's format number decides how the access and audit texts are cut before their
// bits are reordered and packed into bytes.
AccessList CPolicyJsonPublisher::BuildAccessArray(uint32_t format, const st_ROLE_DATAELEMENT_ACCESS& role) const
{
    AccessList array(m_ui4DataElementCount);
    for (size_t j = 0; j < array.size() && j < role.m_entries.size(); ++j)
    {
        const st_ROLE_DE_ACCESS_LIST& entry = role.m_entries[j];
        stP_DATAELEMENT_ACCESS& out = array[j];
        out = stP_DATAELEMENT_ACCESS{};
        if (format == 1)
        {
            // In this format the first eight audit characters are for success and the rest for
            // failure, so the default of sixteen ones splits eight and eight.
            out.m_ui1Operations = bitStringToByte(ReOrderSettingsBits(format, entry.m_sAccess));
            out.m_ui1AuditSuccess = bitStringToByte(ReOrderSettingsBits(format, entry.m_sAudit.substr(0, 8)));
            // substr throws if it starts beyond the end of the text, so a short audit text is
            // given an empty failure part instead.
            out.m_ui1AuditFailure = bitStringToByte(
                ReOrderSettingsBits(format, entry.m_sAudit.size() > 8 ? entry.m_sAudit.substr(8) : ""));
        }
        else
        {
            // Every other format splits the audit text in halves, each
            // extended like the access text.
            const size_t half = entry.m_sAudit.size() / 2;
            // An access text of "1010" becomes "10100000". An audit text of "11110000" has a half
            // of 4, giving "11110000" for success and "00000000" for failure.
            out.m_ui1Operations = bitStringToByte(ReOrderSettingsBits(format, entry.m_sAccess + "0000"));
            out.m_ui1AuditSuccess =
                bitStringToByte(ReOrderSettingsBits(format, entry.m_sAudit.substr(0, half) + "0000"));
            out.m_ui1AuditFailure = bitStringToByte(ReOrderSettingsBits(format, entry.m_sAudit.substr(half) + "0000"));
        }
        out.m_ui1NoAccessOperation = static_cast<uint8_t>(entry.m_ui4NoAccessOperation);
        out.m_ui1NoPermission = static_cast<uint8_t>(entry.m_ui4NoPermission);
        // A mask id of 0 means no mask, and the three mask bytes then stay zero.
        if (entry.m_ui4MaskId != 0)
        {
            // Each byte holds the masked flag in bit 0 and the character count above it: masked 1
            // with 4 from the left gives 1 | (4 << 1) = 9. Seven bits remain for the count, which
            // is enough for up to 127.
            out.m_ui1MaskLeft = static_cast<uint8_t>((entry.m_ui1LeftMasked & 1) | (entry.m_ui1FromLeft << 1));
            out.m_ui1MaskRight = static_cast<uint8_t>((entry.m_ui1RightMasked & 1) | (entry.m_ui1FromRight << 1));
            out.m_ui1MaskCharacter = entry.m_ui1MaskCharacter;
        }
    }
    return array;
}

// The second pass over the policies: it reads each policy's number and format, then its data
// elements and its permissions, and stops at the first failure. The positions from the first pass
// must already exist.
int CPolicyJsonPublisher::StorePolicyList(const Json::Value& root)
{
    const Json::Value* policies = CJsonAccess::Array(root, "policies");
    // Here a missing array is an error, while the counting pass let it through.
    if (!policies)
        return Fail(0, "No policies");
    // The list gets its full size first, so policy i of the document fills entry i and the
    // reference taken in the loop stays valid.
    m_policyRoles.assign(policies->size(), st_POLICY_ROLE_DE_ACCESS_LIST{});
    // An empty array counts as success, so a document with no policies in it can still be
    // published.
    bool stored = policies->empty();
    for (Json::ArrayIndex i = 0; i < policies->size(); ++i)
    {
        const Json::Value& policy = (*policies)[i];
        st_POLICY_ROLE_DE_ACCESS_LIST& list = m_policyRoles[i];
        // The "type" number of the policy becomes the format that BuildAccessArray uses to split
        // the texts.
        if (CJsonAccess::U32(policy, "id", list.m_ui4PolicyId) != 1 ||
            CJsonAccess::U32(policy, "type", list.m_ui4Format) != 1)
            return Fail(-1, "Invalid policy number");
        if (const Json::Value* elements = CJsonAccess::Array(policy, "dataelements"))
            for (const auto& element : *elements)
            {
                const int rc = StoreDataElement(element, stored);
                if (rc != 1)
                    return rc;
            }
        // One flag is shared by all policies, so a single stored element, permission or role
        // anywhere is enough.
        const int rc = StorePermissions(policy, list.m_ui4Format, list, stored);
        if (rc != 1)
            return rc;
    }
    // Policies that are present but yield nothing at all give 0, which keeps Publish from
    // replacing the policy in the share with an empty one.
    return stored ? 1 : Fail(0, "Nothing stored");
}
