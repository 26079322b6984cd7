#include "psystem.h"

#include <atomic>
#include <cstring>

#include "creturncode.h"

namespace
{
std::atomic<P_LOG_HOOK> g_logHook{nullptr};
} // namespace

int P_getReturnInfo(int errnum, stP_RETURNINFO* info)
{
    if (info == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    char text[P_RETURNINFO_SIZE];
    const char* message = strerror_r(errnum, text, sizeof(text));
    if (P_setInfoMessage(message, info->m_szMessage) != RC_SUCCESS)
    {
        memset(info->m_szMessage, 0, P_RETURNINFO_SIZE);
    }
    return RC_SUCCESS;
}

void P_setLogHook(P_LOG_HOOK hook)
{
    g_logHook.store(hook);
}

void P_log(int level, const char* text)
{
    const P_LOG_HOOK hook = g_logHook.load();
    if (hook != nullptr && text != nullptr)
    {
        hook(level, text);
    }
}
