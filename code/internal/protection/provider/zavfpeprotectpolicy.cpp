/*
 * Copies the plaintext alphabet and the IV codebook out of the policy share into an stFpePolicy,
 * so that later conversions use private tables. LoadAlphabet finds the custom format whose label
 * the properties name, which means m_prop must be filled in before the call. LoadIvCodebook is
 * independent of it and reports nothing: a codebook it cannot read just leaves no entries.
 */
#include <algorithm>
#include <cstring>

#include "ppolicybuilder.h"
#include "zavfpeprotect.h"
#include "zavkeycontext.h"

namespace zavfpeprotect
{

namespace
{

bool Read32(const void* image, size_t size, uint64_t offset, uint32_t* value)
{
    return P_PolicyShmCopy(image, size, offset, value, sizeof(*value));
}

} // namespace

// 1, or the failure with its log code and text (the call ends with 0).
int LoadAlphabet(const stZAV_PROVIDER* provider, stFpePolicy* policy, char* message)
{
    const void* image = provider->m_pPolicyShare;
    const size_t size = ZavPolicyImageSize(provider);
    const auto* header = static_cast<const stP_POLICY_HEADER*>(image);
    for (uint32_t i = 0; i < header->m_ui4CustomFormatCount; ++i)
    {
        stP_CUSTOMFORMAT_RECORD record;
        // Widened before the multiplication, so a large offset or index cannot wrap round to a
        // small address.
        const uint64_t at = uint64_t(header->m_ui4CustomFormatOffset) + uint64_t(i) * P_CUSTOMFORMAT_RECORD_SIZE;
        if (!P_PolicyShmCopy(image, size, at, &record, sizeof(record)))
            break;
        record.m_szLabel[sizeof(record.m_szLabel) - 1] = '\0';
        if (std::strncmp(record.m_szLabel, policy->m_prop.m_szPlaintextAlphabet, sizeof(record.m_szLabel)) != 0)
            continue;
        const uint64_t section = header->m_ui4CustomFormatOffset;
        uint32_t spans = 0;
        uint32_t count = 0;
        // Offsets count from the section start, and each table has its entry count in the four
        // bytes before it. An offset below 4 would place that count ahead of the section.
        if (record.m_ui4IndexOffset < 4 || record.m_ui4ListOffset < 4 ||
            !Read32(image, size, section + record.m_ui4IndexOffset - 4, &spans) ||
            !Read32(image, size, section + record.m_ui4ListOffset - 4, &count) || spans == 0 || spans > 65536 ||
            count < 2 || count > 65536)
            break;
        policy->m_index.assign(spans, -1);
        policy->m_list.assign(count, 0);
        // The tables are already resized here, so after a failure the policy may hold partial data
        // and only the return value counts.
        if (!P_PolicyShmCopy(image, size, section + record.m_ui4IndexOffset, policy->m_index.data(), 2ull * spans) ||
            !P_PolicyShmCopy(image, size, section + record.m_ui4ListOffset, policy->m_list.data(), 2ull * count))
            break;
        // A numeral outside the list would index past it.
        for (int16_t& numeral : policy->m_index)
            if (numeral >= static_cast<int32_t>(count) || numeral < -1)
                numeral = -1;
        // An index shorter than 256 leaves the remaining bytes at -1: with 58 spans, bytes 58 to
        // 255 are outside the alphabet.
        policy->m_bytes.assign(256, -1);
        std::copy_n(policy->m_index.begin(), std::min<size_t>(spans, 256), policy->m_bytes.begin());
        policy->m_bAsciiAllowed = record.m_ui4AsciiAllowed == 1;
        // Bytes in one run, in order (the digits, the small letters): single
        // bytes then go to and from numerals sixteen at a time.
        const uint32_t first = policy->m_list[0];
        // For the digits, first is 48 and count is 10, so 58 fits. The list must then read 48 to
        // 57, and the byte table must give 0 to 9 there and -1 elsewhere. Both are checked because
        // they are loaded separately and serve opposite directions.
        bool run = first + count <= 256;
        for (uint32_t k = 0; run && k < count; ++k)
            run = policy->m_list[k] == first + k;
        for (uint32_t c = 0; run && c < 256; ++c)
            run = policy->m_bytes[c] == (c >= first && c < first + count ? static_cast<int>(c - first) : -1);
        policy->m_bListAscii =
            std::all_of(policy->m_list.begin(), policy->m_list.end(), [](uint16_t c) { return c < 0x80; });
        policy->m_ui4RunFirst = run ? first : 0;
        policy->m_ui4RunCount = run ? count : 0;
        return 1;
    }
    P_setInfoMessage("Failed to load Custom Format from Shmem", message);
    return 0;
}

void LoadIvCodebook(const stZAV_PROVIDER* provider, stFpePolicy* policy)
{
    const void* image = provider->m_pPolicyShare;
    const size_t size = ZavPolicyImageSize(provider);
    const auto* header = static_cast<const stP_POLICY_HEADER*>(image);
    uint32_t count = 0;
    // The layout is rounds, count, then the entries from byte 8. The rounds may be set although
    // the count fails to load, so test m_ivEntries to see whether there is a codebook.
    if (!Read32(image, size, header->m_ui4FpeIvCodebookOffset, &policy->m_ui4IvRounds) ||
        !Read32(image, size, uint64_t(header->m_ui4FpeIvCodebookOffset) + 4, &count))
        return;
    count = std::min(count, kIvCodebookEntries);
    policy->m_ivEntries.assign(count, 0);
    if (count != 0 &&
        !P_PolicyShmCopy(image, size, uint64_t(header->m_ui4FpeIvCodebookOffset) + 8, policy->m_ivEntries.data(),
                         4ull * count))
        policy->m_ivEntries.clear();
}

} // namespace zavfpeprotect
