#pragma once

#include <cstdio>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "cerror.h"
#include "crandomhandler.h"
#include "palgorithm.h"
#include "ptokencodebook.h"

// One codebook with the key that protects it on disk. Failures of the plain
// codebook functions become the object's error.
class CTokenCodeBook : public CBaseObject
{
public:
    explicit CTokenCodeBook(const stP_KEY& key);
    CTokenCodeBook(const CTokenCodeBook&) = delete;
    CTokenCodeBook& operator=(const CTokenCodeBook&) = delete;
    ~CTokenCodeBook() override;

    const STP_TOKENCODEBOOK* GetHandle() const { return m_pCodeBook; }
    STP_TOKENCODEBOOK* GetHandle() { return m_pCodeBook; }

    int Create(CRandomHandler* random, unsigned int base, unsigned int digits, unsigned int offset);
    int CreateRange(CRandomHandler* random, unsigned int low, unsigned int high);
    int CreateYearCodeBook(CRandomHandler* random, unsigned int first, unsigned int last, unsigned char mode);

    // A new codebook with the same key holding the inverse; the caller owns it.
    int MakeInvertedCopy(CTokenCodeBook*& out);
    int MakeInvertedCopyRange(CTokenCodeBook*& out, unsigned int low);
    int MakeInvertedCopyDecimal(CTokenCodeBook*& out, unsigned int index, unsigned int second);
    int MakeInvertedCopyYear(CTokenCodeBook*& out);

    // Appends the serialised content; -1 when no codebook is held.
    int Serialize(CByteBuffer& out);
    int SaveToFile(const PString& path, unsigned char overwrite);
    int Save(const PString& path) { return SaveToFile(path, 0); }
    int Load(const PString& path);
    int Load(FILE* file, unsigned int size);
    int Load(const CByteBuffer& buffer, unsigned int& position, unsigned int size);
    // "SLTF", version 2, then the caller's length word and ciphertext.
    int SaveCodebookToFile(CByteBuffer data, FILE* file, stP_RETURNINFO* info);
    int EncryptCodebook(CByteBuffer plain, CByteBuffer& out);
    // AES-256 CBC codebook key of the bytes; -16 above 256 bytes.
    static int GetCryptoKey(const CByteBuffer& bytes, int keyId, stP_KEY& key, CError& error);
    int GetSignature(PString& out);
    int ReKey(const stP_KEY& key);

private:
    int Take(int rc, STP_TOKENCODEBOOK* book, const stP_RETURNINFO& info);
    int Invert(CTokenCodeBook*& out, int kind, unsigned int argument);

    STP_TOKENCODEBOOK* m_pCodeBook;
    stP_KEY m_stKey;
    PString m_sPath;
};
