/*
 * Finds the service for a request by message id, runs it and makes sure that a failure is turned
 * into an error answer. Initialize must run first: it gathers registrations and turns them into a
 * sorted table that GetHandler searches. OnServiceRequest creates a service for each request and
 * deletes it afterwards. Apart from that table, AddService and GetService keep long-lived service
 * objects in m_services until Terminate. Handler, login and logout calls are passed on to the
 * application and fail without one.
 */
#include "cservicemanager.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "cbaselogger.h"
#include "ccommunicationhandler.h"
#include "cgetserverinfoservice.h"
#include "creturncode.h"
#include "rememberedcast.h"
#include "cunsupportedservice.h"
#include "cwqbulkprotectservice.h"
#include "cwqcheckaccessservice.h"
#include "cwqgetcurrentkeyidservice.h"
#include "cwqgetdefaultdataelementservice.h"
#include "cwqgetkeyidservice.h"
#include "cwqprotectservice.h"
#include "cwqreprotectservice.h"
#include "cwqunprotectservice.h"

namespace
{
constexpr unsigned int kServerInfo = 3524;
constexpr unsigned int kLoadCodebook = 4306;

// The connection a request came in on, by the connection's own class
// whatever thread or transport serves it; null for one handed over inside
// the process.
CCommunicationHandler* ConnectionOf(CBaseHandler* source)
{
    return RememberedCast<CCommunicationHandler>(source);
}
} // namespace

CServiceManager::CServiceManager(CBaseApplication* application)
    : m_pclApplication(application), m_registrations(), m_services(), m_pfnRegistrations(nullptr)
{
}

CServiceManager::~CServiceManager() = default;

bool CServiceManager::IsInProcessOnly(unsigned int messageId)
{
    // GetHandler refuses such an id whenever the request has a handler source, and the client gets
    // the same answer as for an unknown id.
    return messageId == kLoadCodebook;
}

// Appends to the list without clearing it. Order matters only between equal ids, since Initialize
// sorts by id. Ids 9033 and 9035 share one service class.
int CServiceManager::GetProtectorServices(std::deque<CServiceRequest>& registrations)
{
    registrations.emplace_back(9004, &CWQReProtectService::Create);
    registrations.emplace_back(9014, &CWQGetDefaultDataelementService::Create);
    registrations.emplace_back(9016, &CWQCheckAccessService::Create);
    registrations.emplace_back(9033, &CWQBulkProtectService::Create);
    registrations.emplace_back(9035, &CWQBulkProtectService::Create);
    registrations.emplace_back(9052, &CWQGetCurrentKeyIdService::Create);
    registrations.emplace_back(9054, &CWQGetKeyIdService::Create);
    registrations.emplace_back(9027, &CWQProtectService::Create);
    registrations.emplace_back(9029, &CWQUnProtectService::Create);
    return RC_SUCCESS;
}

int CServiceManager::Initialize()
{
    // A registration function replaces the default protector services; it does not add to them.
    if (m_pfnRegistrations != nullptr)
    {
        m_pfnRegistrations(m_registrations);
    }
    else
    {
        GetProtectorServices(m_registrations);
    }
    if (m_pclApplication != nullptr)
    {
        CGetServerInfoService::SetVersionNumber(m_pclApplication->GetVersionNumber());
    }
    // Added last, so an earlier registration of the same id takes precedence over this one.
    m_registrations.emplace_back(kServerInfo, &CGetServerInfoService::Create);

    // The table is rebuilt from scratch, while m_registrations keeps its entries. It is not
    // locked, so it must be complete before requests are served.
    m_table.clear();
    for (const CServiceRequest& entry : m_registrations)
    {
        m_table.emplace_back(entry.Header().GetMessageId(), entry.GetCreateFunction());
    }
    // Stable, so that of equal ids the first registered comes first and
    // stays; a registration without a function still hides later ones.
    std::stable_sort(m_table.begin(), m_table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // For example 9004 (A), 3524, 9004 (B) sort to 3524, 9004 (A), 9004 (B), and B is dropped.
    m_table.erase(std::unique(m_table.begin(), m_table.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  m_table.end());
    return RC_SUCCESS;
}

// Does not return null: a barred id, an unknown id, a missing function and a failed creation all
// end in the unsupported service. The caller owns the object and deletes it.
CServiceHandler* CServiceManager::GetHandler(const CRequest& request)
{
    const unsigned int id = request.Header().GetMessageId();
    CServiceHandler* service = nullptr;
    const bool allowed = !(IsInProcessOnly(id) && request.GetHandlerSource() != nullptr);
    if (allowed)
    {
        const auto entry = std::lower_bound(m_table.begin(), m_table.end(), id,
                                            [](const auto& e, unsigned int key) { return e.first < key; });
        // lower_bound gives the first id not below the one sought, so equality must be checked:
        // with the default services 9015 lands on 9016.
        if (entry != m_table.end() && entry->first == id && entry->second != nullptr)
        {
            service = entry->second(this);
        }
    }
    if (service == nullptr)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING,
                                        PString("The requested service is not supported! MessageId:") + PString(id));
        service = new CUnsupportedService(this);
    }
    // Set after creation because the create functions receive only the manager.
    service->SetConnection(ConnectionOf(request.GetHandlerSource()));
    return service;
}

int CServiceManager::OnServiceRequest(const CRequest& request, CResponse& response)
{
    CBaseLogger* logger = CBaseLogger::GetInstance();
    if (logger->IsLogged(eLogLevelTag::INFO))
    {
        // Made on the stack: this line is written for every request.
        static const char kPrefix[] = "Received service request id: ";
        // Ten more characters hold the largest 32-bit id, 4294967295. No terminating zero is
        // written, so the length is passed to the logger.
        char text[sizeof(kPrefix) + 10];
        std::memcpy(text, kPrefix, sizeof(kPrefix) - 1);
        const auto end = std::to_chars(text + sizeof(kPrefix) - 1, text + sizeof(text),
                                       request.Header().GetMessageId()).ptr;
        logger->Log(eLogLevelTag::INFO, text, static_cast<unsigned int>(end - text), RC_SUCCESS);
    }
    CServiceHandler* service = GetHandler(request);
    const int result = service->Execute(request, response);
    delete service;
    // Success with empty content counts as a failure too, so that the client is not left without
    // an answer.
    if (result != RC_SUCCESS || response.GetContent().GetCount() == 0)
    {
        return CUnsupportedService::PackError(request, response, PString("Service execute failed!"));
    }
    return RC_SUCCESS;
}

int CServiceManager::GetHandler(unsigned int id, CBaseHandler** out)
{
    return m_pclApplication != nullptr ? m_pclApplication->GetHandler(id, out) : RC_FAILED;
}

int CServiceManager::GiveBackHandlerToOwner(unsigned int id, CBaseHandler* handler)
{
    return m_pclApplication != nullptr ? m_pclApplication->GiveBackHandlerToOwner(id, handler) : RC_FAILED;
}

int CServiceManager::OnServiceLogin(const PString& user, const std::deque<PString>& roles, CByteBuffer& session)
{
    if (m_pclApplication == nullptr)
    {
        return RC_FAILED;
    }
    CError error;
    const int result = m_pclApplication->OnServiceLogin(user, roles, session, error);
    if (result != RC_SUCCESS)
    {
        // Kept here for CServiceHandler::OnServiceLogin, which reads it through GetError right
        // after the failed call.
        SetErrorInfo(error);
    }
    return result;
}

int CServiceManager::OnServiceLogout(CByteBuffer& session)
{
    return m_pclApplication != nullptr ? m_pclApplication->OnServiceLogout(session) : RC_FAILED;
}

int CServiceManager::AddService(unsigned int id, CServiceHandler* service)
{
    // A null service is ignored, although success is returned; Terminate relies on this and calls
    // each entry without a test.
    if (service != nullptr)
    {
        m_services[id] = service;
    }
    return RC_SUCCESS;
}

int CServiceManager::GetService(unsigned int id, CBaseHandler** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    const auto it = m_services.find(id);
    if (it == m_services.end())
    {
        *out = nullptr;
        return RC_NOT_FOUND;
    }
    *out = it->second;
    return RC_SUCCESS;
}

// Services added with AddService are deleted here and not by the destructor, so this must run
// before the manager goes.
int CServiceManager::Terminate()
{
    for (auto& entry : m_services)
    {
        entry.second->Terminate();
        delete entry.second;
    }
    // Without this a second Terminate would use deleted services.
    m_services.clear();
    return RC_SUCCESS;
}
