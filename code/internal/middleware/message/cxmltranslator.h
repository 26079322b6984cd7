#pragma once

#include <memory>

#include "cmessagetranslator.h"
#include "cxmldocument.h"
#include "cxmlelement.h"

// Translator of the text/xml body (content types 0 and 1): a document whose
// root "message" carries the status and holds one child element per list
// written at the top level. A sequence is wrapped in an element named after
// its first member with "list" appended ("parameter" in "parameterlist").
//
// Decoding walks the document with a cursor: the first Decode(list) after a
// load takes the root's first child named after the list, every later one
// the next sibling of the element found last, whatever its name. Elements
// must therefore come in the order their reader asks for them.
//
// Extra results: -7 the text is not well-formed XML (GetError then holds
// "XML Error: ..." with line and column); 0 no document to work on, or a
// text without any element; -1 a list without an element name.
class CXmlTranslator : public CMessageTranslator
{
public:
    CXmlTranslator();
    CXmlTranslator(const CXmlTranslator&) = delete;
    CXmlTranslator& operator=(const CXmlTranslator&) = delete;
    ~CXmlTranslator() override;

    // The content up to its first zero byte is the document; an empty
    // content leaves no document and gives 1. An earlier document is
    // dropped first either way. The first encoding after a load starts a
    // new document instead of writing into the received one.
    int LoadData(const CRequest& request) override;
    int EncodeStatus(int status) override;
    int Encode(const CMessageAttributeList& list) override;
    int Encode(const CMessageAttributeList& list, CMessagePosition& added) override;
    // Appends under `parent`; under a position that views no document
    // element the list is kept nowhere.
    int Encode(const CMessageAttributeList& list, CMessagePosition& parent, CMessagePosition& added) override;
    // An empty sequence writes nothing, not even the wrapper, and gives 1.
    int Encode(const std::deque<CMessageAttributeList>& lists) override;
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& added) override;
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& parent,
               CMessagePosition& added) override;
    // The root's "status": 1; -8 when absent; 0 without a document.
    int DecodeStatus(int& status) override;
    // The next element by the cursor rule: 1; -8 when there is none.
    int Decode(CMessageAttributeList& list) override;
    // Attributes come in byte order of their names, after those the list
    // already holds.
    int Decode(CMessageAttributeList& list, const CMessagePosition& at) override;
    int DecodeSubLevel(CMessageAttributeList& list, const CMessagePosition& parent) override;
    int Decode(std::deque<CMessageAttributeList>& lists, const PString& name) override;
    // The wrapper `name` under `parent`; its members are its first child
    // named by the wrapper's name less "list", then every following
    // sibling. Each list carries that member name. -8 without the wrapper.
    int Decode(std::deque<CMessageAttributeList>& lists, const CMessagePosition& parent,
               const PString& name) override;
    // Appends the document text (no terminating zero) and drops the
    // document; 1 without a document, nothing appended.
    int GetResult(CByteBuffer& out, const CRequest& request) override;
    // Appends a copy of the fragment's first element under the root: 1; -7
    // for a fragment that does not parse; 1 and nothing added for one
    // without an element.
    int AddPreEncoded(const PString& fragment) override;
    // Appends the printed elements as the root's last child; they print
    // unchanged but are not read back by Decode. 1; -1 for a text that
    // is not enclosed in '<' and '>'.
    int AddPrinted(std::string printed) override;
    // The document text so far: 1; 0 without a document.
    int GetPreEncoded(PString& text) override;

private:
    int CreateDocument(const PString& text);
    void DestroyDocument();
    // Makes the empty outgoing document unless there is one.
    int EnsureDocument();
    int AppendList(CXmlElement& parent, const CMessageAttributeList& list, CXmlElement& added);
    int AppendSequence(CXmlElement& parent, const std::deque<CMessageAttributeList>& lists,
                       CMessagePosition& added);
    int GetNextPosition(const PString& name, const CXmlElement& start, CXmlElement& found);
    int GetAttributeList(const CXmlElement& element, const CMessagePosition& at, CMessageAttributeList& list);
    int DecodeList(const CXmlElement& wrapper, std::deque<CMessageAttributeList>& lists);

    std::unique_ptr<CXmlDocument> m_pclDocument;
    CXmlElement* m_pclRoot;
    // Owns the element the cursor views while no search has found one, so
    // the cursor never refers into a dropped document.
    CXmlElement m_clDetached;
    CXmlElement m_clCursor;
    bool m_bFirstSearch;
    // The document came from LoadData; encoding starts a new one.
    bool m_bLoaded;
    PString m_sEmptyDocument;
};
