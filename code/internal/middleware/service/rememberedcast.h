#pragma once

#include <typeinfo>

// dynamic_cast<To*>(from), remembered per thread and call site for the last
// object cast: a connection thread casts its own connection on every
// request, and a thread mostly gets back the handler it gave back. An object
// at the same address with the same dynamic type casts to the same pointer,
// so a remembered result is the cast's own, at the cost of a typeid.
template <typename To, typename From> To* RememberedCast(From* from)
{
    if (from == nullptr)
    {
        return nullptr;
    }
    struct stLast
    {
        const From* m_pFrom;
        const std::type_info* m_pType;
        To* m_pTo;
    };
    thread_local stLast last = {nullptr, nullptr, nullptr};
    const std::type_info* type = &typeid(*from);
    if (from == last.m_pFrom && type == last.m_pType)
    {
        return last.m_pTo;
    }
    To* to = dynamic_cast<To*>(from);
    last = {from, type, to};
    return to;
}
