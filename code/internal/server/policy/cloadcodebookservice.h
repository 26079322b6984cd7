#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <string>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "ppolicyshm.h"
#include "pstring.h"

class CLoadCodebookReq;
class CLoadCodebookRsp;
class CPolicyHost;
class CRandomHandler;
class CSemaphore;
class CTokenCodeBook;
class CTokenElementRecord;

constexpr uint32_t P_CODEBOOK_MAGIC = 0xC0DE0000;
constexpr uint32_t P_CODEBOOK_VERSION = 2;
constexpr unsigned int P_CODEBOOK_HEADER_SIZE = 16;
constexpr uint64_t P_CODEBOOK_SHM_SIZE = 0x18000000;

// One token element of the codebook share image (host byte order; offsets
// count from the start of the image).
#pragma pack(push, 1)
struct stTOKENELEMENT_SHM_RECORD
{
    char m_szName[56];
    uint32_t m_ui4CodebookCount;  // 56
    int32_t m_i4CharsFromLeft;    // 60
    int32_t m_i4CharsFromRight;   // 64
    uint32_t m_ui4DataOffset;     // 68
    uint32_t m_ui4EntryCount;     // 72
    uint32_t m_ui4Tokenizer;      // 76
    uint32_t m_ui4IvDataOffset;   // 80
    uint32_t m_ui4IvTokenFlag;    // 84
    unsigned char m_abInputSet[256];  // 88
    unsigned char m_abOutputSet[256]; // 344
    uint32_t m_ui4TokenType;          // 600
    uint32_t m_ui4Base;               // 604
    uint32_t m_ui4MinInputLength;     // 608
    uint32_t m_ui4MaxInputLength;     // 612
    uint8_t m_ui1LengthPreserving;    // 616
    uint8_t m_ui1AllowSeparators;     // 617
    uint8_t m_ui1IV;                  // 618
    uint8_t m_ui1Reserved619;
    uint32_t m_ui4TokenRounds;          // 620
    int32_t m_i4ValueIdentification;    // 624
    int32_t m_i4ValueIdentificationPos; // 628
    int32_t m_i4TokenizeTime;           // 632
    int32_t m_i4DistinguishableDate;    // 636
    int32_t m_i4DateInClear;            // 640
    int32_t m_i4IntegerSize;            // 644
    uint32_t m_ui4AllowShortToken;      // 648
};
#pragma pack(pop)
static_assert(sizeof(stTOKENELEMENT_SHM_RECORD) == 652, "token element record layout");

// The load-codebook service (message 4306): builds the codebook share image
// from the token files of the last download for the published data
// elements, and writes it under all units of the codebook semaphore.
class CLoadCodebookService : public CBaseObject
{
public:
    explicit CLoadCodebookService(CPolicyHost* host) : m_pHost(host) {}
    ~CLoadCodebookService() override = default;

    // Runs the request and fills the answer. The result is 1 when the load
    // succeeded (or token processing is off), else the failing code; the
    // answer carries the same outcome.
    int Execute(const CLoadCodebookReq& request, CLoadCodebookRsp& response);
    int AddTokensToShmem(long long lastUpdated);
    int LoadTokenElements(std::deque<stTOKENELEMENT_SHM_RECORD>& records, std::deque<CByteBuffer>& blocks);
    int SetSharedMemory(const std::deque<stTOKENELEMENT_SHM_RECORD>& records, const std::deque<CByteBuffer>& blocks,
                        long long lastUpdated);
    void SetPublishedDataElements(const std::deque<stP_DATAELEMENT_KEY>& elements) { m_dataElements = elements; }
    std::string GetDataElementForTokenElement(const std::string& tokenName) const;

    // One token element into its record and data block; dataElement empty
    // keeps the codebooks as they are (no re-shuffle).
    static int LoadTokenElement(const std::string& dataElement, const CTokenElementRecord& element,
                                const std::list<CTokenCodeBook*>& codebooks, CRandomHandler* random,
                                stTOKENELEMENT_SHM_RECORD& record, CByteBuffer& block);
    static int ConvertTokenElement(const CTokenElementRecord& element, stTOKENELEMENT_SHM_RECORD& record);
    static int GetCodeBookData(const std::string& dataElement, stTOKENELEMENT_SHM_RECORD& record,
                               const std::list<CTokenCodeBook*>& codebooks, CRandomHandler* random,
                               CByteBuffer& block);
    // The IV element of the FPE data elements: its record and data block.
    // 1; -8 absent; 0 empty item; the importer's or conversion's code.
    static int LoadFpeIVElement(CPolicyHost* host, const PString& name, const PString& policy,
                                stTOKENELEMENT_SHM_RECORD& record, CByteBuffer& block);

private:
    CPolicyHost* m_pHost;
    std::deque<stP_DATAELEMENT_KEY> m_dataElements;
    CRandomHandler* m_pRandom = nullptr;
};
