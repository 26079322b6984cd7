/*
 * Remembers recent requests and tells whether an entry is new or a repeat within the time to live.
 * Requests hang in a tree of data elements and sessions, with users on top in one of the two
 * layouts. Each request node is also in a hash index, for lookup, and in a queue ordered by last
 * use, for recycling. A node must enter and leave the tree, index and queue together. The public
 * calls lock the list's mutex for this work, and the helpers expect it to be held.
 */
#include "p_tdmru.h"

#include <pthread.h>

#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>

namespace
{
struct stRequestNode;

// A session belongs to one element, so the same id under another element or user is a separate
// node and its requests are judged separately.
struct stSessionNode
{
    uint32_t m_ui4SessionId;
    stRequestNode* m_pFirst;
    stSessionNode* m_pNext;
    stSessionNode* m_pPrev;
};

struct stRequestNode
{
    // Time of the latest sighting, in the seconds of g_clock.
    long long m_i8LastSeen;
    uint32_t m_ui4RequestNumber;
    // The operation bits seen so far for this request; 0 if no valid operation was given.
    uint32_t m_ui4Mask;
    // Lets a recycled node leave its former session's list, and forms part of its index key.
    stSessionNode* m_pSession;
    stRequestNode* m_pNext;
    stRequestNode* m_pPrev;
    // Recycling queue, least recently used first.
    stRequestNode* m_pQueueNext;
    stRequestNode* m_pQueuePrev;
};

// Hangs from the list itself or from a user, depending on the configured type.
struct stElementNode
{
    char m_szName[56];
    stSessionNode* m_pFirst;
    stElementNode* m_pNext;
    stElementNode* m_pPrev;
};

struct stUserNode
{
    char m_szUser[256];
    stElementNode* m_pFirst;
    stUserNode* m_pNext;
    stUserNode* m_pPrev;
};

long long SystemClock()
{
    return static_cast<long long>(time(nullptr));
}

// One clock shared by all lists, replaceable through tdmruSetClock.
long long (*g_clock)() = SystemClock;

uint32_t Mask(unsigned char operation)
{
    // Only a single operation bit passes: 4 gives 4, while 3 gives 0.
    return (operation == 1 || operation == 2 || operation == 4 || operation == 8) ? operation : 0;
}

// The head is passed by reference so that removing the first node moves the owner's pointer. The
// node must be in this very list, because one without a predecessor is taken to be its head.
template <typename T> void Unlink(T*& first, T* node)
{
    if (node->m_pPrev != nullptr)
    {
        node->m_pPrev->m_pNext = node->m_pNext;
    }
    else
    {
        first = node->m_pNext;
    }
    if (node->m_pNext != nullptr)
    {
        node->m_pNext->m_pPrev = node->m_pPrev;
    }
    node->m_pNext = node->m_pPrev = nullptr;
}

template <typename T> void PushFront(T*& first, T* node)
{
    node->m_pPrev = nullptr;
    node->m_pNext = first;
    if (first != nullptr)
    {
        first->m_pPrev = node;
    }
    first = node;
}

bool Expired(long long now, long long seen, uint32_t ttl)
{
    // With a time to live of 60 and a last sighting at 100, the request is still kept at 160 and
    // expired at 161. A sighting later than now, as after the clock was set back, does not count
    // as expired.
    return seen <= now && now - seen > static_cast<long long>(ttl);
}
} // namespace

namespace
{
// A request of a session: what the index looks a request node up by.
struct stRequestKey
{
    // The address stands for user, element and session id together. Requests must therefore leave
    // the index before their session is deleted, as a later session could get the same address.
    const stSessionNode* m_pSession;
    uint32_t m_ui4RequestNumber;
    bool operator==(const stRequestKey& other) const
    {
        return m_pSession == other.m_pSession && m_ui4RequestNumber == other.m_ui4RequestNumber;
    }
};
struct stRequestKeyHash
{
    size_t operator()(const stRequestKey& key) const
    {
        // The multiplications spread neighbouring addresses and numbers, and the shift folds high
        // bits into the low ones. Collisions are harmless, since operator== decides.
        const uint64_t mixed = (reinterpret_cast<uintptr_t>(key.m_pSession) * 0x9E3779B97F4A7C15ull) ^
                               (static_cast<uint64_t>(key.m_ui4RequestNumber) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<size_t>(mixed ^ (mixed >> 29));
    }
};
} // namespace

struct stP_TDMRU_List
{
    stP_TDMRU_Config m_stConfig;
    // Every request node by session and number: a session's list is never
    // walked to find one.
    std::unordered_map<stRequestKey, stRequestNode*, stRequestKeyHash> m_index;
    // Request nodes held, limited by m_ui4MaxNodes.
    uint32_t m_ui4InUse;
    // Users, elements and sessions counted together; the node limit does not cover them.
    int m_i4Parents;
    // Only one of the two roots is filled, as the configured type says.
    stUserNode* m_pUsers;
    stElementNode* m_pElements;
    pthread_mutex_t m_mutex;
    // The least recently used request, and so the first to be recycled.
    stRequestNode* m_pQueueFirst;
    stRequestNode* m_pQueueLast;
};

namespace
{
void QueueRemove(stP_TDMRU_List* list, stRequestNode* node)
{
    if (node->m_pQueuePrev != nullptr)
    {
        node->m_pQueuePrev->m_pQueueNext = node->m_pQueueNext;
    }
    else if (list->m_pQueueFirst == node)
    {
        list->m_pQueueFirst = node->m_pQueueNext;
    }
    if (node->m_pQueueNext != nullptr)
    {
        node->m_pQueueNext->m_pQueuePrev = node->m_pQueuePrev;
    }
    else if (list->m_pQueueLast == node)
    {
        list->m_pQueueLast = node->m_pQueuePrev;
    }
    node->m_pQueueNext = node->m_pQueuePrev = nullptr;
}

void QueueAppend(stP_TDMRU_List* list, stRequestNode* node)
{
    node->m_pQueueNext = nullptr;
    node->m_pQueuePrev = list->m_pQueueLast;
    if (list->m_pQueueLast != nullptr)
    {
        list->m_pQueueLast->m_pQueueNext = node;
    }
    else
    {
        list->m_pQueueFirst = node;
    }
    list->m_pQueueLast = node;
}

void Unindex(stP_TDMRU_List* list, const stRequestNode* node)
{
    // Must run while the node still holds its session and number, as the key is made from them.
    list->m_index.erase(stRequestKey{node->m_pSession, node->m_ui4RequestNumber});
}

// Finds the element or creates it at the front of the list; null only when memory runs out.
stElementNode* FindElement(stP_TDMRU_List* list, stElementNode*& first, const char* name)
{
    for (stElementNode* n = first; n != nullptr; n = n->m_pNext)
    {
        if (strncmp(n->m_szName, name, sizeof(n->m_szName)) == 0)
        {
            return n;
        }
    }
    auto* n = new (std::nothrow) stElementNode{};
    if (n == nullptr)
    {
        return nullptr;
    }
    // Copies the full 56 bytes whatever the text length, so name must point to a field at least
    // that large, not to a short string.
    memcpy(n->m_szName, name, sizeof(n->m_szName));
    n->m_szName[sizeof(n->m_szName) - 1] = 0;
    PushFront(first, n);
    ++list->m_i4Parents;
    return n;
}

stUserNode* FindUser(stP_TDMRU_List* list, const char* user)
{
    for (stUserNode* n = list->m_pUsers; n != nullptr; n = n->m_pNext)
    {
        if (strncmp(n->m_szUser, user, sizeof(n->m_szUser)) == 0)
        {
            return n;
        }
    }
    auto* n = new (std::nothrow) stUserNode{};
    if (n == nullptr)
    {
        return nullptr;
    }
    // As with element names, the whole field is read, here 256 bytes.
    memcpy(n->m_szUser, user, sizeof(n->m_szUser));
    n->m_szUser[sizeof(n->m_szUser) - 1] = 0;
    PushFront(list->m_pUsers, n);
    ++list->m_i4Parents;
    return n;
}

// Finds or creates the session. If the request then cannot be added, the empty session stays until
// tdmruCleanup removes it.
stSessionNode* FindSession(stP_TDMRU_List* list, stElementNode* element, uint32_t id)
{
    for (stSessionNode* n = element->m_pFirst; n != nullptr; n = n->m_pNext)
    {
        if (n->m_ui4SessionId == id)
        {
            return n;
        }
    }
    auto* n = new (std::nothrow) stSessionNode{};
    if (n == nullptr)
    {
        return nullptr;
    }
    n->m_ui4SessionId = id;
    PushFront(element->m_pFirst, n);
    ++list->m_i4Parents;
    return n;
}

// Frees the whole chain but leaves the owner's head pointer as it was, so it suits only an owner
// that is being deleted too.
void FreeSessions(stP_TDMRU_List* list, stSessionNode* session)
{
    while (session != nullptr)
    {
        stSessionNode* next = session->m_pNext;
        for (stRequestNode* r = session->m_pFirst; r != nullptr;)
        {
            stRequestNode* rn = r->m_pNext;
            QueueRemove(list, r);
            Unindex(list, r);
            delete r;
            --list->m_ui4InUse;
            r = rn;
        }
        delete session;
        --list->m_i4Parents;
        session = next;
    }
}

void FreeElements(stP_TDMRU_List* list, stElementNode* element)
{
    while (element != nullptr)
    {
        stElementNode* next = element->m_pNext;
        FreeSessions(list, element->m_pFirst);
        delete element;
        --list->m_i4Parents;
        element = next;
    }
}

// Removes expired requests of the elements' sessions and the empty parents.
void CleanElements(stP_TDMRU_List* list, stElementNode*& first, long long now)
{
    for (stElementNode* e = first; e != nullptr;)
    {
        // The successor is read first at each level, because the node may be deleted before the
        // loop moves on.
        stElementNode* en = e->m_pNext;
        for (stSessionNode* s = e->m_pFirst; s != nullptr;)
        {
            stSessionNode* sn = s->m_pNext;
            for (stRequestNode* r = s->m_pFirst; r != nullptr;)
            {
                stRequestNode* rn = r->m_pNext;
                if (Expired(now, r->m_i8LastSeen, list->m_stConfig.m_ui4TimeToLive))
                {
                    Unlink(s->m_pFirst, r);
                    QueueRemove(list, r);
                    Unindex(list, r);
                    delete r;
                    --list->m_ui4InUse;
                }
                r = rn;
            }
            // Also catches sessions emptied by recycling or left without a request by a failed
            // add. Parents go from the bottom up, so an element is tested after its sessions.
            if (s->m_pFirst == nullptr)
            {
                Unlink(e->m_pFirst, s);
                delete s;
                --list->m_i4Parents;
            }
            s = sn;
        }
        if (e->m_pFirst == nullptr)
        {
            Unlink(first, e);
            delete e;
            --list->m_i4Parents;
        }
        e = en;
    }
}
} // namespace

void tdmruSetClock(long long (*clock)())
{
    // Null brings back the system clock.
    g_clock = clock != nullptr ? clock : SystemClock;
}

int tdmruCreate(stP_TDMRU_List** list, const stP_TDMRU_Config* config, void*)
{
    if (list == nullptr)
    {
        return -1;
    }
    *list = nullptr;
    // Type 0 is refused here; other unknown types are accepted and answered with -9 by the calls
    // that need the layout.
    if (config == nullptr || config->m_ui4Type == 0)
    {
        return -1;
    }
    auto* made = new (std::nothrow) stP_TDMRU_List{};
    if (made == nullptr)
    {
        return -14;
    }
    made->m_stConfig = *config;
    if (pthread_mutex_init(&made->m_mutex, nullptr) != 0)
    {
        delete made;
        return 0;
    }
    *list = made;
    return 1;
}

int tdmruAddElement(stP_TDMRU_List* list, const stP_TDMRU_Entry* entry, unsigned char* isNew, void*)
{
    if (list == nullptr || entry == nullptr || isNew == nullptr)
    {
        return -1;
    }
    *isNew = 1;
    // isNew is preset to 1 and cleared only for a repeat within the time to live, so an entry that
    // fails with an error is also reported as new.
    const long long now = g_clock();
    pthread_mutex_lock(&list->m_mutex);
    // Releases the mutex on every return below.
    struct Unlock
    {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } unlock{&list->m_mutex};
    const stP_TDMRU_Config& config = list->m_stConfig;
    // A limit of 0 switches remembering off: each entry is new and nothing is stored.
    if (config.m_ui4MaxNodes == 0)
    {
        return 1;
    }
    stElementNode* element = nullptr;
    if (config.m_ui4Type == eTdMruDataElementFirst)
    {
        element = FindElement(list, list->m_pElements, entry->m_szDataElement);
    }
    else if (config.m_ui4Type == eTdMruUserFirst)
    {
        stUserNode* user = FindUser(list, entry->m_szUserId);
        if (user == nullptr)
        {
            return -14;
        }
        element = FindElement(list, user->m_pFirst, entry->m_szDataElement);
    }
    else
    {
        return -9;
    }
    if (element == nullptr)
    {
        return -14;
    }
    stSessionNode* session = FindSession(list, element, entry->m_ui4SessionId);
    if (session == nullptr)
    {
        return -14;
    }
    const uint32_t mask = Mask(entry->m_ui1Operation);
    const auto found = list->m_index.find(stRequestKey{session, entry->m_ui4RequestNumber});
    if (found != list->m_index.end())
    {
        stRequestNode* r = found->second;
        // Moved to the end of the queue whether or not it proves to be a repeat, so the queue
        // keeps the order of last use.
        QueueRemove(list, r);
        QueueAppend(list, r);
        // A request seen with operation 1 and now with 2 is new and its mask becomes 3; a
        // following 1 is then a repeat. Two entries without a valid operation also match each
        // other.
        if ((r->m_ui4Mask & mask) != 0 || (r->m_ui4Mask == 0 && mask == 0))
        {
            // The age must be below the time to live: with 60 and a last sighting at 100, 159 is a
            // repeat and 160 is new. The clock is read before the lock, so another thread may have
            // stored a later time; that counts as new.
            if (r->m_i8LastSeen <= now &&
                now - r->m_i8LastSeen < static_cast<long long>(config.m_ui4TimeToLive))
            {
                *isNew = 0;
            }
            else
            {
                // The mask starts over with this operation alone, so operations recorded before
                // the expiry count as new again.
                r->m_ui4Mask = mask;
            }
        }
        else
        {
            r->m_ui4Mask |= mask;
        }
        // Each sighting restarts the period, so a request repeated steadily stays a repeat beyond
        // the time to live of its first sighting.
        r->m_i8LastSeen = now;
        return 1;
    }
    stRequestNode* node = nullptr;
    if (list->m_ui4InUse < config.m_ui4MaxNodes)
    {
        node = new (std::nothrow) stRequestNode{};
        if (node == nullptr)
        {
            return -14;
        }
        ++list->m_ui4InUse;
    }
    else
    {
        stRequestNode* oldest = list->m_pQueueFirst;
        // With the limit reached, the oldest request is given up if m_ui1Override is 1 or it has
        // expired; otherwise the entry is refused.
        if (oldest == nullptr ||
            !(config.m_ui1Override == 1 || Expired(now, oldest->m_i8LastSeen, config.m_ui4TimeToLive)))
        {
            return -14;
        }
        // The node leaves queue, session and index under its old key before it is cleared.
        // m_ui4InUse stays the same, as the node is reused, and the old session may remain empty
        // until a cleanup.
        QueueRemove(list, oldest);
        Unlink(oldest->m_pSession->m_pFirst, oldest);
        Unindex(list, oldest);
        node = oldest;
        *node = stRequestNode{};
    }
    node->m_pSession = session;
    node->m_ui4RequestNumber = entry->m_ui4RequestNumber;
    node->m_ui4Mask = mask;
    node->m_i8LastSeen = now;
    try
    {
        list->m_index.emplace(stRequestKey{session, node->m_ui4RequestNumber}, node);
    }
    catch (...)
    {
        // Not kept unindexed: the list would answer differently for it.
        delete node;
        --list->m_ui4InUse;
        return -14;
    }
    // Linked only after the index has taken the node, so the handler above can delete it without
    // undoing any links.
    QueueAppend(list, node);
    PushFront(session->m_pFirst, node);
    return 1;
}

int tdmruCleanup(stP_TDMRU_List* list)
{
    if (list == nullptr)
    {
        return -1;
    }
    if (list->m_stConfig.m_ui4Type != 1 && list->m_stConfig.m_ui4Type != 2)
    {
        return -9;
    }
    const long long now = g_clock();
    pthread_mutex_lock(&list->m_mutex);
    if (list->m_stConfig.m_ui4Type == eTdMruDataElementFirst)
    {
        CleanElements(list, list->m_pElements, now);
    }
    else
    {
        for (stUserNode* u = list->m_pUsers; u != nullptr;)
        {
            stUserNode* un = u->m_pNext;
            CleanElements(list, u->m_pFirst, now);
            // A user goes once the cleaning has left it without elements.
            if (u->m_pFirst == nullptr)
            {
                Unlink(list->m_pUsers, u);
                delete u;
                --list->m_i4Parents;
            }
            u = un;
        }
    }
    pthread_mutex_unlock(&list->m_mutex);
    return 1;
}

int tdmruGetNodecount(stP_TDMRU_List* list, int* count)
{
    if (list == nullptr || count == nullptr)
    {
        return -1;
    }
    pthread_mutex_lock(&list->m_mutex);
    *count = static_cast<int>(list->m_ui4InUse);
    pthread_mutex_unlock(&list->m_mutex);
    return 1;
}

int tdmruGetParentCount(stP_TDMRU_List* list, int* count)
{
    if (list == nullptr || count == nullptr)
    {
        return -1;
    }
    pthread_mutex_lock(&list->m_mutex);
    *count = list->m_i4Parents;
    pthread_mutex_unlock(&list->m_mutex);
    return 1;
}

int tdmruDestroy(stP_TDMRU_List* list, void*)
{
    if (list == nullptr)
    {
        return -1;
    }
    // Waits for a call under way, but the mutex is destroyed below, so the caller must make sure
    // that no other thread still uses the list.
    pthread_mutex_lock(&list->m_mutex);
    // Both roots are freed whatever the type, since the unused one is null.
    FreeElements(list, list->m_pElements);
    for (stUserNode* u = list->m_pUsers; u != nullptr;)
    {
        stUserNode* next = u->m_pNext;
        FreeElements(list, u->m_pFirst);
        delete u;
        u = next;
    }
    pthread_mutex_unlock(&list->m_mutex);
    pthread_mutex_destroy(&list->m_mutex);
    delete list;
    return 1;
}
