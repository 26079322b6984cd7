/*
 * Carries counts from shared memory through in-memory totals and a signed file to the central
 * server, and back again at start. Initialize has to succeed first: it checks the file's node and
 * signature, loads its totals and then raises them to the server's where those are larger. After
 * that FetchCounterAndWriteFile adds new counts and rewrites the file, and SendMetering sends what
 * the file holds, not what is in memory. The totals, the restored flag and the file are shared
 * state under m_clMutex, while m_clSendMutex only orders the sends.
 */
#include "cmeteringhandler.h"

#include <climits>
#include <ctime>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "ccipherhandler.h"
#include "ccounter.h"
#include "ccryptographymanager.h"
#include "cmeteringcontext.h"
#include "cmeteringfile.h"
#include "cmutexguard.h"
#include "creturncode.h"
#include "cwebmanager.h"
#include "secretwipe.h"

namespace
{
// Audit event of a metering file that cannot be trusted.
constexpr unsigned int kIntegrityEvent = 166;

// The three metered operations in the order of their totals.
const eP_COUNTER_TYPE kOperations[] = {P_COUNTER_PROTECT, P_COUNTER_UNPROTECT, P_COUNTER_REPROTECT};

void warn(const PString& text, int code)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, text, code);
}

// A share written by other processes may hold anything: never overflow.
long long addSaturated(long long total, long long count)
{
    long long sum = 0;
    // Overflow needs two operands of the same sign, so the sign of count tells which limit was
    // crossed: LLONG_MAX - 2 plus 5 gives LLONG_MAX, and LLONG_MIN + 2 plus -5 gives LLONG_MIN.
    if (__builtin_add_overflow(total, count, &sum))
    {
        return count > 0 ? LLONG_MAX : LLONG_MIN;
    }
    return sum;
}
} // namespace

CMeteringHandler::CMeteringHandler(const PString& meteringFile)
    : m_sMeteringFile(meteringFile), m_bRestored(false)
{
    m_clMutex.Create();
    m_clSendMutex.Create();
}

CMeteringHandler::~CMeteringHandler()
{
    // Must come before the mutexes are destroyed, because writing and sending lock both. A handler
    // whose totals were never restored fails at the write step, so nothing is written or sent.
    Terminate();
    m_clSendMutex.Destroy();
    m_clMutex.Destroy();
}

// Finds the process's application object, then cross-casts it to CMeteringContext. When only the
// cast fails, application stays set and the result is RC_NOT_INITIALIZED.
int CMeteringHandler::GetContext(CBaseApplication** application, CMeteringContext** context)
{
    *application = nullptr;
    *context = nullptr;
    const int rc = CBaseApplication::GetApplicationObject(application);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    *context = dynamic_cast<CMeteringContext*>(*application);
    return *context != nullptr ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

// Hands code back unchanged so that callers can report a failure and return it in one statement.
int CMeteringHandler::Fail(const PString& text, int code)
{
    SetErrorInfo(text);
    warn(text, code);
    return code;
}

void CMeteringHandler::ReportBadFile(const PString& text, int code)
{
    CBaseApplication* application = nullptr;
    // Without an application object only the audit event is lost; the warning and the error text
    // still go out through Fail.
    if (CBaseApplication::GetApplicationObject(&application) == RC_SUCCESS)
    {
        application->AddLog(kIntegrityEvent, text);
    }
    Fail(text, code);
}

void CMeteringHandler::SetTotal(unsigned int index, long long count)
{
    CMutexGuard guard(m_clMutex);
    // The totals are empty until Initialize sizes them, so a value set before that is dropped
    // without an error.
    if (index < m_totals.size())
    {
        m_totals[index] = count;
    }
}

void CMeteringHandler::SetProtectCount(long long count)
{
    SetTotal(0, count);
}

void CMeteringHandler::SetUnProtectCount(long long count)
{
    SetTotal(1, count);
}

void CMeteringHandler::SetReProtectCount(long long count)
{
    SetTotal(2, count);
}

std::vector<long long> CMeteringHandler::GetTotals()
{
    CMutexGuard guard(m_clMutex);
    return m_totals;
}

int CMeteringHandler::Initialize(unsigned int count)
{
    {
        CMutexGuard guard(m_clMutex);
        // Cleared first so that an early return below leaves FetchCounterAndWriteFile refusing to
        // write, which keeps the stored file from being replaced by totals that start at zero.
        m_bRestored = false;
        // The three metered totals are addressed by index whatever the share says.
        m_totals.assign(count < 3 ? 3 : count, 0);

        // Called with m_clMutex held, and CheckNodeUID locks it again, so the mutex has to allow
        // re-entry by the same thread.
        int rc = CheckNodeUID();
        if (rc != RC_SUCCESS && rc != RC_INTEGRITY_CHECK_FAILED)
        {
            warn("Failed to verify node ID in local metering cache", rc);
            return rc;
        }
        // An unreadable file was reported by the node check: the totals
        // then come from the server alone.
        if (rc == RC_SUCCESS)
        {
            rc = CheckMeteringFileIntegrity();
            // What still stops the start here is a missing application context or a cipher handler
            // that does not give out its key.
            if (rc != RC_SUCCESS && rc != RC_INTEGRITY_CHECK_FAILED)
            {
                return rc;
            }
            // A file that failed the signature check still gives its totals.
            CMetering stored;
            stP_RETURNINFO info = {};
            rc = CMeteringFile(m_sMeteringFile).Read(stored, &info);
            if (rc == RC_SUCCESS)
            {
                for (unsigned int i = 0; i < 3; ++i)
                {
                    CMeteringValue value;
                    if (stored.GetMeteringValue(value, kOperations[i]) == RC_SUCCESS)
                    {
                        m_totals[i] = value.GetCounterValue();
                    }
                }
            }
            else if (rc != RC_NOT_FOUND)
            {
                ReportBadFile(info.m_szMessage, rc);
            }
        }
        m_bRestored = true;
    }

    // Without the handler's mutex: the server may take up to its time-outs.
    CMetering server;
    const int rc = FetchMetering(server);
    // A server that does not answer costs only the comparison: the totals found so far stand and
    // the start counts as successful.
    if (rc != RC_SUCCESS)
    {
        warn("Failed to fetch metering data from Vorn\n", rc);
        return RC_SUCCESS;
    }
    CMutexGuard guard(m_clMutex);
    for (unsigned int i = 0; i < 3; ++i)
    {
        CMeteringValue value;
        // The larger value wins: 40 from the file and 55 from the server give 55, while 60 from
        // the file stays 60. An operation missing from the answer leaves its total alone.
        if (server.GetMeteringValue(value, kOperations[i]) == RC_SUCCESS && value.GetCounterValue() > m_totals[i])
        {
            m_totals[i] = value.GetCounterValue();
        }
    }
    return RC_SUCCESS;
}

int CMeteringHandler::CheckNodeUID()
{
    CBaseApplication* application = nullptr;
    const int rc = CBaseApplication::GetApplicationObject(&application);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to get the application object", rc);
    }
    CMutexGuard guard(m_clMutex);
    CMeteringFile file(m_sMeteringFile);
    CMetering stored;
    stP_RETURNINFO info = {};
    const int read = file.Read(stored, &info);
    // No file is the normal state of a first start, so it is neither reported nor an error.
    if (read == RC_NOT_FOUND)
    {
        return RC_SUCCESS;
    }
    if (read != RC_SUCCESS)
    {
        // A torn or foreign file must not stop metering (and with it the
        // rest of the start): it is reported like a failed signature.
        ReportBadFile(info.m_szMessage, read);
        return RC_INTEGRITY_CHECK_FAILED;
    }
    if (stored.GetUID() == application->GetNodeUID())
    {
        return RC_SUCCESS;
    }
    // Counts made under another UID must not go on under this one. The size check covers a call
    // before Initialize, when the vector is still empty.
    for (unsigned int i = 0; i < 3 && i < m_totals.size(); ++i)
    {
        m_totals[i] = 0;
    }
    const int removed = file.Delete(&info);
    if (removed != RC_SUCCESS)
    {
        Fail(info.m_szMessage, removed);
    }
    // A failed delete is passed on, which makes Initialize stop without marking the totals as
    // restored.
    return removed;
}

int CMeteringHandler::CheckMeteringFileIntegrity()
{
    CBaseApplication* application = nullptr;
    CMeteringContext* context = nullptr;
    int rc = GetContext(&application, &context);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to get application object\n", rc);
    }
    CMeteringFile file(m_sMeteringFile);
    CMetering stored;
    stP_RETURNINFO info = {};
    rc = file.Read(stored, &info);
    if (rc == RC_NOT_FOUND)
    {
        return RC_SUCCESS;
    }
    if (rc != RC_SUCCESS)
    {
        ReportBadFile(info.m_szMessage, rc);
        return RC_INTEGRITY_CHECK_FAILED;
    }

    // The file may be signed with an earlier key: check it with that one.
    const PString keyId = stored.GetDataStoreKeyID();
    CCryptographyManager* crypto = context->GetCryptoManager();
    CCipherHandler* cipher = crypto != nullptr ? crypto->GetCipherHandler(keyId) : nullptr;
    // The key named by the file may not be held any more. It is then downloaded and registered
    // through CreateCipherHandler, so that the second lookup can find it. Without a cryptography
    // manager cipher stays null and the check below ends the attempt.
    if (cipher == nullptr)
    {
        CWebManager* web = context->GetWebManager();
        CByteBuffer key;
        rc = web != nullptr ? web->DownloadKey(keyId, key) : RC_NOT_INITIALIZED;
        if (rc == RC_SUCCESS && crypto != nullptr)
        {
            crypto->CreateCipherHandler(keyId, key, 0);
            cipher = crypto->GetCipherHandler(keyId);
        }
        else if (rc != RC_SUCCESS)
        {
            application->AddLog(kIntegrityEvent, "Failed to download key");
            warn("Failed to download key", rc);
        }
        WipeSecret(key);
    }
    if (cipher == nullptr)
    {
        application->AddLog(kIntegrityEvent, "Failed to get cipherhandler");
        return Fail("Failed to get cipherhandler", RC_INTEGRITY_CHECK_FAILED);
    }

    CByteBuffer key;
    rc = cipher->GetKey(key);
    if (rc != RC_SUCCESS)
    {
        WipeSecret(key);
        return Fail("Failed to get datastorekey\n", rc);
    }
    // Verify reads the file again and signs that copy, so only the key id is taken from the record
    // read above.
    rc = file.Verify(key, &info);
    WipeSecret(key);
    if (rc != RC_SUCCESS)
    {
        // Whatever made the check fail, it has been reported; the start goes on.
        ReportBadFile(info.m_szMessage, rc);
        return RC_INTEGRITY_CHECK_FAILED;
    }
    return RC_SUCCESS;
}

int CMeteringHandler::FetchCounterAndWriteFile()
{
    CBaseApplication* application = nullptr;
    CMeteringContext* context = nullptr;
    int rc = GetContext(&application, &context);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to get application object\n", rc);
    }
    stP_COUNTER_HEADER* share = nullptr;
    rc = context->GetCounterShare(&share);
    if (rc != RC_SUCCESS || share == nullptr)
    {
        return Fail("Failed to get shared memory handle\n", rc != RC_SUCCESS ? rc : RC_NOT_INITIALIZED);
    }

    CMutexGuard guard(m_clMutex);
    if (!m_bRestored)
    {
        // Writing now would replace the stored totals by the new counts only.
        return Fail("Metering totals have not been restored\n", RC_NOT_INITIALIZED);
    }
    for (unsigned int i = 0; i < 3; ++i)
    {
        // One atomic swap per counter: an add racing with it is either in
        // the value read or stays in the share for the next time.
        long long count = 0;
        rc = CCounter(share, kOperations[i]).ReadAndReset(&count);
        if (rc != RC_SUCCESS)
        {
            return Fail("Failed to read counter\n", rc);
        }
        // Added straight after the swap, because the share no longer holds the count. With totals
        // 100 and 20 and counts 7 and 3, a failure on the second counter leaves 107 and 20, and
        // the 107 goes out with the next successful write.
        m_totals[i] = addSaturated(m_totals[i], count);
    }

    const PString timeStamp(static_cast<long long>(time(nullptr)));
    CCryptographyManager* crypto = context->GetCryptoManager();
    CBaseHandler* active = nullptr;
    rc = crypto != nullptr ? crypto->GetActiveCipherHandler(&active) : RC_NOT_INITIALIZED;
    if (rc != RC_SUCCESS || active == nullptr)
    {
        return Fail("Failed to get active cipherhandler\n", rc != RC_SUCCESS ? rc : RC_NOT_FOUND);
    }
    // The manager returns a base pointer, and the unchecked cast relies on the active handler
    // being a CCipherHandler.
    CCipherHandler* cipher = static_cast<CCipherHandler*>(active);
    // Stored in the record so that CheckMeteringFileIntegrity can pick the same key after another
    // one has become active.
    const PString keyId = cipher->GetKekID();
    CByteBuffer key;
    rc = cipher->GetKey(key);
    if (rc != RC_SUCCESS)
    {
        WipeSecret(key);
        return Fail("Failed to get active datastorekey\n", rc);
    }

    CMetering metering;
    metering.SetTimeStamp(timeStamp);
    metering.SetUID(application->GetNodeUID());
    metering.SetDataStoreKeyID(keyId);
    for (unsigned int i = 0; i < 3; ++i)
    {
        metering.AddMeteringValue(CMeteringValue(kOperations[i], m_totals[i]));
    }
    PString signature;
    stP_RETURNINFO info = {};
    // Time stamp, UID and values have to be complete by now, since the signature covers them; a
    // later change would make Verify fail.
    rc = metering.Sign(key, signature, &info);
    WipeSecret(key);
    if (rc != RC_SUCCESS)
    {
        return Fail(info.m_szMessage, rc);
    }
    metering.SetHmac(signature);
    rc = CMeteringFile(m_sMeteringFile).Write(metering, &info);
    if (rc != RC_SUCCESS)
    {
        return Fail(info.m_szMessage, rc);
    }
    return RC_SUCCESS;
}

int CMeteringHandler::SendMetering()
{
    // Held across the send: two sends in flight could let the older totals
    // arrive last.
    CMutexGuard sending(m_clSendMutex);
    CMetering stored;
    stP_RETURNINFO info = {};
    int rc = RC_SUCCESS;
    {
        // The handler's mutex covers only the read, so a slow server does not hold up counting.
        // Totals moved in after this point wait for the next send.
        CMutexGuard guard(m_clMutex);
        rc = CMeteringFile(m_sMeteringFile).Read(stored, &info);
    }
    if (rc != RC_SUCCESS)
    {
        return Fail(info.m_szMessage, rc);
    }
    PString document;
    rc = stored.ToJSONSentToVorn(document);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to convert metering into JSON format\n", rc);
    }
    CBaseApplication* application = nullptr;
    CMeteringContext* context = nullptr;
    rc = GetContext(&application, &context);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to get application object for metering purpuses\n", rc);
    }
    CWebManager* web = context->GetWebManager();
    rc = web != nullptr ? web->SendMetering(document) : RC_NOT_INITIALIZED;
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to send metering data to Vorn\n", rc);
    }
    return RC_SUCCESS;
}

// Pass an empty record: parsing appends, and GetMeteringValue returns the first value of an
// operation, so older entries would hide the server's.
int CMeteringHandler::FetchMetering(CMetering& out)
{
    CBaseApplication* application = nullptr;
    CMeteringContext* context = nullptr;
    int rc = GetContext(&application, &context);
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to get application object for metering purpuses\n", rc);
    }
    CWebManager* web = context->GetWebManager();
    PString answer;
    rc = web != nullptr ? web->FetchMetering(answer) : RC_NOT_INITIALIZED;
    if (rc != RC_SUCCESS)
    {
        return Fail("Failed to fetch metering data to Vorn\n", rc);
    }
    stP_RETURNINFO info = {};
    rc = out.FromJSONRecievedFromVORN(answer, &info);
    if (rc != RC_SUCCESS)
    {
        return Fail(info.m_szMessage, rc);
    }
    return RC_SUCCESS;
}

int CMeteringHandler::Terminate()
{
    int rc = FetchCounterAndWriteFile();
    // After a failed write the file still holds earlier totals or none, so sending it would bring
    // the server nothing new.
    if (rc == RC_SUCCESS)
    {
        rc = SendMetering();
    }
    return rc;
}
