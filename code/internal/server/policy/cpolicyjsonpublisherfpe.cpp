// FPE properties and the FPE IV codebook written into the policy image.

#include "cpolicyjsonpublisher.h"

#include <cctype>
#include <cstring>

#include "cbaselogger.h"
#include "cloadcodebookservice.h"
#include "cpolicyhost.h"
#include "cpolicymanager.h"

namespace
{
void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}
} // namespace

// Writes the FPE property records, then the single IV codebook that the image can hold. The
// codebook is chosen by the IV name of the first record, loaded from the policy tree and checked
// for size before it is added.
int CPolicyJsonPublisher::PublishFpeDeProperties(stP_POLICYBUILDER* image, const Json::Value& policy)
{
    char msg[512] = {0};
    int rc = P_resetFPEPropElementArray(&image, msg);
    if (rc == 1)
        rc = P_resetFPEIVCodeBookElementArray(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_fpeProperties.size(); ++i)
    {
        const stP_FPE_PROP record = m_fpeProperties[i];
        rc = P_addFPEProp(image, &record, sizeof(record), msg);
    }
    if (rc != 1)
        return Fail(rc, msg);
    // Without FPE elements both arrays stay reset and no codebook is looked for.
    if (m_fpeProperties.empty())
        return 1;
    // The name fields have a fixed width, so strnlen bounds the read to 56 bytes.
    const std::string ivName(m_fpeProperties[0].m_szIvName, strnlen(m_fpeProperties[0].m_szIvName, 56));
    for (size_t i = 1; i < m_fpeProperties.size(); ++i)
    {
        const std::string other(m_fpeProperties[i].m_szIvName, strnlen(m_fpeProperties[i].m_szIvName, 56));
        if (other != ivName)
        {
            // The image carries one FPE IV codebook: the first element's.
            const std::string element(m_fpeProperties[i].m_szName, strnlen(m_fpeProperties[i].m_szName, 56));
            const std::string text = "FPE data element " + element + " names the IV element " + other +
                                     ", but the image carries the IV element " + ivName;
            Log(eLogLevelTag::WARNING, text);
            if (m_pHost)
                m_pHost->AddDeployLog(eLogLevelTag::WARNING, PString(text.c_str()));
        }
    }
    // The IV name is optional in StoreFpeElement. If the first element has none, the properties
    // are published without a codebook.
    if (ivName.empty())
        return 1;
    stTOKENELEMENT_SHM_RECORD record{};
    CByteBuffer block;
    rc = CLoadCodebookService::LoadFpeIVElement(m_pHost, PString(ivName.c_str()), policy, record, block);
    // Results 0 and -8 are both reported as -8; other codes pass unchanged.
    if (rc != 1)
        return Fail(rc == 0 || rc == -8 ? -8 : rc, "FPE IV element not configured");
    // The codebook takes the entry count and 1000 entries of the first table.
    uint32_t entries = 0;
    // A block too short to hold the count leaves it at 0, which the next check refuses.
    if (block.GetCount() >= 4)
        memcpy(&entries, block.GetData(), 4);
    if (block.GetCount() < P_FPE_IV_CODEBOOK_DATA || entries < 1000)
        return Fail(-8, "FPE IV element " + ivName + " has fewer than 1000 entries");
    stP_FPEIVCODEBOOK codebook{};
    // The codebook only points into block, so block has to outlive the call that adds it.
    codebook.m_pData = block.GetData();
    memcpy(codebook.m_abRecord, &record, sizeof(record));
    rc = P_addFPEIVCodeBook(image, &codebook, P_FPE_IV_CODEBOOK_SIZE, record.m_ui4TokenRounds, msg);
    return Builder(rc, msg);
}
