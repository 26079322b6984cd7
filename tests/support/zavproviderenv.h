/*
 * Builds a complete set of IPC objects for one test and fills them with sample data. The
 * constructor creates shares and semaphores at six consecutive key slots, writes the log and
 * counter headers, then publishes codebooks, policy information and the policy; Ok() tells whether
 * all of it worked. Manager() creates the manager on first use and hands the same one to later
 * callers. The public fields at the end feed Fill(), so a change to them reaches the share with
 * the next Publish(). The destructor drops the manager before the shares it points into.
 */
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../internal/protection/provider/policyfixture.h"
#include "cconfigfile.h"
#include "csemaphore.h"
#include "czavmanager.h"
#include "ipckeys.h"
#include "pcounter.h"
#include "ppendingcounter.h"
#include "ppolicypublisher.h"
#include "pshmpolicyprovider.h"
#include "psharedmem.h"
#include "pzavlog.h"
#include "pzavshmreader.h"
#include "zavpolicyinfoimage.h"
#include "zavsamplecodebook.h"
#include "zavtokenprovider.h"

// A published policy in a real System V share, with log and counter shares,
// and a CZavManager over them. Keys are private to the test process.
class CZavProviderEnv
{
public:
    // Used both to create the share and to tell the publisher how much it may fill, so the two
    // cannot drift apart.
    static constexpr unsigned int kPolicySize = 1024 * 1024;
    // The writers fill the log share up to the size of the real one: any
    // smaller share is written past its end.
    static constexpr unsigned int kLogSize = ZAV_LOG_SHM_SIZE;

    // Data elements in the order of the image; keys are fixed test keys.
    enum eElement
    {
        // The value of an element is its index in Name(), its position in the policy and the base
        // of its key seed. Inserting one in the middle means changing Name() and Fill() at the
        // same place, and it gives the later keyed elements other keys.
        eNoEnc,
        eAes256,
        eAes256KeyId,
        eAes128Iv,
        eHmac,
        eDtp2,
        eFf1Numeric,
        eFf1Card,
        eFf1Lower,
        // Token elements over the codebook share (zavsample::SampleImage).
        eTokNumeric,
        eTokAlnum,
        eTokShort,
        eTokDecimal,
        eTokDate,
        eTokIv,
        eElementCount
    };
    static const char* Name(int e)
    {
        // Must stay in step with eElement. There is no entry for eElementCount, so that value must
        // not be passed.
        static const char* kNames[] = {"NOENC",  "AES256",  "AES256KID", "AES128IV", "HMAC",   "DTP2",
                                       "FF1NUM", "FF1CC",   "FF1LOWER",  "TOKNUM",   "TOKALNUM", "TOKSHORT",
                                       "TOKDEC", "TOKDATE", "TOKIV"};
        return kNames[e];
    }
    // The token element behind a token data element.
    static const char* TokenElement(int e)
    {
        // Indexed from eTokNumeric: eTokDate is 13 and eTokNumeric 9, which picks entry 4, "dt".
        // Elements that are not tokens give an empty string.
        static const char* kNames[] = {"num3", "alnum", "short26", "dec", "dt", "num6iv"};
        return e >= eTokNumeric && e <= eTokIv ? kNames[e - eTokNumeric] : "";
    }

    // Users: alice may do everything; viewer unprotects under a mask that
    // shows the last 4 characters; reader protects and unprotects without a
    // mask, neither of them may reprotect; denied<n> may protect only and
    // gets no-access operation n on unprotect.
    explicit CZavProviderEnv(unsigned int firstKey, uint32_t timestamp = 1000)
        : m_firstKey(firstKey)
    {
        // Read and write for the owner of the process alone.
        unsigned int perm = 0600;
        long long group = -1;
        char msg[P_RETURNINFO_SIZE] = {};
        void* address = nullptr;
        // Slots: 0 policy share and semaphore, 1 log share and semaphore, 2 counter share, 3
        // policy-info semaphore, 4 codebook share and semaphore, 5 policy-info share. A share and
        // a semaphore can use one key because System V keeps them in separate name spaces. After
        // the first failure the remaining calls are skipped, so the share pointers mean something
        // only when m_ok is true.
        m_ok = P_createSharedMem(&m_policyShm, Key(0), kPolicySize, &address, &perm, &group, msg) == 1;
        m_pPolicy = address;
        m_ok = m_ok && m_policySem.Create(Key(0), P_POLICY_SEMAPHORE_COUNT, &perm, &group) == 1;
        m_ok = m_ok && P_createSharedMem(&m_logShm, Key(1), kLogSize, &address, &perm, &group, msg) == 1;
        m_pLog = address;
        m_ok = m_ok && m_logSem.Create(Key(1), 1, &perm, &group) == 1;
        m_ok = m_ok && P_createSharedMem(&m_counterShm, Key(2), 256, &address, &perm, &group, msg) == 1;
        m_pCounter = address;
        m_ok = m_ok && m_infoSem.Create(Key(3), 10, &perm, &group) == 1;
        m_ok = m_ok && P_createSharedMem(&m_infoShm, Key(5), P_POLICYINFO_SHM_SIZE, &address, &perm, &group,
                                         msg) == 1;
        m_pInfo = static_cast<unsigned char*>(address);
        // The codebook share sits at the key the provider derives from its
        // communication id.
        m_ok = m_ok && P_createSharedMem(&m_codebookShm, Key(4), ZAV_CODEBOOK_SHM_SIZE, &address, &perm, &group,
                                         msg) == 1;
        m_pCodebook = static_cast<unsigned char*>(address);
        m_ok = m_ok && P_createSemaphore(&m_codebookSem, Key(4), ZAV_CODEBOOK_SEMAPHORE_COUNT, &perm, &group,
                                         msg) == 1;
        if (!m_ok)
            return;
        // Starts the log with no records and no record bytes, the same state EmptyLog() restores.
        stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, 0, 0};
        std::memcpy(m_pLog, &header, sizeof(header));
        // Counter() reads 8-byte values starting at byte 16, so the last two numbers here and the
        // arithmetic there have to agree.
        stP_COUNTER_HEADER counters{1, 5, 16, 8};
        std::memcpy(m_pCounter, &counters, sizeof(counters));
        // Stops at the first publication that fails. The public fields still have their defaults
        // at this point.
        m_ok = PublishCodebooks(7) && PublishPolicyInfo() && Publish(timestamp);
    }

    ~CZavProviderEnv()
    {
        // The manager was given raw pointers to the shares and semaphores, so it has to go before
        // they do.
        m_manager.reset();
        P_destroySharedMem(&m_policyShm, nullptr);
        P_destroySharedMem(&m_logShm, nullptr);
        P_destroySharedMem(&m_counterShm, nullptr);
        P_destroySharedMem(&m_codebookShm, nullptr);
        P_destroySemaphore(&m_codebookSem, nullptr);
        P_destroySharedMem(&m_infoShm, nullptr);
        // Six covers slots 0 to 5; a further slot in the constructor needs a higher count here.
        // Environments alive at the same time need first keys at least six apart.
        RemoveTestIpcObjects(m_firstKey, 6);
    }

    // Reports the constructor's outcome; a later Publish() that fails returns false itself and
    // leaves this as it was.
    bool Ok() const { return m_ok; }

    // Builds the policy and copies it into the share under all units.
    bool Publish(uint32_t timestamp, uint32_t lockingMode = 0, uint32_t emptyMode = 0, uint8_t tokenProcessing = 1)
    {
        // A new builder each time, so nothing from an earlier policy carries over and the current
        // values of the public fields are used.
        stP_POLICYBUILDER* builder = nullptr;
        if (P_createPolicyBuilder(&builder, nullptr) != 1)
            return false;
        bool ok = Fill(builder, timestamp, lockingMode, emptyMode);
        stP_PUBLISHER_CONFIG config{};
        config.m_ui4Key = Key(0);
        config.m_ui4Size = kPolicySize;
        config.m_pShare = m_pPolicy;
        config.m_pSemaphore = m_policySem.GetHandle();
        config.m_abKeyBlock[16] = 4;
        config.m_abTokenConfig[0] = tokenProcessing;
        stP_PUBLISHER* publisher = nullptr;
        char msg[P_RETURNINFO_SIZE] = {};
        unsigned int written = 0;
        // A failed Fill() skips both calls and leaves the share as it was.
        ok = ok && P_openZavPublisher(&config, &publisher, msg) == 1 &&
             P_publishZavPolicy(publisher, builder, &written, msg) == 1;
        // Reached on success and on failure alike, so neither object outlives the call once the
        // builder exists.
        P_closeZavPublisher(&publisher);
        P_destroyPolicyBuilder(&builder, nullptr);
        return ok;
    }

    // Writes the sample codebooks of seed into the codebook share as the
    // load-codebook service does, all units held.
    bool PublishCodebooks(uint32_t seed)
    {
        const std::vector<unsigned char> image = zavsample::SampleImage(seed);
        // The size is tested first, so an image that is too large returns before any unit is
        // taken.
        if (image.size() > ZAV_CODEBOOK_SHM_SIZE || P_getAllSemaphore(&m_codebookSem, nullptr) != 1)
            return false;
        // Bytes of a longer earlier image stay behind the new one; the record count in the new
        // header keeps readers off them.
        std::memcpy(m_pCodebook, image.data(), image.size());
        return P_releaseAllSemaphore(&m_codebookSem, nullptr) == 1;
    }

    // Policy information: "Cards" names AES256 its default data element,
    // "Bare" names none.
    bool PublishPolicyInfo()
    {
        // The fixed KEK makes a key of 32 bytes, the length its use for AES-256 needs.
        CZavPolicyInfoImage image(TestKey(32, 99));
        CZavPolicyInfoImage::Policy cards;
        cards.name = "Cards";
        cards.defaultDataElement = Name(eAes256);
        cards.dataElements = {Name(eAes256), Name(eFf1Card)};
        image.Add(cards);
        CZavPolicyInfoImage::Policy bare;
        bare.name = "Bare";
        bare.dataElements = {Name(eNoEnc)};
        image.Add(bare);
        const std::vector<unsigned char> bytes = image.Build();
        // Same order as for the codebooks: size first, then the semaphore, so an early return
        // holds no units.
        if (bytes.size() > P_POLICYINFO_SHM_SIZE || m_infoSem.GetAll() != 1)
            return false;
        std::memcpy(m_pInfo, bytes.data(), bytes.size());
        return m_infoSem.ReleaseAll() == 1;
    }

    // The communication id whose codebook key is this environment's own.
    unsigned int CommunicationId() const { return Key(4) - ZAV_CODEBOOK_KEY_BASE; }

    // A manager over the shares, initialised.
    // Benchmarks and tests borrow handlers from several threads at once.
    CZavManager* Manager()
    {
        // Guards the creation, so threads that arrive together get one manager. The pointer stays
        // owned by this object and must not be used after it.
        std::lock_guard<std::mutex> guard(m_managerMutex);
        if (!m_manager)
        {
            m_manager = std::make_unique<CZavManager>(nullptr, m_config);
            // The IPC objects have to be in place before Initialize(). The codebook share is not
            // among them: the manager gets the communication id, from which its key is derived.
            m_manager->SetIpcObjects(0, &m_policySem, m_pPolicy);
            m_manager->SetIpcObjects(2, &m_infoSem, m_pInfo);
            m_manager->SetIpcObjects(1, &m_logSem, m_pLog);
            // The counter share has no semaphore of its own.
            m_manager->SetIpcObjects(10, nullptr, m_pCounter);
            // A manager that fails to initialise is dropped, so the caller gets null and the next
            // call tries again.
            if (m_manager->Initialize(CommunicationId()) != 1)
                m_manager.reset();
        }
        return m_manager.get();
    }

    // The shares for a provider record of the test's own.
    stZAV_SHM_OBJECTS ShmObjects()
    {
        // The result borrows the shares and copies the semaphore handles, which still refer to the
        // same semaphores, so it must not be used after this environment is gone. Fields not set
        // below stay zero.
        stZAV_SHM_OBJECTS objects;
        std::memset(&objects, 0, sizeof(objects));
        objects.m_ui4CommunicationId = CommunicationId();
        objects.m_pPolicyShare = m_pPolicy;
        objects.m_policySemaphore = *m_policySem.GetHandle();
        objects.m_pLogShare = m_pLog;
        objects.m_logSemaphore = *m_logSem.GetHandle();
        objects.m_pCounterShare = m_pCounter;
        return objects;
    }

    // The log share's header as the log reader leaves it: with every
    // record it can take, or none.
    static constexpr unsigned int kLogCapacity = (kLogSize - ZAV_LOG_HEADER_SIZE) / ZAV_LOG_RECORD_SIZE;
    // Changes the header alone; the record bytes keep what they held, so LogRecord() gives nothing
    // meaningful for records that were not written. The capacity is rounded down to whole records.
    void FillLog() { SetLogHeader(kLogCapacity); }
    void EmptyLog() { SetLogHeader(0); }

    stLogShareHeader LogHeader() const
    {
        // A snapshot: records written later do not show in it.
        stLogShareHeader h;
        std::memcpy(&h, m_pLog, sizeof(h));
        return h;
    }
    stLogRecord LogRecord(unsigned int n) const
    {
        // The index must be below kLogCapacity to stay inside the share.
        stLogRecord r;
        std::memcpy(&r, static_cast<unsigned char*>(m_pLog) + ZAV_LOG_HEADER_SIZE + n * ZAV_LOG_RECORD_SIZE, sizeof(r));
        return r;
    }
    long long Counter(int type) const
    {
        // Moves counts still pending into the share first; without this the value read could lag
        // behind the operations already done.
        P_drainPendingCounters(static_cast<stP_COUNTER_HEADER*>(m_pCounter));
        long long v = 0;
        // Type 2 is read from byte 16 + 16 = 32.
        std::memcpy(&v, static_cast<unsigned char*>(m_pCounter) + 16 + 8 * type, sizeof(v));
        return v;
    }

    CSemaphore& PolicySemaphore() { return m_policySem; }
    CSemaphore& InfoSemaphore() { return m_infoSem; }

    // Byte i is seed + 7 * i modulo 256, so a test can recompute a key from its length and seed.
    // Seed 99 gives 99, 106, 113 and, at index 23, 260 - 256 = 4.
    static std::vector<unsigned char> TestKey(unsigned int length, unsigned char seed)
    {
        std::vector<unsigned char> key(length);
        for (unsigned int i = 0; i < length; ++i)
            key[i] = static_cast<unsigned char>(seed + 7 * i);
        return key;
    }

private:
    void SetLogHeader(uint32_t count)
    {
        // The last field is the number of bytes in use and has to match the count. No semaphore is
        // taken, so nothing should be writing to the log at this time.
        const stLogShareHeader header{g_ui4LogHeaderId, g_ui4LogHeaderVersion, count, count * ZAV_LOG_RECORD_SIZE};
        std::memcpy(m_pLog, &header, sizeof(header));
    }

    // Slot n of this environment, 0 to 5.
    unsigned int Key(unsigned int n) const { return TestIpcKey(m_firstKey + n); }

    static stP_DATAELEMENT_KEY Element(int e, eP_CRYPTO_ALGORITHM algorithm, unsigned int keyLength,
                                       unsigned char seedShift = 0)
    {
        // The seed is the element's value plus one plus the shift, which gives the elements
        // different keys: AES256 has seed 2, FF1NUM 7. With a shift of 10, FF1NUM gets 17.
        const std::vector<unsigned char> key = TestKey(keyLength, static_cast<unsigned char>(e + 1 + seedShift));
        // A length of zero passes a null key, as for elements that have none.
        return CPolicyFixture::DataElement(Name(e), algorithm, keyLength ? key.data() : nullptr, keyLength);
    }

    static stP_FPE_PROP Fpe(int e, const char* alphabet, unsigned int fromLeft, unsigned int fromRight,
                            const char* special)
    {
        // Starts from zero so that each name, copied one byte short of its field, stays
        // terminated.
        stP_FPE_PROP p;
        std::memset(&p, 0, sizeof(p));
        std::strncpy(p.m_szName, Name(e), sizeof(p.m_szName) - 1);
        p.m_i4Algorithm = QID_AES256_CBC;
        p.m_ui4FromLeft = fromLeft;
        p.m_ui4FromRight = fromRight;
        p.m_ui4MaxMessageLength = 64;
        p.m_ui4MinInputLength = 2;
        // Four bytes, to take the terminator along.
        std::memcpy(p.m_szMode, "FF1", 4);
        // Plaintext and ciphertext share one alphabet, so output has the same characters as input.
        // The label must be one that Fill() has added with AddAlphabet().
        std::strncpy(p.m_szPlaintextAlphabet, alphabet, sizeof(p.m_szPlaintextAlphabet) - 1);
        std::strncpy(p.m_szCiphertextAlphabet, alphabet, sizeof(p.m_szCiphertextAlphabet) - 1);
        std::strncpy(p.m_szPlainEncoding, "ASCII", sizeof(p.m_szPlainEncoding) - 1);
        std::strncpy(p.m_szCipherEncoding, "ASCII", sizeof(p.m_szCipherEncoding) - 1);
        std::strncpy(p.m_szSplNumHandlingType, special, sizeof(p.m_szSplNumHandlingType) - 1);
        p.m_ui1Rounds = 10;
        std::strncpy(p.m_szTweakMode, "EXT_API", sizeof(p.m_szTweakMode) - 1);
        return p;
    }

    static bool AddAlphabet(stP_POLICYBUILDER* builder, uint32_t type, const char* label, uint32_t first,
                            uint32_t count)
    {
        // The description and the code points are added separately and belong together through the
        // same type number.
        stP_CUSTOMFORMAT_RECORD record;
        std::memset(&record, 0, sizeof(record));
        record.m_ui4Type = type;
        record.m_ui4Base = count;
        record.m_ui4AsciiAllowed = 1;
        std::strncpy(record.m_szLabel, label, sizeof(record.m_szLabel) - 1);
        if (P_addPolicyCustomFormatMetaData(builder, &record, sizeof(record), nullptr) != 1)
            return false;
        stP_CUSTOMFORMAT_CODEPOINTS points{type, count, static_cast<uint32_t*>(std::malloc(4 * count))};
        // The alphabet is a run of consecutive code points: '0' with 10 gives 48 to 57, 'a' with
        // 26 gives 97 to 122.
        for (uint32_t i = 0; i < count; ++i)
            points.m_pCodepoints[i] = first + i;
        return P_addPolicyCustomFormatCodepointMap(builder, &points, sizeof(points), nullptr) == 1;
    }

    bool Fill(stP_POLICYBUILDER* builder, uint32_t timestamp, uint32_t lockingMode, uint32_t emptyMode)
    {
        P_setPolicyTimestamp(builder, timestamp, nullptr);
        P_setPolicyLockingMode(builder, lockingMode, nullptr);
        P_setEmptyString(builder, emptyMode, nullptr);
        // Roles first, as publication fills them.
        std::vector<stP_DATAELEMENT_ACCESS> all, viewer, reader;
        // One list for each no-access operation, 0 to 3.
        std::vector<std::vector<stP_DATAELEMENT_ACCESS>> denied(4);
        // The access lists go by position, so each needs an entry for every element in the order
        // the elements are added below.
        for (int e = 0; e < eElementCount; ++e)
        {
            // Read against the users above, bit 2 is protect, 4 reprotect and 8 unprotect: alice
            // gets 14, viewer and reader 10, the denied users 2.
            all.push_back(CPolicyFixture::Access(2 | 4 | 8, 2 | 4 | 8, 0xFF));
            stP_DATAELEMENT_ACCESS v = CPolicyFixture::Access(2 | 8, 0, 0xFF);
            // The number of characters is stored one bit up, so 4 becomes 8 and the lowest bit
            // stays clear.
            v.m_ui1MaskRight = 4 << 1;
            v.m_ui1MaskCharacter = '*';
            viewer.push_back(v);
            reader.push_back(CPolicyFixture::Access(2 | 8, 0, 0xFF));
            for (int n = 0; n < 4; ++n)
            {
                stP_DATAELEMENT_ACCESS d = CPolicyFixture::Access(2, 0, 0xFF);
                d.m_ui1NoAccessOperation = static_cast<uint8_t>(n);
                denied[n].push_back(d);
            }
        }
        // The role numbers are those AddUsers() refers to below.
        bool ok = CPolicyFixture::AddRole(builder, 1, all) == 1 && CPolicyFixture::AddRole(builder, 2, viewer) == 1 &&
                  CPolicyFixture::AddRole(builder, 3, reader) == 1;
        for (int n = 0; n < 4; ++n)
            ok = ok && CPolicyFixture::AddRole(builder, 10 + n, denied[n]) == 1;
        // Character map 1: the digits, for DTP2.
        stP_CHARACTERMAP_RECORD map;
        std::memset(&map, 0, sizeof(map));
        // Bytes that are not digits keep 0xFF, which lies outside the indexes 0 to 9. For '7' the
        // input set gives 7, and entry 7 of the output set gives '7' back.
        std::memset(map.m_abInputSet, 0xFF, sizeof(map.m_abInputSet));
        for (int i = 0; i < 10; ++i)
        {
            map.m_abInputSet['0' + i] = static_cast<unsigned char>(i);
            map.m_abOutputSet[i] = static_cast<unsigned char>('0' + i);
        }
        map.m_ui4Base = 10;
        ok = ok && P_addPolicyCharacterMap(builder, &map, sizeof(map), nullptr) == 1;
        ok = ok && AddAlphabet(builder, 1, "NUMERIC", '0', 10) && AddAlphabet(builder, 2, "LOWER", 'a', 26);

        std::vector<stP_DATAELEMENT_KEY> elements;
        elements.push_back(Element(eNoEnc, QID_NONE, 0));
        stP_DATAELEMENT_KEY aes = Element(eAes256, QID_AES256_CBC, 32);
        // Swaps the key while name and algorithm stay, so a second Publish() can change the key of
        // an element in use. Otherwise the seed is 2.
        if (m_aes256KeySeed != 0)
        {
            const std::vector<unsigned char> key = TestKey(32, m_aes256KeySeed);
            aes = CPolicyFixture::DataElement(Name(eAes256), QID_AES256_CBC, key.data(), 32);
        }
        elements.push_back(aes);
        stP_DATAELEMENT_KEY kid = Element(eAes256KeyId, QID_AES256_CBC, 32);
        kid.m_ui4CipherFormat = 1;
        // The policy carries keys for ids 3 and 5, so another value names a key that is not there.
        kid.m_ui4CurrentKeyId = m_currentKeyId;
        elements.push_back(kid);
        stP_DATAELEMENT_KEY iv = Element(eAes128Iv, QID_AES128_CBC, 16);
        iv.m_ui1IvType = IV_SYSTEM_APPEND;
        elements.push_back(iv);
        elements.push_back(Element(eHmac, QID_SHA1_HMAC, m_hmacKeyLength));
        stP_DATAELEMENT_KEY dtp2 = Element(eDtp2, QID_AES256_DTP2, 32);
        // Refers to the digit map added above.
        dtp2.m_ui4AlphabetFormat = 1;
        elements.push_back(dtp2);
        for (int e : {eFf1Numeric, eFf1Card, eFf1Lower})
        {
            // One shift applies to all three, so seeds 7, 8 and 9 become 17, 18 and 19 with a
            // shift of 10.
            stP_DATAELEMENT_KEY f = Element(e, QID_FPE, 32, m_ff1KeyShift);
            // Format-preserving output is as long as its input, which leaves no room for padding
            // or a checksum.
            f.m_ui1PaddingType = PADDING_NONE;
            f.m_ui1ChecksumType = CHECKSUM_NONE;
            elements.push_back(f);
        }
        for (int e = eTokNumeric; e <= eTokIv; ++e)
        {
            stP_DATAELEMENT_KEY t = Element(e, QID_TOKEN, 0);
            // A token element has no key; this name links it to its record in the codebook share,
            // TOKDATE to "dt" for example.
            std::strncpy(t.m_szTokenName, TokenElement(e), sizeof(t.m_szTokenName) - 1);
            elements.push_back(t);
        }
        // Works on references, so the DTP2 settings are in place when the element is added.
        for (auto& e : elements)
        {
            if (e.m_i4Algorithm == QID_AES256_DTP2)
            {
                e.m_ui1PaddingType = PADDING_NONE;
                e.m_ui1ChecksumType = CHECKSUM_NONE;
            }
            ok = ok && P_addPolicyDataElement(builder, &e, sizeof(e), nullptr) == 1;
        }
        // Pairs each user with a role number: denied2 gets role 12, whose entries carry no-access
        // operation 2.
        ok = ok && CPolicyFixture::AddUsers(builder, {{"alice", 1}, {"viewer", 2}, {"reader", 3}, {"denied0", 10},
                                                      {"denied1", 11},
                                                      {"denied2", 12}, {"denied3", 13}}) == 1;
        // Key-id keys of the key-id element: 3 is retired, 5 current.
        for (unsigned int id : {3u, 5u})
        {
            stP_KEYID_KEY k;
            std::memset(&k, 0, sizeof(k));
            k.m_ui4KeyId = id;
            std::strncpy(k.m_szDataElementName, Name(eAes256KeyId), sizeof(k.m_szDataElementName) - 1);
            // Seeds 43 and 45, apart from the default seeds of the elements, so the two ids
            // decrypt differently.
            const std::vector<unsigned char> key = TestKey(32, static_cast<unsigned char>(40 + id));
            // Goes in as the size of the buffer and comes back as the wrapped length; that length
            // is stored below, not the 32 bytes of the plain key.
            unsigned int wrapped = sizeof(k.m_abWrappedKey);
            stP_RETURNINFO info{};
            ok = ok && P_WrapScrambleKey(key.data(), 32, k.m_abWrappedKey, &wrapped, &info) == 1;
            k.m_ui4KeyLength = wrapped;
            k.m_i4Algorithm = QID_AES256_CBC;
            k.m_ui1PaddingType = PADDING_PKCS5;
            k.m_ui1ChecksumType = CHECKSUM_CRC32;
            ok = ok && P_addKeyWithKeyId(builder, &k, sizeof(k), nullptr) == 1;
        }
        stP_FPE_PROP num = Fpe(eFf1Numeric, "NUMERIC", 0, 0, "NONE");
        // With the default of 6 and 4 clear digits, a 16-digit value has 6 digits left in the
        // middle.
        stP_FPE_PROP card = Fpe(eFf1Card, "NUMERIC", m_cardClearLeft, 4, "CCN");
        card.m_ui4ValueIdentification = 1;
        stP_FPE_PROP lower = Fpe(eFf1Lower, "LOWER", 0, 0, "NONE");
        for (const auto* p : {&num, &card, &lower})
            ok = ok && P_addFPEProp(builder, p, sizeof(*p), nullptr) == 1;
        // The FPE IV codebook: 1,000 entries of width 3, a fixed permutation.
        std::vector<unsigned char> data(P_FPE_IV_CODEBOOK_DATA, 0);
        const uint32_t count = 1000;
        std::memcpy(data.data(), &count, 4);
        for (uint32_t i = 0; i < count; ++i)
        {
            // 7 and 1000 have no common factor, so each value from 0 to 999 occurs once: index 0
            // gives 3, 1 gives 10, 142 gives 997 and 143 wraps round to 4.
            const uint32_t v = (i * 7 + 3) % 1000;
            std::memcpy(data.data() + 4 + 4 * i, &v, 4);
        }
        stP_FPEIVCODEBOOK book{};
        book.m_pData = data.data();
        ok = ok && P_addFPEIVCodeBook(builder, &book, sizeof(book), 2, nullptr) == 1;
        return ok;
    }

public:
    // The constructor has already published with these defaults, so set the fields afterwards and
    // call Publish() again. 3 selects the retired key.
    unsigned int m_currentKeyId = 5;
    unsigned int m_cardClearLeft = 6; // clear digits at the front of FF1CC values
    unsigned int m_hmacKeyLength = 32; // 0: the HMAC element's key cannot be loaded
    unsigned char m_aes256KeySeed = 0; // non-zero: the AES-256 element's key is TestKey(32, seed)
    unsigned char m_ff1KeyShift = 0;   // added to the FF1 elements' key seeds

private:
    unsigned int m_firstKey;
    bool m_ok = false;
    stP_SHAREDMEM m_policyShm{}, m_logShm{}, m_counterShm{}, m_codebookShm{};
    stP_SEMAPHORE m_codebookSem{-1, 0};
    unsigned char* m_pCodebook = nullptr;
    // The share pointers are addresses of attached memory, not heap blocks; they end with the
    // shares in the destructor.
    void* m_pPolicy = nullptr;
    void* m_pLog = nullptr;
    void* m_pCounter = nullptr;
    CSemaphore m_policySem, m_logSem, m_infoSem;
    stP_SHAREDMEM m_infoShm{};
    unsigned char* m_pInfo = nullptr;
    // Declared before m_manager, which is built from it, so it is destroyed later.
    CConfigFile m_config;
    std::mutex m_managerMutex;
    std::unique_ptr<CZavManager> m_manager;
};
