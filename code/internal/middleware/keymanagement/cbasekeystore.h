#pragma once

#include <vector>

#include "cerror.h"
#include "ckey.h"

// Persistent store of key records that a key handler may use. The daemon
// attaches none; handlers then work without one.
class CBaseKeyStore
{
public:
    CBaseKeyStore() = default;
    virtual ~CBaseKeyStore() = default;

    virtual int SaveKeyRecord(CKey& key, CError& error) = 0;
    virtual int ReadKeyRecord(CKey& key, CError& error) = 0;
    virtual int RemoveKeyRecord(CKey& key, CError& error) = 0;
    virtual int ChangeKeyRecordStates(std::vector<int> states, CError& error) = 0;
};
