#pragma once

#include <list>

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "ctokencodebook.h"
#include "ctokenelementrecord.h"

namespace Json
{
class Value;
}

// Reader of a token file ("Jex TOKEN FILE"): the element, its codebooks and,
// when it names an IV element, that element with its codebooks; the settings
// in force are then taken from the policy document. Owns the codebooks.
class CTokenImport : public CBaseObject
{
public:
    static constexpr unsigned int HEADER_SIZE = 68;

    CTokenImport();
    CTokenImport(const CTokenImport&) = delete;
    CTokenImport& operator=(const CTokenImport&) = delete;
    ~CTokenImport() override;

    // 1; the element decoding's or codebook reader's code with the error set;
    // 0 when the file has no codebooks; -43 for a file shorter than its header
    // or its stated lengths; -7 for a policy that cannot be read, with a data
    // element (any one) without a "tokenelement" object, or whose data
    // element naming this token element has an empty one.
    int Initialize(const CByteBuffer& content, const PString& tokenElementName, const PString& policy);
    int LoadContent(const CByteBuffer& content, const PString& tokenElementName, const PString& policy);
    // The same over a policy document parsed once by the caller, who loads
    // many token files against one policy.
    int Initialize(const CByteBuffer& content, const PString& tokenElementName, const Json::Value& policy);

    CTokenElementRecord GetTokenElement() const { return m_clTokenElement; }
    CTokenElementRecord GetIVTokenElement() const { return m_clIVTokenElement; }
    std::list<CTokenCodeBook*> GetCodeBooks() const { return m_codeBooks; }
    std::list<CTokenCodeBook*> GetIVCodeBooks() const { return m_ivCodeBooks; }

    int DecodeTokenElement(const CByteBuffer& content, unsigned& position, unsigned char iv);
    int DecodeCodebooks(const CByteBuffer& content, unsigned& position, unsigned char iv);

private:
    unsigned HeaderWord(unsigned offset) const;
    int ApplyPolicy(const PString& tokenElementName, const PString& policy);
    int ApplyPolicy(const PString& tokenElementName, const Json::Value& root);
    int ApplyTokenElement(const Json::Value& element, const Json::Value& formats);

    unsigned char m_abHeader[HEADER_SIZE];
    CTokenElementRecord m_clTokenElement;
    std::list<CTokenCodeBook*> m_codeBooks;
    CTokenElementRecord m_clIVTokenElement;
    std::list<CTokenCodeBook*> m_ivCodeBooks;
    const Json::Value* m_pParsedPolicy = nullptr; // set only during Initialize over a parsed policy
};
