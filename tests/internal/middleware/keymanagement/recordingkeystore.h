/*
 * Appends one text entry to m_calls for each request, in call order, and returns the answer given
 * to the constructor, 1 unless chosen. Nothing is stored, so a read does not give back what was
 * saved.
 */
#pragma once

// A key store that records what handlers ask of it and answers with a
// chosen code.

#include <string>
#include <vector>

#include "cbasekeystore.h"

class CRecordingKeyStore : public CBaseKeyStore
{
public:
    explicit CRecordingKeyStore(int answer = 1) : m_answer(answer) {}

    int SaveKeyRecord(CKey& key, CError&) override { return Record("save", key); }
    int ReadKeyRecord(CKey& key, CError&) override
    {
        key.SetDescription(PString("from store"));
        key.SetKeyValue(CByteBuffer(static_cast<unsigned char>(0xEE)));
        // The key is filled before the answer is returned, so a failing answer still leaves it
        // changed.
        return Record("read", key);
    }
    int RemoveKeyRecord(CKey& key, CError&) override { return Record("remove", key); }
    int ChangeKeyRecordStates(std::vector<int> states, CError&) override
    {
        // Only the number of states is recorded, so {1, 2} gives "states:2".
        m_calls.push_back("states:" + std::to_string(states.size()));
        return m_answer;
    }

    std::vector<std::string> m_calls;

private:
    int Record(const char* what, const CKey& key)
    {
        m_calls.push_back(std::string(what) + ":" + key.GetExternalKeyId().c_str());
        return m_answer;
    }

    int m_answer;
};
