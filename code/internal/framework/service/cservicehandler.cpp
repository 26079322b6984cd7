/*
 * Gives services pooled storage and a path to the service manager. The class's operator new first
 * takes a block that a deleted service left on the same thread, and operator delete keeps a few
 * such blocks before using the heap. Pooled blocks come from the global operator new, so a block
 * may be freed on another thread than the one that allocated it. Handler and session calls are
 * passed to the manager and answer RC_FAILED without one.
 */
#include "cservicehandler.h"

#include "ccommunicationhandler.h"
#include "creturncode.h"
#include "cservicemanager.h"

namespace
{
// Blocks of services of the base's size deleted on one thread; a few
// cover services that make services.
struct stSpareServices
{
    static constexpr unsigned int m_ui4Most = 4;
    void* m_blocks[m_ui4Most] = {};
    unsigned int m_ui4Count = 0;
    // The blocks are raw storage whose objects are already destroyed, so only the memory is
    // released.
    ~stSpareServices()
    {
        for (unsigned int i = 0; i < m_ui4Count; ++i)
        {
            ::operator delete(m_blocks[i]);
        }
    }
};

// Null once the thread's pool is gone: a service deleted while the
// thread's other thread-locals are destroyed goes to the heap.
stSpareServices* SpareServices(std::size_t size)
{
    // The pointer and the flag have no destructors, so they can still be read while the thread's
    // other thread-locals are being destroyed.
    thread_local stSpareServices* spares = nullptr;
    thread_local bool gone = false;
    struct stOwner
    {
        ~stOwner()
        {
            delete spares;
            spares = nullptr;
            gone = true;
        }
    };
    // A derived class with a larger size bypasses the pool, so each pooled block fits the requests
    // that reach it.
    if (size != sizeof(CServiceHandler))
    {
        return nullptr;
    }
    if (spares == nullptr && !gone)
    {
        // If this allocation fails, the pointer stays null, the caller uses the heap, and the next
        // call tries again.
        spares = new (std::nothrow) stSpareServices();
        // Initialised when control first gets here, which registers the clean-up for this thread's
        // end.
        thread_local stOwner owner;
        (void)owner;
    }
    return spares;
}
} // namespace

void* CServiceHandler::operator new(std::size_t size)
{
    stSpareServices* spares = SpareServices(size);
    if (spares != nullptr && spares->m_ui4Count > 0)
    {
        // The block freed last goes out first: a count of 3 hands out index 2 and leaves 2.
        return spares->m_blocks[--spares->m_ui4Count];
    }
    return ::operator new(size);
}

void* CServiceHandler::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    stSpareServices* spares = SpareServices(size);
    if (spares != nullptr && spares->m_ui4Count > 0)
    {
        return spares->m_blocks[--spares->m_ui4Count];
    }
    return ::operator new(size, std::nothrow);
}

void CServiceHandler::operator delete(void* block, std::size_t size)
{
    // Deleting null must not put a null block into the pool, where a later operator new would
    // return it.
    if (block == nullptr)
    {
        return;
    }
    stSpareServices* spares = SpareServices(size);
    // The size has to be the one given to operator new, as it alone decides whether the block may
    // join the pool.
    if (spares != nullptr && spares->m_ui4Count < stSpareServices::m_ui4Most)
    {
        spares->m_blocks[spares->m_ui4Count++] = block;
        return;
    }
    ::operator delete(block);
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
        // Here the manager's error is also passed on to this service; the other forwarding calls
        // return only the code.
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
    // A static empty text, so the returned reference does not point to a local.
    static const PString none;
    // The cast gives null both for a request without a source and for a source that is no
    // connection.
    const CCommunicationHandler* connection = dynamic_cast<const CCommunicationHandler*>(request.GetHandlerSource());
    return connection != nullptr ? connection->Session().ClientIpAddress() : none;
}

const PString& CServiceHandler::ClientAddress(const CRequest& request) const
{
    // Comparing pointers avoids the dynamic_cast when the request came over the service's own
    // connection.
    if (m_pclConnection != nullptr && request.GetHandlerSource() == m_pclConnection)
    {
        return m_pclConnection->Session().ClientIpAddress();
    }
    return ClientAddressOf(request);
}
