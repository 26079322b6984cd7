#pragma once

#include "cbytebuffer.h"
#include "palgorithm.h"
#include "pstring.h"

// State number of a key; nothing in the daemon interprets numbers other
// than the unset state.
enum eP_KEY_STATE : int32_t
{
    KEY_STATE_UNSET = -1,
};

// The daemon's record of one key: identifiers, algorithm settings,
// administrative attributes and the clear key value (wiped when the record
// goes). Plain accessors return 1 and store without checking.
//
// Copies carry every field except the external key id: a copy starts with
// an empty one, and assignment keeps the target's.
class CKey
{
public:
    CKey();
    CKey(const CKey& other);
    CKey& operator=(const CKey& other);
    virtual ~CKey();

    int GetKeyValue(CByteBuffer& value) const;
    int SetKeyValue(const CByteBuffer& value);
    // Empties the value, then the hex conversion's result: 1; 0 for an empty
    // or odd-length text; -43 for a character that is not hexadecimal.
    // The value is empty after any failure.
    int SetHexKeyValue(const PString& hex);
    // Upper-case hex; -1 (text unchanged) for an empty value.
    int GetHexKeyValue(PString& hex) const;
    // Decodes into the key buffer without enlarging it: a text longer than
    // the buffer's capacity gives -1; a bad text 0. Empty value on failure.
    int SetBase64KeyValue(const PString& text);
    // Values of 1 to 1536 bytes (2048 characters); else -1 and an empty text.
    int GetBase64KeyValue(PString& text) const;
    // Hex of the value's scrambled export blob; failures are logged and
    // their code returned.
    int GetJexHexKeyValue(PString& hex) const;
    // Takes the hex of a scrambled export blob and stores its clear value;
    // the value is empty after any failure.
    int SetJexHexKeyValue(const PString& hex);

    int GetKeyId(int& id) const;
    int SetKeyId(int id);
    int GetDEKeyId(int& id) const;
    int SetDEKeyId(int id);
    int SetExternalKeyId(const PString& id);
    PString GetExternalKeyId() const;

    int GetAlgorithm(eP_CRYPTO_ALGORITHM& algorithm) const;
    int SetAlgorithm(eP_CRYPTO_ALGORITHM algorithm);
    int SetAlgorithm(unsigned int algorithm);
    // Name forms: 1 on a name of the record's tables, else 0 and nothing
    // changed (setters) or the caller's text kept (getters).
    int SetAlgorithm(const PString& name);
    int GetAlgorithm(PString& name) const;
    int GetIV(eP_IV_TYPE& iv) const;
    int SetIV(eP_IV_TYPE iv);
    int SetIV(const PString& name);
    int GetIV(PString& name) const;
    int GetCheckSum(eP_CHECKSUM_TYPE& checksum) const;
    int SetCheckSum(eP_CHECKSUM_TYPE checksum);
    int SetCheckSum(const PString& name);
    int GetCheckSum(PString& name) const;
    int GetPadding(eP_PADDING_TYPE& padding) const;
    int SetPadding(eP_PADDING_TYPE padding);
    int SetPadding(const PString& name);
    int GetPadding(PString& name) const;

    int GetKeySourceId(int& source) const;
    int SetKeySourceId(int source);
    int SetKeySourceIdInternal();
    int SetKeySourceIdHSM();
    int GetDescription(PString& text) const;
    int SetDescription(const PString& text);
    int GetKeyState(eP_KEY_STATE& state) const;
    int SetKeyState(eP_KEY_STATE state);
    int GetKeyCreationTime(PString& text) const;
    int SetKeyCreationTime(const PString& text);
    int GetExternalKeyGroup(PString& text) const;
    int SetExternalKeyGroup(const PString& text);
    int GetKeyOwner(PString& text) const;
    int SetKeyOwner(const PString& text);
    int GetKeyActivationTime(PString& text) const;
    int SetKeyActivationTime(const PString& text);
    int GetKeyModificationTime(PString& text) const;
    int SetKeyModificationTime(const PString& text);
    int GetKeyLength(int& length) const;
    int SetKeyLength(int length);
    int GetUID(PString& text) const;
    int SetUID(const PString& text);
    int GetMAC(PString& text) const;
    int SetMAC(const PString& text);
    int GetKeyType(int& type) const;
    int SetKeyType(int type);

    static constexpr int m_i4KeySourceInternal = 1;
    static constexpr int m_i4KeySourceHSM = 2;

private:
    void CopyFrom(const CKey& other);
    void WipeValue();

    CByteBuffer m_clKeyValue;
    int m_i4KeyId = 0;
    int m_i4DEKeyId = 0;
    PString m_sExternalKeyId;
    eP_CRYPTO_ALGORITHM m_eAlgorithm = QID_NONE;
    eP_IV_TYPE m_eIv = IV_NONE;
    eP_CHECKSUM_TYPE m_eCheckSum = CHECKSUM_NONE;
    eP_PADDING_TYPE m_ePadding = static_cast<eP_PADDING_TYPE>(0);
    int m_i4KeySourceId = 0;
    PString m_sDescription;
    eP_KEY_STATE m_eKeyState = KEY_STATE_UNSET;
    PString m_sCreationTime;
    PString m_sExternalKeyGroup;
    PString m_sKeyOwner;
    PString m_sActivationTime;
    PString m_sModificationTime;
    int m_i4KeyLength = 0;
    PString m_sUID;
    PString m_sMAC;
    int m_i4KeyType = 2;
};
