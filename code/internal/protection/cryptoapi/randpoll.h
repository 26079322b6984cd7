#pragma once

// Entropy poller of the crypto library's seed pool. Called only by
// cptiSeedRandom under the seed lock: fastPoll at every seeding; a slow poll
// (initRandomPolling, slowPoll, waitforRandomCompletion, endRandomPolling)
// when the seeding asks for one. Every source is optional: what cannot be
// read adds nothing. The slow poll's commands are spawned one by one (the
// child runs only exec-safe calls) and collected with a monotonic deadline,
// after which the remaining commands are killed and reaped, so a slow poll
// always ends.

#include "cpt.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>

void fastPoll(stCptPollCtx* pollCtx);
void slowPoll(stCptPollCtx* pollCtx);
void waitforRandomCompletion(stCptPollCtx* pollCtx);
void initRandomPolling();
void endRandomPolling();
// Adds the value as 8 bytes in host order.
void addRandomLong(stCptPollCtx* pollCtx, int64_t value);
// Seconds since the epoch, or 0 for a clock before 1997-12-25.
time_t getTime();

// One command with its alternative locations, tried in order until one
// starts. A positive weight credits (bytes produced) div weight to the
// quality count of the gathered buffer.
constexpr size_t RAND_MAX_LOCATIONS = 5;

struct stRandCommand
{
    const char* apszPaths[RAND_MAX_LOCATIONS]; // unused slots null
    const char* pszArg;                        // one argument word or null
    int32_t i4Weight;
};

struct stRandPollConfig
{
    const stRandCommand* pCommands;
    size_t nCommands;
    uint32_t ui4GatherLimitMs; // whole gathering, from the first spawn
    uint32_t ui4WaitLimitMs;   // one wait for output
};

// The built-in command table and limits; a test may replace them (null
// restores the built-in ones). Not to be called while a slow poll runs.
void randSetPollConfig(const stRandPollConfig* config);
const stRandPollConfig* randGetDefaultPollConfig();

// Size of the gathered buffer: (49152 div page size) x (page size + 1).
uint32_t randGathererBufSize();

// The two halves of the command step, for callers that want the buffer:
// randStartCommands spawns the table (nothing while commands are running);
// randCollectCommands gathers into buf (header: quality count, used length,
// both host order) and returns the used length, 0 when nothing was started.
void randStartCommands();
uint32_t randCollectCommands(uint8_t* buf, uint32_t size);
// True while started commands have not been collected.
bool randCommandsRunning();

// Squeezes runs of two or more equal bytes into one byte holding the run's
// length (mod 256); returns the new length.
size_t randSqueezeRuns(uint8_t* buf, size_t len);

// Asks the first reachable EGD socket of the list for 128 bytes.
void randPollEgd(stCptPollCtx* pollCtx, const char* const* paths, size_t count);
