// Shutdown of the application: managers stopped in their order, end markers in the shares, managers deleted.

#include "czavapplication.h"

#include <cstring>

#include "cbatchhandler.h"
#include "cbatchmanager.h"
#include "ccommunicationhandler.h"
#include "ccipherhandler.h"
#include "ccommunicationmanager.h"
#include "ccryptographymanager.h"
#include "ccryptoprovider.h"
#include "chttpclient.h"
#include "cinternalkeyhandler.h"
#include "ckekhandler.h"
#include "ckeymanager.h"
#include "clogapphandler.h"
#include "clogmanager.h"
#include "cmeteringhandler.h"
#include "cmeteringmanager.h"
#include "cpolicymanager.h"
#include "crandomfilehandler.h"
#include "creturncode.h"
#include "csecuritymanager.h"
#include "csemaphore.h"
#include "cservicemanager.h"
#include "cwebkeydownloader.h"
#include "cwebmanager.h"
#include "czavapplicationevent.h"
#include "czavapplicationhandler.h"
#include "czavmanager.h"
#include "pthreading.h"
#include "pzavlog.h"

namespace
{

template <typename T> void deleteField(T*& field)
{
    delete field;
    field = nullptr;
}

void putWord(CByteBuffer& buffer, unsigned int offset, uint32_t value)
{
    std::memcpy(buffer.GetData() + offset, &value, sizeof(value));
}

CByteBuffer zeroes(unsigned int size)
{
    CByteBuffer buffer(static_cast<unsigned int>(size));
    buffer.SetCount(size);
    std::memset(buffer.GetData(), 0, size);
    return buffer;
}

} // namespace

CByteBuffer CZavApplication::PolicyEndMarker()
{
    CByteBuffer marker = zeroes(1664);
    putWord(marker, 0, 20050525u);
    putWord(marker, 4, 14u);
    return marker;
}

CByteBuffer CZavApplication::PolicyInfoEndMarker()
{
    CByteBuffer marker = zeroes(160);
    putWord(marker, 0, 14u);
    return marker;
}

CByteBuffer CZavApplication::CodebookEndMarker()
{
    CByteBuffer marker = zeroes(16);
    putWord(marker, 0, 0xC0DE0000u);
    putWord(marker, 4, 2u);
    return marker;
}

void CZavApplication::WriteEndMarker(int tag, CCommunicationHandler* connection, const CByteBuffer& marker,
                                     int& lastLookup)
{
    if (connection == nullptr || m_pIpc == nullptr)
        return;
    CSemaphore* semaphore = nullptr;
    lastLookup = m_pIpc->GetSemaphoreObject(static_cast<CApplicationIpc::eIpcObjectTag>(tag), semaphore);
    if (lastLookup != RC_SUCCESS)
        return;
    if (semaphore->GetAll() != RC_SUCCESS)
        return;
    // Readers that copied before the units were taken are done by now.
    P_sleep(1000);
    CRequest frame;
    frame.SetContent(marker);
    connection->SendMessageData(frame);
    semaphore->ReleaseAll();
}

int CZavApplication::OnTerminate()
{
    // A request whose audit record waits for room in a full log share fails
    // now: the share may stay full (a full disk), and the connection threads
    // must end within the communication manager's bound.
    zavEndLogRetries(1);
    // Late start-up begins nothing more from here on.
    if (m_pApplicationHandler != nullptr)
        m_pApplicationHandler->RequestStop();
    if (m_pRandomFileHandler != nullptr)
    {
        m_pRandomFileHandler->Terminate();
        deleteField(m_pRandomFileHandler);
    }
    // The counts since the last periodic write are kept and sent while the
    // central-server client still runs.
    if (m_pMeteringManager != nullptr)
        m_pMeteringManager->Terminate();
    if (m_pWebManager != nullptr)
        m_pWebManager->Terminate();
    // A step under way (its web calls just ended) finishes before the batch
    // manager stops taking jobs for good.
    if (m_pApplicationHandler != nullptr)
        m_pApplicationHandler->Terminate();
    if (m_pBatchManager != nullptr)
        m_pBatchManager->Terminate();
    if (m_pServiceManager != nullptr)
        m_pServiceManager->Terminate();

    int lastLookup = RC_SUCCESS;
    WriteEndMarker(CApplicationIpc::ePolicy, m_pPolicyShareConnection, PolicyEndMarker(), lastLookup);
    WriteEndMarker(CApplicationIpc::ePolicyInfo, m_pPolicyInfoShareConnection, PolicyInfoEndMarker(), lastLookup);
    WriteEndMarker(CApplicationIpc::eCodebook, m_pCodebookShareConnection, CodebookEndMarker(), lastLookup);

    // Every connection thread has ended (within the manager's bound) before
    // any manager it may reach is deleted.
    if (m_pCommunicationManager != nullptr)
        m_pCommunicationManager->Terminate();
    if (m_pSecurityManager != nullptr)
        m_pSecurityManager->Terminate();
    if (m_pPolicyManager != nullptr)
        m_pPolicyManager->Terminate();
    if (m_pApplicationHandler != nullptr)
        m_pApplicationHandler->Terminate();
    // Audit stops last: the records of the last requests are in the log
    // share by now, and no thread creates audit handlers any more. The
    // share reader stops before the controllers, which keep what they
    // could not send in their cache files.
    if (m_pLogManager != nullptr)
        m_pLogManager->Terminate();
    DeleteManagers();
    if (m_bLibrariesUp)
    {
        CCryptoProvider::TerminateCryptoLibrary();
        CHttpClient::TerminateHttpLibrary();
        m_bLibrariesUp = false;
    }
    return lastLookup;
}

int CZavApplication::DeleteManagers()
{
    // The synchronisation thread creates managers; it ends before any goes.
    if (m_pApplicationHandler != nullptr)
        m_pApplicationHandler->Terminate();
    deleteField(m_pCommunicationManager);
    deleteField(m_pServiceManager);
    deleteField(m_pSecurityManager);
    deleteField(m_pMeteringManager);
    deleteField(m_pPolicyShareConnection);
    deleteField(m_pPolicyInfoShareConnection);
    deleteField(m_pCodebookShareConnection);
    // The controllers leave the cryptography manager's observers as they go.
    if (m_pLogManager != nullptr)
        Detach(m_pLogManager);
    deleteField(m_pLogManager);
    deleteField(m_pKeyDownloader);
    deleteField(m_pCryptographyManager);
    deleteField(m_pBatchManager);
    m_bProviderOpen = false;
    deleteField(m_pZavManager);
    deleteField(m_pKeyManager);
    deleteField(m_pWebManager);
    deleteField(m_pIpc);
    deleteField(m_pEvent);
    deleteField(m_pPolicyManager);
    deleteField(m_pApplicationHandler);
    deleteField(m_pRandomFileHandler);
    return RC_SUCCESS;
}
