// Views over the policy share: header, data elements, data elements of a
// policy type, FPE properties, trusted applications and custom formats.

#include <cstdio>
#include <cstring>
#include <set>

#include "adminscriptfunctions.h"
#include "cadminsharecopy.h"
#include "cencryptproperties.h"
#include "creturncode.h"
#include "czavadminsource.h"
#include "ppolicybuilder.h"
#include "ptime.h"

namespace
{

// Takes the value as unsigned long long whatever the field's width, so one-byte fields read with
// U8 reach the PString constructor as numbers and not as characters.
PString Num(unsigned long long value)
{
    return PString(value);
}

// Gives an empty text both for zero and for a time that P_dateTimeToString refuses, so callers can
// print the result without a check. A policy timestamp of 0 shows in the header view as "0 ()".
PString Date(unsigned int seconds)
{
    char text[64] = {};
    if (seconds == 0 || P_dateTimeToString(seconds, text, sizeof(text)) != RC_SUCCESS)
    {
        return PString();
    }
    return PString(text);
}

// The number is right-adjusted to width, so lines that share a width keep their closing dashes in
// one column. The end parameter lets the last line of a block pass "\n\n" and leave a blank line
// before what follows.
PString SizeLine(const char* label, unsigned long long number, unsigned int width, const char* end = "\n")
{
    return PString(label) + MakeRightAdjustedStringOfWidth(Num(number), width) + PString(" ---") + PString(end);
}

const char* YesNo(bool yes)
{
    return yes ? "Yes" : "No";
}

const char* const kNoPolicyHandler = "Failed to get policy handler.";
const char* const kNoPolicyRead = "Failed to read policy from shared memory.";
const char* const kReadFailed = "Failed to read policy";

// Copies the policy share and reads its data elements; the view's answer
// on failure.
bool ReadDataElements(CServerScript& engine, std::deque<stP_DATAELEMENT_KEY>& list, eSCRIPT_OUTCOME& outcome)
{
    // The buffer lives only for this call. That is enough because GetDataElementList copies every
    // record by value, so nothing in list points back into it.
    CByteBuffer copy;
    if (!CopyPolicy(engine, kNoPolicyHandler, kNoPolicyRead, copy, outcome))
    {
        return false;
    }
    GetDataElementList(CShareImage(copy.GetData(), copy.GetCount()), list);
    return true;
}

// Pattern shared by the views here: copy the share into a local buffer, format from that copy, and
// hand the text to engine.Result. When CopyPolicy returns false, the outcome it was given is
// passed on unchanged and no formatter runs.
eSCRIPT_OUTCOME BodyPolicyHeader(lua_State*, CServerScript& engine)
{
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, nullptr, nullptr, copy, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatPolicyHeader(CShareImage(copy.GetData(), copy.GetCount())));
}

eSCRIPT_OUTCOME BodyDataElements(lua_State*, CServerScript& engine)
{
    std::deque<stP_DATAELEMENT_KEY> list;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!ReadDataElements(engine, list, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatDataElements(list));
}

// Needs exactly one argument. With none, or with two, word stays null and the call ends in the
// same failure text as an unknown word. The comparison is case-sensitive, so "Structured" is
// refused.
eSCRIPT_OUTCOME BodyPolicyDataElements(lua_State* state, CServerScript& engine)
{
    const char* word = CServerScript::GetNumArgs(state) == 1 ? CServerScript::GetArgAsString(state, 1) : nullptr;
    unsigned int type = 0;
    if (word != nullptr && strcmp(word, "structured") == 0)
    {
        // These numbers are compared with the four bytes at offset 116 of each policy in the
        // policy info share, so they must stay equal to what that share stores.
        type = 2;
    }
    else if (word != nullptr && strcmp(word, "unstructured") == 0)
    {
        type = 1;
    }
    else
    {
        return engine.Fail("Please specify a policy type: structured or unstructured.");
    }
    CByteBuffer info;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CAdminShareCopy::ForView(engine, CApplicationIpc::ePolicyInfo, ADMIN_POLICY_INFO_SHM_SIZE, nullptr,
                                  kReadFailed, info, outcome))
    {
        return outcome;
    }
    std::deque<stP_DATAELEMENT_KEY> list;
    // The two shares are copied one after the other, not as one snapshot. A name from the first
    // may therefore have no element in the second, and FormatPolicyDataElements then prints the
    // name without an algorithm.
    if (!ReadDataElements(engine, list, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatPolicyDataElements(CShareImage(info.GetData(), info.GetCount()), type, list));
}

eSCRIPT_OUTCOME BodyFpeProperties(lua_State*, CServerScript& engine)
{
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, kNoPolicyHandler, kNoPolicyRead, copy, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatFpeProperties(CShareImage(copy.GetData(), copy.GetCount())));
}

eSCRIPT_OUTCOME BodyTrustedApplications(lua_State*, CServerScript& engine)
{
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, nullptr, kReadFailed, copy, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatTrustedApplications(CShareImage(copy.GetData(), copy.GetCount())));
}

// Unlike the other views, an empty section ends as a failure here: the formatter returns
// RC_NOT_FOUND and leaves its message in report, which goes to engine.Fail. The others return
// their "<No ...>" text as a normal result.
eSCRIPT_OUTCOME BodyCustomFormats(lua_State*, CServerScript& engine)
{
    CByteBuffer copy;
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CopyPolicy(engine, nullptr, kReadFailed, copy, outcome))
    {
        return outcome;
    }
    PString report;
    if (FormatCustomFormats(CShareImage(copy.GetData(), copy.GetCount()), report) != RC_SUCCESS)
    {
        return engine.Fail(report);
    }
    return engine.Result(report);
}

// Builds the comma-separated list for one code point array. The offset counts from the start of
// the custom format section, not of the share: with section 1000 and offset 40, the count is read
// at 1036 and the two-byte code points start at 1040. An array that does not fit gives an empty
// text, which the caller shows as "[]".
PString CodePoints(const CShareImage& policy, unsigned long long section, unsigned int offset)
{
    // The count stands in the four bytes before the first code point.
    PString text;
    const unsigned long long first = section + offset;
    // An offset under 4 would put the count before the section, and with a section at 0 the
    // subtraction would wrap, so it is refused before first - 4 is used.
    if (offset < 4 || !policy.Holds(first - 4, 4))
    {
        return text;
    }
    const unsigned int count = policy.U32(first - 4);
    // The whole array is checked once before the loop, so a huge count from the share ends here
    // instead of producing a long run of reads.
    if (!policy.HoldsArray(first, count, 2))
    {
        return text;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            text += PString(",");
        }
        text += Num(policy.U16(first + 2ULL * i));
    }
    return text;
}
} // namespace

// Appends to list without clearing it, so the caller passes an empty one. Count and offset come
// from the share itself; the walk ends at the first record that does not lie wholly inside the
// copy and keeps those read so far, so the return value is RC_SUCCESS even for a cut-off table.
int GetDataElementList(const CShareImage& policy, std::deque<stP_DATAELEMENT_KEY>& list)
{
    const unsigned int count = policy.U32(32);
    const unsigned int offset = policy.U32(36);
    for (unsigned int i = 0; i < count; ++i)
    {
        // Computed in 64 bits, because a large offset plus index times record size could wrap in
        // 32 bits and land on a valid but wrong place.
        const unsigned long long at = offset + static_cast<unsigned long long>(i) * P_DATAELEMENT_RECORD_SIZE;
        if (!policy.Holds(at, P_DATAELEMENT_RECORD_SIZE))
        {
            break;
        }
        stP_DATAELEMENT_KEY record;
        // Copied with memcpy because a record may start at an address that does not suit the
        // struct's alignment. The bounds check above used P_DATAELEMENT_RECORD_SIZE, so the struct
        // must not grow beyond that constant.
        memcpy(&record, policy.At(at), sizeof(record));
        // Names end inside their fields, whatever the share held.
        record.m_szName[sizeof(record.m_szName) - 1] = 0;
        record.m_szTokenName[sizeof(record.m_szTokenName) - 1] = 0;
        list.push_back(record);
    }
    return RC_SUCCESS;
}

// Reads every value by fixed byte offset from the start of the share, so these numbers must change
// together with the header layout. The first block reports sizes, the table prints plain header
// fields, and the lines after it decode flags and enumerations.
PString FormatPolicyHeader(const CShareImage& p)
{
    const unsigned int total = p.U32(448);
    PString r;
    r += SizeLine("--- Shared memory size (bytes) : ", ADMIN_POLICY_SHM_SIZE, 7);
    r += SizeLine("---   Used (bytes)             : ", total, 7);
    r += SizeLine("---   Available (bytes)        : ",
                  static_cast<unsigned int>(ADMIN_POLICY_SHM_SIZE - total), 7);
    r += SizeLine("--- Size of policy/key header  : ", P_POLICY_HEADER_SIZE, 4);
    r += SizeLine("--- Size of char map struct    : ", P_CHARACTERMAP_RECORD_SIZE, 4);
    r += SizeLine("--- Size of data element struct: ", P_DATAELEMENT_RECORD_SIZE, 4);
    r += SizeLine("--- Size of user struct        : ", 16, 4);
    r += SizeLine("--- Size of fpe struct         : ", P_FPE_PROP_RECORD_SIZE, 4, "\n\n");
    r += PString("--- POLICY HEADER: (size: ") + Num(P_POLICY_HEADER_SIZE) + PString(" bytes)---");
    struct Field
    {
        const char* label;
        unsigned int offset;
    };
    // The table order is the print order and does not follow the offsets: 464 comes right after
    // 36. Labels are padded to one width so that the values line up.
    static const Field fields[] = {
        {"Header Signature:           ", 0},   {"Header Version:             ", 4},
        {"Policy Timestamp:           ", 8},   {"Num Formats:                ", 12},
        {"Format Offset:              ", 16},  {"Num Custom Formats:         ", 20},
        {"Custom Format Offset:       ", 24},  {"Custom Format Size:         ", 28},
        {"Num DataElements:           ", 32},  {"DataElement Offset:         ", 36},
        {"Num FPE DataElements:       ", 464}, {"FPE properties Offset:      ", 468},
        {"FPE IV Codebook Offset:     ", 476}, {"Num Users:                  ", 52},
        {"User Offset:                ", 60},  {"Role Policy Size:           ", 48},
        {"Num Keys:                   ", 444}, {"KeyOffset:                  ", 440},
        {"Num Applications:           ", 452}, {"Application Offset:         ", 456},
        {"Application Size:           ", 460}, {"IPC encryption:             ", 512},
        {"IPC crypto key length:      ", 516}, {"Channels:                   ", 500},
        {"Slots:                      ", 504}, {"Polling interval (ms):      ", 508},
    };
    for (const Field& f : fields)
    {
        r += PString("\n") + PString(f.label);
        // Two entries are not printed as plain numbers: offset 8 adds the readable date in
        // brackets and offset 512 becomes Yes or No. Moving either field means changing both the
        // table and this test.
        if (f.offset == 8)
        {
            r += Num(p.U32(8)) + PString(" (") + Date(p.U32(8)) + PString(")");
        }
        else if (f.offset == 512)
        {
            r += PString(YesNo(p.U32(512) != 0));
        }
        else
        {
            r += Num(p.U32(f.offset));
        }
    }
    const unsigned int token = p.U32(616);
    r += PString(token == 0   ? "\nToken proc:                 disabled"
                 : token == 1 ? "\nToken proc:                 zav"
                              : "\nToken proc:                 invalid");
    // One word carries four independent flags. A value of 6 has bits 2 and 4 set, so it prints
    // integrity Failed, warning Yes, stop logging No and lock policy No.
    const unsigned int locking = p.U32(480);
    r += PString((locking & 2) != 0 ? "\nIntegrity check:            Failed" : "\nIntegrity check:            OK");
    r += PString("\nDisk full - Warning:        ") + PString(YesNo((locking & 4) != 0));
    r += PString("\nDisk full - Stop logging:   ") + PString(YesNo((locking & 8) != 0));
    r += PString("\nDisk full - Lock policy:    ") + PString(YesNo((locking & 1) != 0));
    r += PString("\nLog all callouts:           ") + PString(YesNo(p.U32(484) == 1));
    // The stored flag has the opposite sense of the label: 1 prints "No", and any other value
    // prints "Yes".
    r += PString(p.U32(492) == 1 ? "\ncase-sensitive:             No" : "\ncase-sensitive:             Yes");
    switch (p.U32(488))
    {
    case 0:
        r += PString("\nEmptyString:                null");
        break;
    case 1:
        r += PString("\nEmptyString:                EmptyString");
        break;
    case 2:
        r += PString("\nEmptyString:                Encryption");
        break;
    // An unknown value prints no EmptyString line at all, so readers of the report can't count on
    // that line being there.
    default:
        break;
    }
    return r;
}

// Prints one semicolon-separated line per element, in list order. Algorithm, checksum, IV and
// padding are turned into words by CEncryptProperties; the remaining columns come straight from
// the record.
PString FormatDataElements(const std::deque<stP_DATAELEMENT_KEY>& list)
{
    if (list.empty())
    {
        return PString("<No data elements found>");
    }
    PString r = PString("--- DATA ELEMENT: (size: ") + Num(P_DATAELEMENT_RECORD_SIZE) + PString(" bytes)---\n");
    r += PString("Pos;Name;Algorithm;Checksum;IV;Padding;UseKID;CurrentKID;KeyLength;TokenElement\n");
    unsigned int position = 0;
    for (const stP_DATAELEMENT_KEY& e : list)
    {
        CEncryptProperties properties;
        properties.Initialize(static_cast<unsigned int>(e.m_i4Algorithm), e.m_ui1PaddingType, e.m_ui1IvType,
                              e.m_ui1ChecksumType);
        r += Num(++position) + PString(";") + PString(e.m_szName) + PString(";") + properties.AlgorithmToString() +
             PString(";") + properties.ChecksumToString() + PString(";") + properties.IvToString() + PString(";") +
             properties.PaddingToString() + PString(";") + PString(e.m_ui4CipherFormat == 1 ? "YES;" : "NO;") +
             Num(e.m_ui4CurrentKeyId) + PString(";") + Num(e.m_ui4KeyLength) + PString(";") +
             PString(e.m_szTokenName[0] != 0 ? e.m_szTokenName : "<none>") + PString("\n");
    }
    return r;
}

// Joins two sources. Each info record starts with a four-byte offset to its policy, followed by
// the element name; records whose policy has the wanted type give names, and list then supplies
// the algorithm for each name.
PString FormatPolicyDataElements(const CShareImage& info, unsigned int policyType,
                                 const std::deque<stP_DATAELEMENT_KEY>& list)
{
    const unsigned int recordSize = info.U32(108);
    const unsigned int count = info.U32(112);
    const unsigned int offset = info.U32(116);
    // The set sorts the names and drops repeats, so an element used by two policies of the same
    // type is listed once.
    std::set<PString> names;
    // A record must at least hold its policy offset.
    for (unsigned int i = 0; recordSize >= 4 && i < count; ++i)
    {
        const unsigned long long at = offset + static_cast<unsigned long long>(i) * recordSize;
        if (!info.Holds(at, recordSize))
        {
            break;
        }
        const unsigned int policy = info.U32(at);
        // The policy offset counts from the start of the info share. Adding 116ULL makes the sum
        // 64-bit, so an offset near the 32-bit limit can't wrap. A bad offset skips only this
        // record, whereas a record outside the share ends the loop.
        if (!info.Holds(policy + 116ULL, 4) || info.U32(policy + 116ULL) != policyType)
        {
            continue;
        }
        // The name fills the rest of the record. The length would wrap for a record size under 4,
        // which is why the loop condition tests it.
        names.insert(info.Text(at + 4, recordSize - 4));
    }
    PString r;
    for (const PString& name : names)
    {
        r += name;
        for (const stP_DATAELEMENT_KEY& e : list)
        {
            if (name == PString(e.m_szName))
            {
                CEncryptProperties properties;
                properties.Initialize(static_cast<unsigned int>(e.m_i4Algorithm), e.m_ui1PaddingType,
                                      e.m_ui1IvType, e.m_ui1ChecksumType);
                r += PString(";") + properties.AlgorithmToString();
                // Only the first element with this name counts, which keeps the line at one
                // algorithm.
                break;
            }
        }
        r += PString("\n");
    }
    return r;
}

// Prints one line per record, ending early at a record that does not fit in the share. The header
// line and the long expression below must keep the same 16 columns in the same order.
PString FormatFpeProperties(const CShareImage& p)
{
    const unsigned int count = p.U32(464);
    const unsigned int offset = p.U32(468);
    if (count == 0)
    {
        return PString("<No FPE properties  found>");
    }
    PString r = PString("---FPE DATA ELEMENT PROPERTIES: (size: ") + Num(P_FPE_PROP_RECORD_SIZE) +
                PString(" bytes)---\n");
    r += PString("Pos;DEName;Mode;Algorithm;PlainTextAlphabet;PlainTextEncoding;SpecialHandlingType;Left;Right;"
                 "LengthPreserve;AllowShortInput;MaxLength;MinLength;Allowseparator;Rounds;TweakMode\n");
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned long long at = offset + static_cast<unsigned long long>(i) * P_FPE_PROP_RECORD_SIZE;
        if (!p.Holds(at, P_FPE_PROP_RECORD_SIZE))
        {
            break;
        }
        CEncryptProperties properties;
        // Only the algorithm id is set, because AlgorithmToString is the one conversion used here;
        // the other columns are read from the record directly.
        properties.SetAlgorithmId(p.U32(at + 4));
        const PString s(";");
        // The columns do not follow the record layout: length preserve sits at byte 342, but allow
        // separator and rounds, printed later, sit at 340 and 341. Numbers and flags differ in
        // width, so U8 and U32 are not interchangeable.
        r += Num(i + 1) + s + p.Text(at + 48, 56) + s + p.Text(at + 104, 4) + s + properties.AlgorithmToString() +
             s + p.Text(at + 108, 64) + s + p.Text(at + 172, 16) + s + p.Text(at + 324, 16) + s +
             Num(p.U32(at + 8)) + s + Num(p.U32(at + 12)) + s + Num(p.U8(at + 342)) + s + Num(p.U32(at + 36)) + s +
             Num(p.U32(at + 16)) + s + Num(p.U32(at + 20)) + s + Num(p.U8(at + 340)) + s + Num(p.U8(at + 341)) + s +
             p.Text(at + 343, 10) + PString("\n");
    }
    return r;
}

PString FormatTrustedApplications(const CShareImage& p)
{
    const unsigned int count = p.U32(452);
    const unsigned int offset = p.U32(456);
    if (count == 0)
    {
        return PString("<No applications found>");
    }
    // The size shown is the one the header states at offset 460. It is only reported and plays no
    // part in finding the records.
    PString r = PString("--- APPLICATION ACCESS: (size: ") + Num(p.U32(460)) + PString(" bytes)---\n");
    r += PString("F=Friendly Name | N=Name | U=User Name | S=Audit Success\n");
    r += PString("Pos;Name;Hash\n");
    for (unsigned int i = 0; i < count; ++i)
    {
        // Records are read at their real size, whatever the header claims.
        const unsigned long long at = offset + static_cast<unsigned long long>(i) * P_TRUSTED_APP_RECORD_SIZE;
        if (!p.Holds(at, P_TRUSTED_APP_RECORD_SIZE))
        {
            break;
        }
        r += Num(i + 1) + PString(";[F:") + p.Text(at, 64) + PString("] [N:") + p.Text(at + 64, 64) +
             PString("] [U:") + p.Text(at + 128, 64) + PString("] [S:") + Num(p.U8(at + 192)) + PString("]\n");
    }
    return r;
}

// Overwrites r in both cases: with a message and RC_NOT_FOUND when there are no formats, otherwise
// with the table and RC_SUCCESS, even if the walk stops early at a record outside the share.
int FormatCustomFormats(const CShareImage& p, PString& r)
{
    const unsigned int count = p.U32(20);
    const unsigned int section = p.U32(24);
    if (count == 0)
    {
        r = "<No Custom Format found>";
        return RC_NOT_FOUND;
    }
    r = PString("--- Custom Formats: (total size: ") + Num(p.U32(28)) + PString(" bytes) ---\n");
    r += PString("Pos;Name;Type;Base;ASCIIAllowed;InputCodepointArray;OutputCodepointArray\n");
    for (unsigned int i = 0; i < count; ++i)
    {
        const unsigned long long at = section + static_cast<unsigned long long>(i) * P_CUSTOMFORMAT_RECORD_SIZE;
        if (!p.Holds(at, P_CUSTOMFORMAT_RECORD_SIZE))
        {
            break;
        }
        // The array offsets at 4 and 8 count from the section, as do the records themselves, so
        // section is passed to CodePoints along with them.
        r += Num(i + 1) + PString(";") + p.Text(at + 20, 64) + PString(";") + Num(p.U32(at)) + PString(";") +
             Num(p.U32(at + 12)) + PString(";") + Num(p.U32(at + 16)) + PString(";[") +
             CodePoints(p, section, p.U32(at + 4)) + PString("];[") + CodePoints(p, section, p.U32(at + 8)) +
             PString("]\n");
    }
    return RC_SUCCESS;
}

// The script entry points differ only in the body they give to Dispatch. Argument checks and
// failure texts belong in the bodies.
int fnScriptGetPolicyHeader(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyPolicyHeader, true);
}
int fnScriptGetDataElements(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyDataElements, true);
}
int fnScriptGetPolicyDataElements(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyPolicyDataElements, true);
}
int fnScriptGetFpeDataProperties(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyFpeProperties, true);
}
int fnScriptGetTrustedApplications(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyTrustedApplications, true);
}
int fnScriptGetCustomFormats(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyCustomFormats, true);
}
