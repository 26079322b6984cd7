/*
 * Keeps the policy share current: it opens the share for writing with a key taken from the policy
 * KEK, then turns each policy document into an image and publishes it. Initialize has to succeed
 * before Publish, because it fills the configuration and opens the handle that publishing writes
 * through. A publication empties the record lists, refills them from the JSON tree with Store,
 * lets BuildImage copy them step by step into a new builder, and writes that builder to the share.
 * The builder last published stays in m_pImage, where SetLockingMode can change it and publish it
 * again. A build step that returns anything but 1 ends the publication.
 */
#include "cpolicyjsonpublisher.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "ckekhandler.h"
#include "ckey.h"
#include "ckeyproperties.h"
#include "cloadcodebookservice.h"
#include "cpolicyhost.h"
#include "cpolicymanager.h"
#include "csemaphore.h"

namespace
{
constexpr uint32_t kShareKeyOffset = 781728;
// The block is laid out in one local buffer and then split over two configuration fields, the key
// block and the 4-byte word behind it, hence the extra 4 bytes.
constexpr unsigned kIpcConfigSize = P_SHM_KEY_BLOCK_SIZE + 4;
// The key bytes follow their own 4-byte length, which sits at offset 16, so they start at 16 + 4 =
// 20.
constexpr unsigned kIpcKeyOffset = 20;
constexpr unsigned kIpcKeyMax = 96;

void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}
} // namespace

CPolicyJsonPublisher::CPolicyJsonPublisher(CPolicyManager* manager, CPolicyHost* host)
    : CPolicyHandler(manager, host)
{
    m_clTimeMutex.Create();
    // No lock is needed while the object is being constructed. Starting from the current time
    // means that the first publication gets a stamp later than this moment.
    m_i8LastUpdated = static_cast<long long>(time(nullptr));
    m_clAccessBuilder.SetHost(host);
}

CPolicyJsonPublisher::~CPolicyJsonPublisher()
{
    // The handler is stopped before the publisher handle and the image are released.
    Stop();
    if (m_pPublisher)
        P_closeZavPublisher(&m_pPublisher);
    if (m_pImage)
    {
        char msg[512] = {0};
        P_destroyPolicyBuilder(&m_pImage, msg);
    }
    memset(m_stConfig.m_abKeyBlock, 0, sizeof(m_stConfig.m_abKeyBlock));
    m_clTimeMutex.Destroy();
}

int CPolicyJsonPublisher::Run()
{
    return CPolicyHandler::Run();
}

// Records the text and hands the code back, so that a caller can leave with "return Fail(rc, msg)"
// in one statement.
int CPolicyJsonPublisher::Fail(int code, const std::string& message)
{
    SetErrorInfo(PString(message.c_str()));
    return code;
}

// Closes a run of builder calls: 1 passes through and leaves the error info alone, while another
// code is returned with the message recorded.
int CPolicyJsonPublisher::Builder(int rc, const char* message)
{
    if (rc != 1)
        SetErrorInfo(PString(message));
    return rc;
}

// Fills the configuration completely, key and token mode included, before the publisher is opened
// with it. The share and the semaphore stay the caller's: only their pointers are kept here, and
// the destructor does not release them.
int CPolicyJsonPublisher::Initialize(CSemaphore* semaphore, void* share, unsigned int communicationId)
{
    m_stConfig.m_pShare = share;
    m_stConfig.m_pSemaphore = semaphore ? semaphore->GetHandle() : nullptr;
    m_stConfig.m_ui4Size = static_cast<uint32_t>(P_POLICY_SHM_SIZE);
    m_stConfig.m_ui4StorageType = 0;
    m_stConfig.m_ui4Key = communicationId + kShareKeyOffset;
    int rc = ConfigureSharedMemKey();
    if (rc != 1)
    {
        Log(eLogLevelTag::SEVERE, "Failed ConfigureSharedMemKey\n", rc);
        return rc;
    }
    rc = ConfigureTokenizing();
    if (rc != 1)
    {
        Log(eLogLevelTag::SEVERE, "Failed ConfigureTokenizing\n", rc);
        return rc;
    }
    char msg[512] = {0};
    rc = P_openZavPublisher(&m_stConfig, &m_pPublisher, msg);
    if (rc != 1)
    {
        Log(eLogLevelTag::SEVERE, "Failed openZavPublisher\n", rc);
        return Fail(rc, msg);
    }
    // An empty builder is kept from the start, so SetLockingMode finds an image even before the
    // first publication.
    rc = P_createPolicyBuilder(&m_pImage, msg);
    if (rc != 1)
    {
        Log(eLogLevelTag::SEVERE, "Failed P_createPolicyBuilder, memory ?\n", rc);
        return Fail(rc, msg);
    }
    return 1;
}

// Exports the policy KEK as hexadecimal text, converts it to bytes and places length and bytes in
// the configuration. Without a host or a KEK handler the result is -46, and the share is never
// opened.
int CPolicyJsonPublisher::ConfigureSharedMemKey()
{
    CKekHandler* kek = m_pHost ? m_pHost->GetKekHandler() : nullptr;
    if (!kek)
        return Fail(-46, "KEK Cipher handler not found!");
    CKey key;
    CError error;
    int rc = kek->GetKek(CKekHandler::ePolicyKek, key, error);
    if (rc != 1)
    {
        SetErrorInfo(error);
        return rc;
    }
    PString hex;
    rc = key.GetJexHexKeyValue(hex);
    if (rc != 1)
        return rc;
    std::string bytes;
    if (!HexToBytes(std::string(hex.c_str(), hex.length()), bytes))
        return Fail(-1, "Invalid parameter!");
    // The bound has to be checked before the copy below: the largest accepted key, 96 bytes, fills
    // offsets 20 to 115 of the local block.
    if (bytes.size() > kIpcKeyMax)
        return Fail(-16, "Buffer too small!");
    // Channels, slots, polling interval and encryption switch stay 0; then
    // the key length and the key bytes.
    unsigned char ipc[kIpcConfigSize] = {0};
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    memcpy(ipc + 16, &length, 4);
    memcpy(ipc + kIpcKeyOffset, bytes.data(), bytes.size());
    // The local block is 4 bytes longer than the key block field, so its tail goes into the
    // configuration word.
    memcpy(m_stConfig.m_abKeyBlock, ipc, P_SHM_KEY_BLOCK_SIZE);
    memcpy(&m_stConfig.m_ui4ConfigWord, ipc + P_SHM_KEY_BLOCK_SIZE, 4);
    // The local copies of the exported key are overwritten once the configuration holds it.
    memset(ipc, 0, sizeof(ipc));
    std::fill(bytes.begin(), bytes.end(), '\0');
    return 1;
}

// Tokenizing is on (mode 1) when the setting is absent or "zav" and off (mode 0) when it is
// "disabled". Any other text that is configured, even an empty one, is refused with -1, so a
// misspelled value stops Initialize.
int CPolicyJsonPublisher::ConfigureTokenizing()
{
    PString value;
    uint32_t mode = 1;
    if (m_pHost && m_pHost->GetConfigValue("policymanagement", "tokenproc", value) == 1)
    {
        const std::string text(value.c_str(), value.length());
        if (text == "disabled")
            mode = 0;
        else if (text != "zav")
            return Fail(-1, "Invalid tokenproc setting");
    }
    memset(m_stConfig.m_abTokenConfig, 0, sizeof(m_stConfig.m_abTokenConfig));
    memcpy(m_stConfig.m_abTokenConfig, &mode, 4);
    return 1;
}

// Returns the record lists, positions and counts to the state that Store expects. Anything left
// over would leak into the next policy, because several lists are only appended to and
// m_metDataElements makes StoreDataElement skip ids it has already seen.
void CPolicyJsonPublisher::Reset()
{
    m_clAccessBuilder.Cleanup();
    m_dataElementKeys.clear();
    m_fpeProperties.clear();
    // One blank record is always kept behind the filled ones, since StoreKeys writes into the slot
    // at m_ui4KeyIdKeyCount and then appends the next blank.
    m_keyIdKeys.assign(1, stP_KEYID_KEY{});
    m_ui4KeyIdKeyCount = 0;
    m_characterMaps.clear();
    m_customFormats.clear();
    m_customCodepoints.clear();
    // Trusted applications belong to the document being published: a policy
    // without "applications" trusts none.
    m_trustedApps.clear();
    m_users.clear();
    m_policyRoles.clear();
    m_metDataElements.clear();
    m_ui4DataElementCount = m_ui4FpeCount = m_ui4RoleCount = 0;
}

// Text that cannot be parsed clears the lists as well, so both overloads leave the same empty
// state behind after a document that is no JSON object.
int CPolicyJsonPublisher::Publish(const PString& text)
{
    Json::Value root;
    if (CJsonAccess::Parse(std::string(text.c_str(), text.length()), root) != 1)
    {
        Reset();
        return Fail(-7, "Parse error!");
    }
    return Publish(root);
}

int CPolicyJsonPublisher::Publish(const Json::Value& root)
{
    Reset();
    if (!root.isObject())
        return Fail(-7, "Parse error!");
    // The store and the image are built from the same tree.
    int rc = Store(root);
    if (rc != 1)
        return rc;

    // A new time stamp for every publication, even two in one second, so
    // that readers always notice a changed policy.
    const long long now = static_cast<long long>(time(nullptr));
    const long long previous = GetLastUpdatedTime();
    // With a previous stamp of 1000, a clock at 1000 gives 1001, a clock set back to 990 also
    // gives 1001, and a clock at 1005 gives 1005.
    const long long stamp = std::max(now, previous + 1);

    char msg[512] = {0};
    stP_POLICYBUILDER* image = nullptr;
    rc = P_createPolicyBuilder(&image, msg);
    if (rc != 1)
        return Fail(rc, msg);
    // An exception must not leave this function, or the new builder would never be destroyed. It
    // becomes -7 and takes the common failure path below.
    try
    {
        rc = BuildImage(root, image, static_cast<uint32_t>(stamp));
    }
    catch (const std::exception& e)
    {
        rc = Fail(-7, std::string("Parse error! ") + e.what());
    }
    if (rc == 1)
    {
        unsigned int size = 0;
        rc = P_publishZavPolicy(m_pPublisher, image, &size, msg);
        if (rc != 1)
            SetErrorInfo(PString(msg));
    }
    if (rc != 1)
    {
        // Only the new builder is destroyed here; m_pImage is untouched. The error text has
        // already been recorded, so msg can be reused.
        P_destroyPolicyBuilder(&image, msg);
        return rc;
    }
    // The old image goes only now that the new one is in the share, and from here on m_pImage owns
    // the new builder.
    if (m_pImage)
        P_destroyPolicyBuilder(&m_pImage, msg);
    m_pImage = image;
    // The stamp is also read through GetLastUpdatedTime, which takes the same mutex.
    if (m_clTimeMutex.Lock() == 1)
    {
        m_i8LastUpdated = stamp;
        m_clTimeMutex.UnLock();
    }
    return 1;
}

// Runs the steps in a fixed order, and each one only if all before it returned 1, so the first
// failing code reaches the caller. The lists must already have been filled by Store. The tree
// itself is still needed for the dummy roles, the user list and the FPE IV element.
int CPolicyJsonPublisher::BuildImage(const Json::Value& root, stP_POLICYBUILDER* image, uint32_t timestamp)
{
    int rc = SetPolicyFlags(image, timestamp);
    if (rc == 1)
        rc = GetAndPublishRoles(image);
    if (rc == 1)
        rc = PrepareDummyRolesAndUserList(root);
    if (rc == 1)
        rc = GetAndPublishDummyRoles(image);
    if (rc == 1)
        rc = PublishFormats(image);
    if (rc == 1)
        rc = PublishCustomFormats(image);
    if (rc == 1)
        rc = PublishDataElements(image);
    if (rc == 1)
        rc = PublishUserList(image);
    if (rc == 1)
        rc = PublishKeyIdKeys(image);
    if (rc == 1)
        rc = PublishTrustedApplications(image);
    if (rc == 1)
        rc = PublishFpeDeProperties(image, root);
    return rc;
}

int CPolicyJsonPublisher::SetPolicyFlags(stP_POLICYBUILDER* image, uint32_t timestamp)
{
    char msg[512] = {0};
    // Without a manager the locking mode stays 0.
    uint32_t mode = 0;
    if (m_pManager)
    {
        const int rc = m_pManager->GetPolicyLocking(mode);
        if (rc != 1)
            return Fail(rc, "Failed to get policy mode");
    }
    int rc = P_setPolicyLockingMode(image, mode, msg);
    if (rc != 1)
        return Fail(rc, msg);
    PString value;
    // Only the exact text "yes" turns this on; a missing setting or another spelling leaves it
    // off.
    const bool logAll = m_pHost && m_pHost->GetConfigValue("audit", "logallcallouts", value) == 1 &&
                        std::string(value.c_str()) == "yes";
    rc = P_setPolicyLogAllCallouts(image, logAll ? 1 : 0, msg);
    if (rc != 1)
        return Fail(rc, msg);
    rc = P_setPolicyTimestamp(image, timestamp, msg);
    if (rc != 1)
        return Fail(rc, msg);
    // The text is cleared before each lookup whose result code is not checked. Otherwise a missing
    // setting could be read as the value of the previous one.
    value = PString();
    if (m_pHost)
        m_pHost->GetConfigValue("member", "case-sensitive", value);
    // Only "no" and "NO" switch to case-insensitive users. An absent setting, and also "No", keeps
    // names case-sensitive.
    const std::string caseSetting(value.c_str());
    if (caseSetting == "no" || caseSetting == "NO")
    {
        Log(eLogLevelTag::CONFIG, "case-sensitive = no (Policy users are treated in case-insensitive manner)");
        m_ui4UserCaseFolding = 1;
    }
    else
    {
        Log(eLogLevelTag::CONFIG, "case-sensitive = yes (Policy users are treated in case-sensitive manner)");
        m_ui4UserCaseFolding = 0;
    }
    // The value passed is the folding flag, so 1 means that case is ignored.
    rc = P_setUserCaseSensitive(image, m_ui4UserCaseFolding, msg);
    if (rc != 1)
        return Fail(rc, msg);
    value = PString();
    if (m_pHost)
        m_pHost->GetConfigValue("policymanagement", "emptystring", value);
    const std::string empty(value.c_str());
    // 0 stands for any text not listed below, including a missing setting.
    uint32_t emptyMode = 0;
    if (empty == "empty" || empty == "EMPTY")
        emptyMode = 1;
    else if (empty == "encrypt" || empty == "ENCRYPT")
        emptyMode = 2;
    rc = P_setEmptyString(image, emptyMode, msg);
    if (rc != 1)
        return Fail(rc, msg);
    return 1;
}

// Shares its pattern with the other list writers: reset the array in the image, add the records
// one by one, stop at the first failure and let Builder report it.
int CPolicyJsonPublisher::PublishFormats(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetCharacterMapArray(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_characterMaps.size(); ++i)
    {
        const stP_CHARACTERMAP_RECORD record = m_characterMaps[i];
        rc = P_addPolicyCharacterMap(image, &record, sizeof(record), msg);
    }
    return Builder(rc, msg);
}

// Writes two arrays in turn: first the format records, then the code points, which are tied to
// their format by its type number.
int CPolicyJsonPublisher::PublishCustomFormats(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetCustomFormatMetaDataArray(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_customFormats.size(); ++i)
    {
        const stP_CUSTOMFORMAT_RECORD record = m_customFormats[i];
        rc = P_addPolicyCustomFormatMetaData(image, &record, sizeof(record), msg);
    }
    if (rc == 1)
        rc = P_resetCustomFormatCodepointMap(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_customCodepoints.size(); ++i)
    {
        const auto& points = m_customCodepoints[i].second;
        stP_CUSTOMFORMAT_CODEPOINTS map{};
        map.m_ui4Type = m_customCodepoints[i].first;
        map.m_ui4Count = static_cast<uint32_t>(points.size());
        // The extra element keeps the size above zero. malloc(0) may return null, which would turn
        // a format without code points into an out-of-memory error.
        map.m_pCodepoints = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (points.size() + 1)));
        if (!map.m_pCodepoints)
            return Fail(-14, "Out of memory!");
        std::copy(points.begin(), points.end(), map.m_pCodepoints);
        rc = P_addPolicyCustomFormatCodepointMap(image, &map, sizeof(map), msg);
    }
    return Builder(rc, msg);
}

int CPolicyJsonPublisher::PublishDataElements(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetDataElementArray(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_dataElementKeys.size(); ++i)
    {
        const stP_DATAELEMENT_KEY record = m_dataElementKeys[i];
        rc = P_addPolicyDataElement(image, &record, sizeof(record), msg);
    }
    return Builder(rc, msg);
}

// The count limits the loop because the list ends in a blank record. After two stored keys it
// holds three records with a count of 2, and only records 0 and 1 are added.
int CPolicyJsonPublisher::PublishKeyIdKeys(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetKeyArray(&image, msg);
    for (uint32_t i = 0; rc == 1 && i < m_ui4KeyIdKeyCount && i < m_keyIdKeys.size(); ++i)
    {
        const stP_KEYID_KEY record = m_keyIdKeys[i];
        rc = P_addKeyWithKeyId(image, &record, sizeof(record), msg);
    }
    return Builder(rc, msg);
}

int CPolicyJsonPublisher::PublishTrustedApplications(stP_POLICYBUILDER* image)
{
    char msg[512] = {0};
    int rc = P_resetTrustedApplicationArray(&image, msg);
    for (size_t i = 0; rc == 1 && i < m_trustedApps.size(); ++i)
    {
        const stP_TRUSTED_APP record = m_trustedApps[i];
        rc = P_addTrustedApplication(image, &record, sizeof(record), msg);
    }
    return Builder(rc, msg);
}

// Changes the mode in the kept image and writes that image to the share again, with no need for
// the policy document.
int CPolicyJsonPublisher::SetLockingMode(uint32_t mode)
{
    char msg[512] = {0};
    if (!m_pImage)
        return Fail(-1, "Null input");
    int rc = P_setPolicyLockingMode(m_pImage, mode, msg);
    if (rc != 1)
        return Fail(rc, msg);
    unsigned int size = 0;
    rc = P_publishZavPolicy(m_pPublisher, m_pImage, &size, msg);
    return Builder(rc, msg);
}
