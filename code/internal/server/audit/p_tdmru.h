#pragma once

#include <cstdint>

// Multi-level most-recently-used list of audit requests, for recognising
// duplicate records: data element -> session -> request nodes (type 1 puts a
// user level on top). Request nodes come from a bounded pool and are
// recycled least recently used first. Every function locks the list.

// The element offered to the list.
struct stP_TDMRU_Entry
{
    char m_szUserId[256];
    char m_szDataElement[56];
    uint32_t m_ui4SessionId;
    uint32_t m_ui4RequestNumber;
    unsigned char m_ui1Operation; // 1 delete, 2 protect, 4 reprotect, 8 unprotect
};

enum eTdMruTypeTag : uint32_t
{
    eTdMruUserFirst = 1,
    eTdMruDataElementFirst = 2,
};

struct stP_TDMRU_Config
{
    uint32_t m_ui4Type;
    uint32_t m_ui4MaxNodes;
    uint32_t m_ui4TimeToLive; // seconds
    unsigned char m_ui1Override;
};

struct stP_TDMRU_List;

// -1 null out / configuration or type 0; -14; 1 with the new list.
int tdmruCreate(stP_TDMRU_List** list, const stP_TDMRU_Config* config, void* reserved);
// 1 with isNew set; -14 pool exhausted (isNew stays 1); -9 bad type; -1.
int tdmruAddElement(stP_TDMRU_List* list, const stP_TDMRU_Entry* entry, unsigned char* isNew, void* reserved);
// Removes expired request nodes and the parents they leave empty.
int tdmruCleanup(stP_TDMRU_List* list);
int tdmruGetNodecount(stP_TDMRU_List* list, int* count);
// Parent nodes (user, data element, session) in use.
int tdmruGetParentCount(stP_TDMRU_List* list, int* count);
int tdmruDestroy(stP_TDMRU_List* list, void* reserved);
// Time source of the list in seconds (tests set their own clock).
void tdmruSetClock(long long (*clock)());
