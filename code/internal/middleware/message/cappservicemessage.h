#pragma once

#include <deque>
#include <vector>

#include "cbasemessage.h"
#include "cmessagecontent.h"

// A list query against an application service, and its answer. The request
// names a record kind by its tag name and may carry a filter (a condition
// with positional "?" values) and an order clause; the answer carries the
// records as content trees. In a text/xml body a request is the empty tag
// element, "filter"("condition") holding "wherelist" of "where"("value"),
// and "order"("orderbystmt"); an answer is the element named by the tag
// name and "list" holding one element per record.
//
// The condition and order clause are handed to the receiving service as
// texts: it must bind the values and check the order columns itself.
class CAppServiceMessage : public CBaseMessage
{
public:
    explicit CAppServiceMessage(const PString& tagName);
    ~CAppServiceMessage() override = default;

    // The contents as element trees, or without contents the request
    // elements. 1, or the first failure.
    int Encode() override;
    // The list element with its records, or the single tag element with
    // the filter and the order clause after it. An absent element is no
    // failure; one that cannot be read is error 600 naming it.
    int Decode(CError& error) override;

    // Writes one content tree under `parent`: 1 or the first failure.
    int EncodeContents(CMessageContent& content, CMessagePosition& parent);
    // The content tree of the element at `position`, children in document order.
    CMessageContent ExtractContents(CMessagePosition& position);
    // Read the element that follows the one read last: the where condition
    // and values from a "filter", the order clause from an "order". 1.
    int ExtractFilterTag();
    int ExtractOrderByClause();

    // A document of the contents alone; empty when it cannot be made.
    PString ToXmlString() const;

    void AddWhereValue(const PString& value) { m_whereValues.push_back(value); }
    std::deque<PString> GetWhereValues() const { return m_whereValues; }
    void SetWhereCondition(const PString& condition) { m_sWhereCondition = condition; }
    PString GetWhereCondition() const { return m_sWhereCondition; }
    void SetTagName(const PString& name) { m_sTagName = name; }
    PString GetTagName() const { return m_sTagName; }
    PString GetListTagName() const;
    void AddContent(const CMessageContent& content) { m_contents.push_back(content); }
    std::vector<CMessageContent>& GetContent() { return m_contents; }
    void SetOrderByClause(const PString& clause) { m_sOrderByClause = clause; }
    PString GetOrderByClause() const { return m_sOrderByClause; }

private:
    int EncodeRequest(CMessageTranslator& translator);
    // The record lists; false when there were none to read and the single
    // form is to be read instead.
    bool DecodeLists(CMessageTranslator& translator, CError& error, int& result);

    std::deque<PString> m_whereValues;
    PString m_sWhereCondition;
    PString m_sTagName;
    std::vector<CMessageContent> m_contents;
    PString m_sOrderByClause;
    // The element ExtractFilterTag read and left for ExtractOrderByClause.
    CMessageAttributeList m_clPending;
    bool m_bPending = false;
};
