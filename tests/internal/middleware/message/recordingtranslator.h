#pragma once

// A translator that writes down what a message asks of it and answers reads
// from lists a test prepares, so the message's side of the contract can be
// checked without any body format.

#include <map>
#include <string>
#include <vector>

#include "cmessagetranslator.h"
#include "creturncode.h"

class CRecordingTranslator : public CMessageTranslator
{
public:
    CRecordingTranslator() : m_clDocument(PString("message")) {}

    static std::string Describe(const CMessageAttributeList& list)
    {
        std::string text = list.GetName().c_str();
        for (unsigned int i = 0; i < list.GetCount(); ++i)
        {
            text += std::string(i == 0 ? "{" : ",") + list[i].GetName().c_str() + "=" +
                    list[i].GetValue().c_str();
        }
        return list.GetCount() ? text + "}" : text;
    }

    int LoadData(const CRequest& request) override
    {
        m_log.push_back("LoadData(" + std::to_string(request.GetHeader().GetMessageId()) + ")");
        return m_i4LoadResult;
    }
    int EncodeStatus(int status) override
    {
        m_log.push_back("EncodeStatus(" + std::to_string(status) + ")");
        return RC_SUCCESS;
    }
    int Encode(const CMessageAttributeList& list) override
    {
        m_log.push_back("Encode(" + Describe(list) + ")");
        return m_i4EncodeResult;
    }
    int Encode(const CMessageAttributeList& list, CMessagePosition& added) override
    {
        m_log.push_back("EncodeTop(" + Describe(list) + ")");
        CXmlElement element(list.GetName());
        m_clDocument.AddChild(element, added.GetPosition());
        return m_i4EncodeResult;
    }
    int Encode(const CMessageAttributeList& list, CMessagePosition& parent, CMessagePosition&) override
    {
        m_log.push_back("EncodeUnder(" + std::string(parent.GetPosition().GetName().c_str()) + "," +
                        Describe(list) + ")");
        return m_i4EncodeResult;
    }
    int Encode(const std::deque<CMessageAttributeList>& lists) override { return Sequence("", lists); }
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition&) override
    {
        return Sequence("", lists);
    }
    int Encode(const std::deque<CMessageAttributeList>& lists, CMessagePosition& parent,
               CMessagePosition&) override
    {
        return Sequence(parent.GetPosition().GetName().c_str(), lists);
    }
    int DecodeStatus(int& status) override
    {
        status = m_i4Status;
        return RC_SUCCESS;
    }
    int Decode(CMessageAttributeList& list) override
    {
        auto failure = m_decodeFailures.find(list.GetName().c_str());
        if (failure != m_decodeFailures.end())
        {
            return failure->second;
        }
        auto found = m_elements.find(list.GetName().c_str());
        if (found == m_elements.end())
        {
            return RC_NOT_FOUND;
        }
        list = found->second;
        return RC_SUCCESS;
    }
    int Decode(CMessageAttributeList& list, const CMessagePosition&) override { return Decode(list); }
    int DecodeSubLevel(CMessageAttributeList&, const CMessagePosition&) override { return RC_NOT_SUPPORTED; }
    int Decode(std::deque<CMessageAttributeList>& lists, const PString& name) override
    {
        return Members(name, lists);
    }
    int Decode(std::deque<CMessageAttributeList>& lists, const CMessagePosition&,
               const PString& name) override
    {
        return Members(name, lists);
    }
    int GetResult(CByteBuffer& out, const CRequest& request) override
    {
        m_log.push_back("GetResult(" + std::to_string(request.GetHeader().GetMessageId()) + ")");
        out.Add(static_cast<unsigned char>(0x5A));
        return RC_SUCCESS;
    }
    int AddPreEncoded(const PString&) override { return RC_NOT_SUPPORTED; }
    int GetPreEncoded(PString&) override { return RC_NOT_SUPPORTED; }

    std::vector<std::string> m_log;
    int m_i4LoadResult = RC_SUCCESS;
    int m_i4EncodeResult = RC_SUCCESS;
    int m_i4Status = 1;
    // What Decode(list) finds, by element name.
    std::map<std::string, CMessageAttributeList> m_elements;
    // Elements whose read fails with the given code.
    std::map<std::string, int> m_decodeFailures;
    // What the sequence reads find, by wrapper name; absent names give -8.
    std::map<std::string, std::deque<CMessageAttributeList>> m_sequences;
    int m_i4SequenceResult = RC_SUCCESS;

private:
    int Sequence(const std::string& parent, const std::deque<CMessageAttributeList>& lists)
    {
        std::string text = "EncodeSequence(" + parent;
        for (const CMessageAttributeList& list : lists)
        {
            text += "," + Describe(list);
        }
        m_log.push_back(text + ")");
        return m_i4EncodeResult;
    }
    int Members(const PString& name, std::deque<CMessageAttributeList>& lists)
    {
        if (m_i4SequenceResult != RC_SUCCESS)
        {
            return m_i4SequenceResult;
        }
        auto found = m_sequences.find(name.c_str());
        if (found == m_sequences.end())
        {
            return RC_NOT_FOUND;
        }
        lists.insert(lists.end(), found->second.begin(), found->second.end());
        return RC_SUCCESS;
    }

    CXmlElement m_clDocument;
};
