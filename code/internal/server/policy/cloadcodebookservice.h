#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <string>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "ppolicyshm.h"
#include "pstring.h"
#include "zavtokenprovider.h"

namespace Json
{
class Value;
}

class CLoadCodebookReq;
class CLoadCodebookRsp;
class CPolicyHost;
class CRandomHandler;
class CSemaphore;
class CTokenCodeBook;
class CTokenElementRecord;

// The image layout and its record (stTOKENELEMENT_SHM_RECORD) belong to the
// reader in the provider layer; the service writes what that reader walks.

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
    // The validated policy as the deployment parsed it; it must outlive
    // Execute. Without it the host's validated policy text is parsed.
    void SetValidatedPolicy(const Json::Value* policy) { m_pPolicy = policy; }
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
    static int LoadFpeIVElement(CPolicyHost* host, const PString& name, const Json::Value& policy,
                                stTOKENELEMENT_SHM_RECORD& record, CByteBuffer& block);

private:
    CPolicyHost* m_pHost;
    std::deque<stP_DATAELEMENT_KEY> m_dataElements;
    CRandomHandler* m_pRandom = nullptr;
    const Json::Value* m_pPolicy = nullptr;
};
