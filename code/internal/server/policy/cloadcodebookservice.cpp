/*
 * Turns the token files of the published data elements into one memory image and copies it into
 * the codebook share. Execute reads the configuration and the element list, LoadTokenElements
 * builds a record and a data block per token element, and SetSharedMemory joins them behind a
 * header. Offsets are counted from the start of the data area while loading and become offsets
 * from the start of the share only when the image is joined. The share is written last, so a
 * failure while loading leaves its previous content in place.
 */
#include "cloadcodebookservice.h"

#include <cstring>
#include <map>

#include <unistd.h>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "cpolicyhost.h"
#include "crandomhandler.h"
#include "csemaphore.h"
#include "ctokencodebook.h"
#include "ctokenelementrecord.h"
#include "ctokenimport.h"
#include "ptokencodebook.h"

namespace
{
void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}

// Random source passed to P_TokenShuffleCodebook. The context must be the CRandomHandler given
// along with it, since the cast is unchecked.
int NextRandom(unsigned char* buffer, unsigned int length, void* context)
{
    CRandomHandler* random = static_cast<CRandomHandler*>(context);
    const int rc = random->NextBytes(buffer, length);
    if (rc != 1)
        Log(eLogLevelTag::SEVERE, "Failed to get random bytes", rc);
    return rc;
}

// Writes a 4-byte entry count followed by the 4-byte values, in the machine's own byte order. A
// table of 1000 entries takes 4004 bytes. A missing or empty table gives -1.
int AppendTable(CByteBuffer& block, const STP_TOKENCODEBOOK* table)
{
    if (!table || table->count == 0 || !table->values)
        return -1;
    const uint32_t count = table->count;
    int rc = block.Add(reinterpret_cast<const unsigned char*>(&count), 4);
    if (rc == 1)
        rc = block.Add(reinterpret_cast<const unsigned char*>(table->values), count * 4u);
    return rc;
}

// The key fields have a fixed width and may fill it without a terminator, so the search for the
// end stops at the width.
std::string FieldText(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}
} // namespace

// Maps a token name back to the first published data element that uses it, or to an empty string.
// It serves the log text about elements that did not fit.
std::string CLoadCodebookService::GetDataElementForTokenElement(const std::string& tokenName) const
{
    for (const auto& element : m_dataElements)
        if (FieldText(element.m_szTokenName, sizeof(element.m_szTokenName)) == tokenName)
            return FieldText(element.m_szName, sizeof(element.m_szName));
    return std::string();
}

// Copies the element's properties into a fixed-size record. The entry count and the data offsets
// stay at 0 here; GetCodeBookData and LoadTokenElements fill them in.
int CLoadCodebookService::ConvertTokenElement(const CTokenElementRecord& element, stTOKENELEMENT_SHM_RECORD& record)
{
    // Clearing the record matters twice: it terminates the name copied below, and it starts the
    // entry count at 0 for the sums made later.
    record = stTOKENELEMENT_SHM_RECORD{};
    const PString label = element.GetLabel();
    if (label.length() == 0)
        return -1;
    // A label as long as the field would leave no room for its terminator, so it is refused with
    // -16 rather than cut.
    if (label.length() >= sizeof(record.m_szName))
        return -16;
    memcpy(record.m_szName, label.c_str(), label.length());
    const CTokenProperties& p = element.Properties();
    record.m_ui4CodebookCount = p.GetNumCodeBooks();
    record.m_i4CharsFromLeft = p.GetCharsFromLeft();
    record.m_i4CharsFromRight = p.GetCharsFromRight();
    record.m_ui4Tokenizer = p.GetTokenizer();
    record.m_ui4IvTokenFlag = static_cast<uint32_t>(p.GetIVTokenFlag());
    const CTokenFormatRecord format = p.GetTokenFormat();
    format.GetInputSet(record.m_abInputSet);
    format.GetOutputSet(record.m_abOutputSet);
    record.m_ui4TokenType = p.GetTokenType();
    record.m_ui4Base = format.GetBaseFrom();
    record.m_ui4MinInputLength = p.GetMinInputLength();
    record.m_ui4MaxInputLength = p.GetMaxInputLength();
    record.m_ui1LengthPreserving = p.GetLengthPreserving();
    record.m_ui1AllowSeparators = p.GetAllowSeparators();
    record.m_ui1IV = p.GetIV();
    record.m_ui4TokenRounds = p.GetTokenRounds();
    record.m_i4ValueIdentification = p.GetTokenValueIdentification();
    record.m_i4ValueIdentificationPos = p.GetTokenValueIdentificationPos();
    record.m_i4TokenizeTime = p.GetTokenizeTime();
    record.m_i4DistinguishableDate = p.GetDistinguichableDate();
    record.m_i4DateInClear = p.GetDateInClear();
    record.m_i4IntegerSize = p.GetIntegerSize();
    record.m_ui4AllowShortToken = p.GetAllowShortToken();
    return 1;
}

// Appends each codebook's table followed directly by its inverse, in list order, and sets the
// record's entry count. The variable k is the codebook's position and selects the kind of inverse.
// On failure the block may hold part of the data, so callers must not use it.
int CLoadCodebookService::GetCodeBookData(const std::string& dataElement, stTOKENELEMENT_SHM_RECORD& record,
                                          const std::list<CTokenCodeBook*>& codebooks, CRandomHandler* random,
                                          CByteBuffer& block)
{
    unsigned k = 0;
    int rc = 1;
    for (CTokenCodeBook* codebook : codebooks)
    {
        STP_TOKENCODEBOOK* table = codebook ? codebook->GetHandle() : nullptr;
        if (!table)
        {
            rc = -1;
            break;
        }
        // IV elements arrive with an empty name and no random handler, which leaves their
        // codebooks as imported.
        if (!dataElement.empty() && random)
        {
            random->Begin();
            rc = P_TokenShuffleCodebook(table, NextRandom, random);
            // The shuffle changes the table in place, so it has to come before both the forward
            // copy and the inverse are taken. End runs before the result is examined, so a failure
            // also closes the sequence opened by Begin.
            random->End();
            if (rc != 1)
            {
                // Other nodes shuffle with the same pool; a half-shuffled
                // table could not be read back anywhere else.
                Log(eLogLevelTag::WARNING, "Failed to shuffle codebook", rc);
                return rc;
            }
            if (k == 0)
                Log(eLogLevelTag::INFO, "Codebooks for data element " + dataElement + " have been re-shuffled");
        }
        const uint32_t n = table->count;
        // These cases count the entries of all codebooks together, the others keep the count of
        // the last one. Tables of 10, 100 and 1000 entries give 1110 when summed and 1000
        // otherwise.
        if (record.m_ui4TokenType == 9 || record.m_ui4TokenType == 15 ||
            (record.m_ui1LengthPreserving == 1 && record.m_ui4AllowShortToken == 1))
            record.m_ui4EntryCount += n;
        else
            record.m_ui4EntryCount = n;
        rc = AppendTable(block, table);
        if (rc != 1)
            break;
        CTokenCodeBook* inverse = nullptr;
        if (record.m_ui4TokenType == 9)
            rc = codebook->MakeInvertedCopyDecimal(inverse, k, record.m_ui4Base);
        else if (record.m_ui4TokenType == 15)
        {
            // For type 15 the inverse depends on m_i4DateInClear and the position. With 2,
            // positions 0 and 1 use the year form and position 6 uses range 0. With 1, position 2
            // uses range 0. With 0, position 0 gets a plain inverse and position 1 uses range 0.
            // The remaining positions use range 1.
            const int clear = record.m_i4DateInClear;
            if (clear == 2 && k < 2)
                rc = codebook->MakeInvertedCopyYear(inverse);
            else if ((clear == 0 && k == 1) || (clear == 1 && k == 2) || (clear == 2 && k == 6))
                rc = codebook->MakeInvertedCopyRange(inverse, 0);
            else if (clear == 0)
                rc = k == 0 ? codebook->MakeInvertedCopy(inverse) : codebook->MakeInvertedCopyRange(inverse, 1);
            else
                rc = codebook->MakeInvertedCopyRange(inverse, 1);
        }
        else
            rc = codebook->MakeInvertedCopy(inverse);
        if (rc == 1)
            rc = AppendTable(block, inverse ? inverse->GetHandle() : nullptr);
        // The inverse belongs to this loop and its data is already copied into the block. Deleting
        // it ahead of the check on rc frees it on the failure path too.
        delete inverse;
        if (rc != 1)
            break;
        ++k;
    }
    if (rc != 1)
        Log(eLogLevelTag::WARNING, "Failed to get data for static lookup table", rc);
    // With more than four codebooks and short tokens allowed, the count is halved. For a
    // length-preserving element, two sets of 10, 100 and 1000 entries sum to 2220 and are recorded
    // as 1110.
    if (codebooks.size() > 4 && record.m_ui4AllowShortToken == 1)
        record.m_ui4EntryCount /= 2;
    return rc;
}

int CLoadCodebookService::LoadTokenElement(const std::string& dataElement, const CTokenElementRecord& element,
                                           const std::list<CTokenCodeBook*>& codebooks, CRandomHandler* random,
                                           stTOKENELEMENT_SHM_RECORD& record, CByteBuffer& block)
{
    int rc = ConvertTokenElement(element, record);
    if (rc != 1)
        return rc;
    return GetCodeBookData(dataElement, record, codebooks, random, block);
}

// Loads one element outside the normal run, so it needs no service instance. It returns a record
// whose data offset is still 0; placing the block is up to the caller.
int CLoadCodebookService::LoadFpeIVElement(CPolicyHost* host, const PString& name, const Json::Value& policy,
                                           stTOKENELEMENT_SHM_RECORD& record, CByteBuffer& block)
{
    if (!host || name.length() == 0)
        return -8;
    CByteBuffer content;
    int rc = host->GetTokenElement(PString("tokenelements/") + name, content);
    if (rc != 1)
        return rc;
    CTokenImport importer;
    rc = importer.Initialize(content, name, policy);
    if (rc != 1)
        return rc;
    Log(eLogLevelTag::INFO, std::string("Loaded token element from cache: ") + name.c_str());
    return LoadTokenElement("", importer.GetTokenElement(), importer.GetCodeBooks(), nullptr, record, block);
}

// Fills both lists in step: a block's position in the data area is the total length of the blocks
// before it. The caller must join the blocks in exactly this order or the offsets no longer fit.
int CLoadCodebookService::LoadTokenElements(std::deque<stTOKENELEMENT_SHM_RECORD>& records,
                                            std::deque<CByteBuffer>& blocks)
{
    if (!m_pHost)
        return 0;
    PString policy;
    // One parse for every token file of the deployment, not one each.
    Json::Value parsed;
    // The policy comes from the deployment's tree if one was set, else from the host's text parsed
    // once here. If that text does not parse, the raw text is handed to each importer instead.
    bool havePolicy = m_pPolicy != nullptr;
    if (!havePolicy)
    {
        if (m_pHost->GetValidatedPolicy(policy) != 1)
        {
            Log(eLogLevelTag::WARNING, "Failed to get validated policy", 0);
            return 0;
        }
        havePolicy = CJsonAccess::Parse(std::string(policy.c_str(), policy.length()), parsed) == 1;
    }
    const Json::Value& tree = m_pPolicy ? *m_pPolicy : parsed;
    // Offsets inside the data area; the record offsets come from the real
    // block lengths, never from a formula over the record's fields.
    uint64_t offset = 0;
    uint64_t total = 0;
    // Remembers where each IV element was placed, by name. Token elements that share an IV then
    // point at one block, and only the first of them adds a record for it.
    std::map<std::string, uint32_t> ivOffsets;
    char host[512] = {0};
    gethostname(host, sizeof(host) - 1);
    for (const auto& element : m_dataElements)
    {
        const std::string tokenName = FieldText(element.m_szTokenName, sizeof(element.m_szTokenName));
        // A data element without a token name has no codebooks to load.
        if (tokenName.empty())
            continue;
        CByteBuffer content;
        int rc = m_pHost->GetTokenElement(PString(("tokenelements/" + tokenName).c_str()), content);
        if (rc != 1)
        {
            Log(eLogLevelTag::WARNING, "Failed to get tokenelements content", rc);
            // An empty item, reported as 0, is passed on as -8, the code for an absent one.
            return rc == 0 ? -8 : rc;
        }
        CTokenImport importer;
        rc = havePolicy ? importer.Initialize(content, PString(tokenName.c_str()), tree)
                        : importer.Initialize(content, PString(tokenName.c_str()), policy);
        if (rc != 1)
        {
            PString message;
            importer.GetMessage(message);
            Log(eLogLevelTag::WARNING, message.c_str(), rc);
            SetErrorInfo(message);
            return rc;
        }
        Log(eLogLevelTag::INFO, "Loaded token element from cache: " + tokenName);
        const CTokenElementRecord tokenElement = importer.GetTokenElement();
        int tableSize = 0;
        tokenElement.GetLookupTableMemorySize(tableSize);
        // Doubled because each codebook is stored forward and inverted. With a table size of 4000,
        // 8000 bytes are set against the share. A negative size counts as 0, which keeps the
        // unsigned conversion from wrapping to a huge number.
        const uint64_t needed = 2ull * static_cast<uint64_t>(tableSize > 0 ? tableSize : 0);
        if (total + needed > uint64_t(ZAV_CODEBOOK_SHM_SIZE))
        {
            // Only stored elements count against the share, so smaller
            // elements after this one still get their codebooks.
            const std::string user = GetDataElementForTokenElement(tokenName);
            const std::string text =
                "Could not store token element " + user + " in shared memory, not enough storage.";
            Log(eLogLevelTag::WARNING, text + "Zavserver : " + host + ".");
            m_pHost->SavePolicyLog(83, PString((text + "Zavserver : " + host + ".").c_str()));
            m_pHost->AddDeployLog(eLogLevelTag::WARNING, PString(text.c_str()));
            continue;
        }
        total += needed;
        stTOKENELEMENT_SHM_RECORD record{};
        CByteBuffer block;
        rc = LoadTokenElement(FieldText(element.m_szName, sizeof(element.m_szName)), tokenElement,
                              importer.GetCodeBooks(), m_pRandom, record, block);
        if (rc != 1)
            return rc;
        // The offset is taken before the block's length is added, so it marks the block's first
        // byte. Blocks of 100 and 50 bytes get offsets 0 and 100, and the next one starts at 150.
        record.m_ui4DataOffset = static_cast<uint32_t>(offset);
        offset += block.GetCount();
        blocks.push_back(block);
        const std::string ivName = tokenElement.Properties().GetIVName().c_str();
        bool ivLoaded = false;
        stTOKENELEMENT_SHM_RECORD ivRecord{};
        if (!ivName.empty())
        {
            const auto known = ivOffsets.find(ivName);
            if (known != ivOffsets.end())
                record.m_ui4IvDataOffset = known->second;
            else
            {
                CByteBuffer ivBlock;
                rc = LoadTokenElement("", importer.GetIVTokenElement(), importer.GetIVCodeBooks(), nullptr, ivRecord,
                                      ivBlock);
                if (rc != 1)
                    return rc;
                // The IV block is placed after the element's own block, which keeps its offset
                // above 0. That matters because SetSharedMemory reads an IV offset of 0 as no IV.
                ivOffsets[ivName] = static_cast<uint32_t>(offset);
                ivRecord.m_ui4DataOffset = static_cast<uint32_t>(offset);
                record.m_ui4IvDataOffset = static_cast<uint32_t>(offset);
                offset += ivBlock.GetCount();
                blocks.push_back(ivBlock);
                ivLoaded = true;
            }
        }
        // The element's record goes in front of the record of the IV it brought along, matching
        // the order of their blocks.
        records.push_back(record);
        if (ivLoaded)
            records.push_back(ivRecord);
        // The earlier test used an estimated size; this one uses the real lengths, IV blocks
        // included.
        if (offset > uint64_t(ZAV_CODEBOOK_SHM_SIZE))
            return -16;
    }
    return 1;
}

// Joins header, records and blocks into one image and copies it to the share. Needs m_pHost to be
// set, which its caller LoadTokenElements path has already ensured.
int CLoadCodebookService::SetSharedMemory(const std::deque<stTOKENELEMENT_SHM_RECORD>& records,
                                          const std::deque<CByteBuffer>& blocks, long long lastUpdated)
{
    // The data area begins after the header and all records, so this can be known only once the
    // number of records is final. ZAV_CODEBOOK_HEADER_SIZE has to equal the 16 bytes of the header
    // array below, or all offsets would be shifted.
    const uint64_t base = ZAV_CODEBOOK_HEADER_SIZE + uint64_t(sizeof(stTOKENELEMENT_SHM_RECORD)) * records.size();
    uint64_t size = base;
    for (const auto& block : blocks)
        size += block.GetCount();
    Log(eLogLevelTag::INFO, "Size of token elements in memory: " + std::to_string(size) + " bytes");
    void* memory = nullptr;
    size_t shareSize = 0;
    CSemaphore* semaphore = nullptr;
    int rc = m_pHost->GetShare(CPolicyHost::eCodebookShare, &memory, &shareSize, &semaphore);
    if (rc != 1)
        return rc;
    // The image must fit both the fixed limit and the size actually reported for the share, since
    // the copy below does no check of its own.
    if (size > uint64_t(ZAV_CODEBOOK_SHM_SIZE) || size > shareSize)
    {
        SetErrorInfo("Token element data exceeds shared memory size");
        Log(eLogLevelTag::SEVERE, "Token element data exceeds shared memory size", 0);
        return 0;
    }
    // Assembling the image in private memory keeps the time under the semaphore down to a single
    // copy.
    std::string image;
    image.reserve(size);
    const uint32_t header[4] = {ZAV_CODEBOOK_MAGIC, ZAV_CODEBOOK_VERSION, static_cast<uint32_t>(records.size()),
                                static_cast<uint32_t>(lastUpdated)};
    image.append(reinterpret_cast<const char*>(header), sizeof(header));
    // Works on a copy of each record, so the caller's records keep their relative offsets. If the
    // data area starts at byte 2000, a block at offset 500 is recorded at 2500.
    for (auto record : records)
    {
        record.m_ui4DataOffset += static_cast<uint32_t>(base);
        // Zero marks a record without an IV and must stay zero; adding the base would make it
        // point at the first block.
        if (record.m_ui4IvDataOffset != 0)
            record.m_ui4IvDataOffset += static_cast<uint32_t>(base);
        image.append(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    for (const auto& block : blocks)
        image.append(reinterpret_cast<const char*>(block.GetData()), block.GetCount());
    if (!semaphore)
        return 0;
    // Holding all units shuts out anyone who reads under a single unit, so no half-copied image
    // can be seen that way.
    rc = semaphore->GetAll();
    if (rc != 1)
        return rc;
    memcpy(memory, image.data(), image.size());
    semaphore->ReleaseAll();
    return 1;
}

int CLoadCodebookService::AddTokensToShmem(long long lastUpdated)
{
    std::deque<stTOKENELEMENT_SHM_RECORD> records;
    std::deque<CByteBuffer> blocks;
    int rc = LoadTokenElements(records, blocks);
    if (rc == 1)
        rc = SetSharedMemory(records, blocks, lastUpdated);
    return rc;
}

// Settles the configuration first, then loads. Only the exact value "yes" turns shuffling on.
int CLoadCodebookService::Execute(const CLoadCodebookReq& request, CLoadCodebookRsp& response)
{
    (void)response;
    if (!m_pHost)
        return 0;
    PString shuffle;
    // Cleared so that a handler from an earlier run is not used after shuffling has been turned
    // off.
    m_pRandom = nullptr;
    if (m_pHost->GetConfigValue("policymanagement", "shufflecodebooks", shuffle) == 1 &&
        std::string(shuffle.c_str()) == "yes")
    {
        m_pRandom = m_pHost->GetRandomHandler();
        if (!m_pRandom)
        {
            SetErrorInfo("Failed to get random handler");
            Log(eLogLevelTag::WARNING, "Failed to get random handler", 0);
            return 0;
        }
    }
    PString tokenProc;
    // With token processing disabled the call succeeds without loading anything, and the share
    // keeps what it held.
    if (m_pHost->GetConfigValue("policymanagement", "tokenproc", tokenProc) == 1 &&
        std::string(tokenProc.c_str()) == "disabled")
        return 1;
    // Replaces any list given earlier through SetPublishedDataElements.
    m_dataElements = request.GetPublishedDataElements();
    const int rc = AddTokensToShmem(request.GetLastUpdatedTime());
    if (rc != 1)
    {
        SetErrorInfo("Failed to add tokens to shmem");
        Log(eLogLevelTag::WARNING, "Failed to add tokens to shmem", rc);
    }
    return rc;
}
