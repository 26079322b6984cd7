/*
 * Gives services their memory, their way to the owning manager and the address of the client.
 * Small service objects are recycled through a per-thread store of spare blocks, with the global
 * heap behind it. Calls for handlers, login and logout go on to the manager, which passes them to
 * the application.
 */
#include "cservicehandler.h"

#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "cservicemanager.h"
#include "pspareblocks.h"

namespace
{
// Blocks of services of the base's size deleted on one thread; a few
// cover services that make services.
using stSpareServices = stP_SPARE_BLOCKS<4>;

stSpareServices* SpareServices(std::size_t size)
{
    // Just this one size is pooled, so any kept block fits any later request. A derived class that
    // adds data is larger and goes to the global heap.
    return size == sizeof(CServiceHandler) ? P_threadSpares<stSpareServices>() : nullptr;
}
} // namespace

void* CServiceHandler::operator new(std::size_t size)
{
    stSpareServices* spares = SpareServices(size);
    void* block = spares != nullptr ? spares->Take() : nullptr;
    // An empty store gives null, and the block then comes from the global heap.
    return block != nullptr ? block : ::operator new(size);
}

void* CServiceHandler::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    stSpareServices* spares = SpareServices(size);
    void* block = spares != nullptr ? spares->Take() : nullptr;
    return block != nullptr ? block : ::operator new(size, std::nothrow);
}

// The virtual destructor makes size that of the real class even when deleting through a base
// pointer, so the pool test here agrees with the one made on allocation.
void CServiceHandler::operator delete(void* block, std::size_t size)
{
    if (block == nullptr)
    {
        return;
    }
    stSpareServices* spares = SpareServices(size);
    // The block goes to the store of the deleting thread, which need not be the one that allocated
    // it; a block the store does not take is freed.
    if (spares == nullptr || !spares->Keep(block))
    {
        ::operator delete(block);
    }
}

void CServiceHandler::operator delete(void* block, const std::nothrow_t&) noexcept
{
    // Only when a constructor throws; pooled blocks came from the global
    // operator new too.
    ::operator delete(block);
}

int CServiceHandler::GetHandler(unsigned int id, CBaseHandler** out)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->GetHandler(id, out) : RC_FAILED;
}

int CServiceHandler::GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->GiveBackHandlerToOwner(id, handler) : RC_FAILED;
}

int CServiceHandler::OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& session)
{
    if (m_pclServiceManager == nullptr)
    {
        return RC_FAILED;
    }
    const int result = m_pclServiceManager->OnServiceLogin(user, roles, session);
    if (result != RC_SUCCESS)
    {
        // The reason for a refused login is copied from the manager, so the service can report it
        // from its own error.
        SetErrorInfo(m_pclServiceManager->GetError());
    }
    return result;
}

int CServiceHandler::OnServiceLogout(CByteBuffer& session)
{
    return m_pclServiceManager != nullptr ? m_pclServiceManager->OnServiceLogout(session) : RC_FAILED;
}

const PString& CServiceHandler::ClientAddressOf(const CRequest& request)
{
    // Static because a reference is returned, which must outlive this call.
    static const PString none;
    const CCommunicationHandler* connection = dynamic_cast<const CCommunicationHandler*>(request.GetHandlerSource());
    return connection != nullptr ? connection->Session().ClientIpAddress() : none;
}

const PString& CServiceHandler::ClientAddress(const CRequest& request) const
{
    // The null test matters: a request from inside the process has a null source, which would
    // equal a missing connection and lead to a null dereference. When the pointers match, the
    // dynamic_cast in ClientAddressOf is saved.
    if (m_pclConnection != nullptr && request.GetHandlerSource() == m_pclConnection)
    {
        return m_pclConnection->Session().ClientIpAddress();
    }
    return ClientAddressOf(request);
}
