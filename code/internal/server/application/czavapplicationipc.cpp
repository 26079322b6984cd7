/*
 * Creates the System V semaphores and shared memory through which the daemon and the protector
 * clients meet. The communication id, the permission and the group are settled and logged first,
 * then a table drives the creation share by share, and the large codebook share follows only when
 * token processing is on. The first failure ends the work, and objects made before it are not
 * undone here.
 */
#include "czavapplicationipc.h"

#include "capplicationhelper.h"
#include "cbaselogger.h"
#include "cconfigfile.h"
#include "creturncode.h"
#include "cservicehelper.h"

namespace
{
void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}
} // namespace

int CZavApplicationIpc::Initialize(const CConfigFile& config)
{
    const CServiceHelper helper;
    // The configuration handed in decides, also when it is not the
    // application's own (tests).
    const int c = CServiceHelper::GetCommunicationId(config);
    m_i4CommunicationId = c;
    logLine(eLogLevelTag::CONFIG, PString("Communication id: ") + PString(c));

    int units = 0;
    helper.GetSemaphoreResources(units);
    logLine(eLogLevelTag::CONFIG, PString("Semaphore resources: ") + PString(units));

    const long long group = helper.GetShmGIDFromGroupName();
    logLine(eLogLevelTag::INFO, PString("Shared memory GID: ") + PString(group));

    const unsigned int permission = CApplicationIpc::GetSharePermission(config);
    logLine(eLogLevelTag::CONFIG,
            PString("Is shared memory worldreadable: ") + PString(permission == 0660 ? "no" : "yes"));

    struct stShare
    {
        eIpcObjectTag m_eTag;
        int m_i4Base;
        unsigned int m_ui4Size;
        int m_i4Units; // 0: no semaphore
    };
    const stShare shares[] = {
        {ePolicy, CServiceHelper::kPolicyKeyBase, kPolicyShareSize, units},
        {eLog, CServiceHelper::kLogKeyBase, kLogShareSize, 1},
        {ePolicyInfo, CServiceHelper::kPolicyInfoKeyBase, kPolicyInfoShareSize, units},
        {eCounter, CServiceHelper::kCounterKeyBase, kCounterShareSize, 0},
    };
    for (const stShare& share : shares)
    {
        int rc = RC_SUCCESS;
        // The counter share has 0 units and so gets no semaphore; for the others the semaphore is
        // made before the memory it goes with.
        if (share.m_i4Units > 0)
        {
            // Semaphore and share can use the same number, because System V keeps separate key
            // spaces for the two kinds of object.
            rc = AddSemaphore(share.m_eTag, c + share.m_i4Base, permission, group, share.m_i4Units);
            if (rc != RC_SUCCESS)
            {
                return rc;
            }
        }
        rc = AddSharedMem(share.m_eTag, c + share.m_i4Base, share.m_ui4Size, group, permission);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }

    unsigned int on = 1;
    CError error;
    int rc = CApplicationHelper::GetTokenProcConfig(config, on, error);
    // An invalid setting is an error here and not taken as off, so the start ends instead of going
    // on without a codebook share.
    if (rc != RC_SUCCESS)
    {
        PString text;
        error.GetMessage(text);
        logLine(eLogLevelTag::SEVERE, text, rc);
        return rc;
    }
    if (on == 0)
    {
        return RC_SUCCESS;
    }
    rc = AddSemaphore(eCodebook, c + CServiceHelper::kCodebookKeyBase, permission, group, units);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return AddSharedMem(eCodebook, c + CServiceHelper::kCodebookKeyBase, kCodebookShareSize, group, permission);
}
