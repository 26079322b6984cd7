#pragma once

#include <deque>

#include "cbasemdc.h"
#include "cbytebuffer.h"
#include "cmessageposition.h"

// One key record with its cipher settings. The key value is carried only in
// its wrapped (exported) text form, never as clear key bytes; it is wiped
// when the record lets it go and never enters the digest.
class CKeyMdc : public CBaseMdc
{
public:
    CKeyMdc();
    CKeyMdc(const CKeyMdc& other) = default;
    CKeyMdc& operator=(const CKeyMdc& other);
    ~CKeyMdc() override;

    // Numbers only above 0; the three cipher settings only with an algorithm. 1.
    int Encode(CMessageAttributeList& list) override;
    // The algorithm and the three cipher settings must be 1 to 400
    // characters, "ivenabled" 0 or 1, "keystate" not negative. 1 once all pass.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // The keys as a "keylist" of "key" elements under parent; the translator's result.
    static int EncodeKeyList(const std::deque<CKeyMdc>& keys, CMessageTranslator* translator,
                             CMessagePosition& parent);

    // -1 when the algorithm or a cipher setting is empty.
    int GetHash(CByteBuffer& digest) const;

    PString GetAlgorithm() const { return m_sAlgorithm; }
    void SetAlgorithm(const PString& value) { m_sAlgorithm = value; }
    int GetIVEnabled() const { return m_i4IvEnabled; }
    void SetIVEnabled(const int& value) { m_i4IvEnabled = value; }
    PString GetIVSetting() const { return m_sIvSetting; }
    void SetIVSetting(const PString& value) { m_sIvSetting = value; }
    PString GetChecksum() const { return m_sChecksum; }
    void SetChecksum(const PString& value) { m_sChecksum = value; }
    PString GetPaddingSetting() const { return m_sPadding; }
    void SetPaddingSetting(const PString& value) { m_sPadding = value; }
    PString GetKeyValue() const { return m_sKeyValue; }
    void SetKeyValue(const PString& value);
    int GetKeyID() const { return m_i4KeyId; }
    void SetKeyID(const int& value) { m_i4KeyId = value; }
    int GetKeyState() const { return m_i4KeyState; }
    void SetKeyState(const int& value) { m_i4KeyState = value; }
    PString GetKeyStatusDescription() const { return m_sKeyStatusDescription; }
    void SetKeyStatusDescription(const PString& value) { m_sKeyStatusDescription = value; }
    PString GetKeyTime() const { return m_sKeyTime; }
    void SetKeyTime(const PString& value) { m_sKeyTime = value; }
    int GetDataStoreID() const { return m_i4DataStoreId; }
    void SetDataStoreID(const int& value) { m_i4DataStoreId = value; }
    int GetDataElementID() const { return m_i4DataElementId; }
    void SetDataElementID(const int& value) { m_i4DataElementId = value; }

private:
    PString m_sAlgorithm;
    int m_i4IvEnabled;
    PString m_sIvSetting;
    PString m_sChecksum;
    PString m_sPadding;
    PString m_sKeyValue;
    int m_i4KeyId;
    int m_i4KeyState;
    PString m_sKeyStatusDescription;
    PString m_sKeyTime;
    int m_i4DataStoreId;
    int m_i4DataElementId;
};
