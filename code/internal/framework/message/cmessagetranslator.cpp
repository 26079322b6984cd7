#include "cmessagetranslator.h"

#include "creturncode.h"

int CMessageTranslator::Terminate()
{
    return RC_SUCCESS;
}

int CMessageTranslator::Decode(CMessageAttributeList& list)
{
    std::deque<CMessageAttributeList> members;
    const int result = Decode(members, list.GetName());
    if (result != RC_SUCCESS)
    {
        return result;
    }
    if (members.size() != 1)
    {
        return RC_FAILED;
    }
    list = members.front();
    return RC_SUCCESS;
}

int CMessageTranslator::AddPrinted(std::string /*printed*/)
{
    return RC_NOT_SUPPORTED;
}
