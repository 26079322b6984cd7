#pragma once

#include <atomic>
#include <functional>
#include <map>

#include "cautocleaneddata.h"
#include "cevent.h"
#include "cmutex.h"
#include "cthread.h"
#include "pstring.h"

// Text-keyed map that owns its entries and deletes those nobody looked up
// for longer than the remove time. Its own thread sweeps every poll time.
// Pointers handed out are borrowed: the sweep may delete the entry as soon
// as it is idle past the remove time (stamps count whole seconds), so use
// them only while the entry cannot expire; Visit works on an entry under
// the map's lock instead. Results: 1, -1 for a null or unusable argument,
// -8 not found.
class CAutoCleanedMap : public CThread
{
public:
    // Starts the sweeping thread; removeTime in seconds, pollTime in ms.
    CAutoCleanedMap(double removeTime, unsigned int pollTime);
    // Stops the thread and waits until it has ended (however long its
    // current sweep takes), then deletes every entry.
    ~CAutoCleanedMap() override;

    // Stores data under key, deleting an entry the key held before.
    int Add(const PString& key, CAutoCleanedData* data);
    // *out must be null on entry; -8 leaves it null.
    int Get(const PString& key, CAutoCleanedData** out);
    // Entry at a position counted from 1 in key order (below 1: the first).
    int GetAt(int position, CAutoCleanedData** out);
    unsigned int GetSize();
    // Stamps the key's entry and runs visit on it under the map's lock, so
    // the sweep cannot delete it meanwhile. visit must not keep the entry.
    int Visit(const PString& key, const std::function<void(CAutoCleanedData&)>& visit);
    // Visit for every entry in key order.
    int VisitAll(const std::function<void(CAutoCleanedData&)>& visit);
    int Delete(const PString& key);
    int DeleteAll();
    // Expiry flag of the key's entry; the entry's idle time is not reset.
    int SetDelete(const PString& key);
    int SetNoDelete(const PString& key);

    double GetRemoveTime();
    int SetRemoveTime(double seconds);
    unsigned int GetPollTime();
    int SetPollTime(unsigned int milliseconds);

    int Run() override;
    // Asks the thread to end after its current pass. 1.
    int Stop() override;

private:
    void Sweep();

    double m_dRemoveTime;
    unsigned int m_ui4PollTime;
    std::map<PString, CAutoCleanedData*> m_mapEntries;
    CMutex m_clMutex;
    CEvent m_clWakeEvent;
    CEvent m_clExitEvent;
    // Set after the exit event, as the thread's very last act: the event's
    // Set still touches the event after a waiter may already have woken.
    std::atomic<bool> m_bThreadEnded{false};
};
