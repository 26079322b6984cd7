/*
 * Wraps JsonCpp so that callers work with PString texts and return codes. Both Parse forms end in
 * the one that takes a length, where the reader is set up, and ParseObject adds the check that the
 * root is an object. GetString builds on Has to tell an absent member from one of the wrong type.
 */
#include "webjson.h"

#include <memory>
#include <sstream>

#include "creturncode.h"

namespace WebJson
{
int Parse(const PString& text, Json::Value& root, PString& errors)
{
    return Parse(text.c_str(), text.size(), root, errors);
}

int Parse(const char* text, unsigned int length, Json::Value& root, PString& errors)
{
    try
    {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        // Nesting beyond what any answer needs is refused.
        builder["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string messages;
        if (!reader->parse(text, text + length, &root, &messages))
        {
            errors = PString(messages.c_str());
            return RC_PARSE_ERROR;
        }
        return RC_SUCCESS;
    }
    catch (const std::exception& e)
    {
        errors = PString(e.what());
        return RC_PARSE_ERROR;
    }
}

int ParseObject(const PString& text, Json::Value& root, stP_RETURNINFO* info)
{
    PString errors;
    PString failure;
    if (Parse(text, root, errors) != RC_SUCCESS)
    {
        failure = PString("Failed to parse response: ") + errors;
    }
    else if (!root.isObject())
    {
        failure = PString("Unexpected message structure");
    }
    else
    {
        return RC_SUCCESS;
    }
    if (info != nullptr)
    {
        P_setInfoMessage(failure.c_str(), info->m_szMessage);
    }
    return RC_PARSE_ERROR;
}

PString Write(const Json::Value& value)
{
    try
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["commentStyle"] = "None";
        std::string text = Json::writeString(builder, value);
        text += '\n';
        return PString(text.c_str());
    }
    catch (...)
    {
        // Written text ends in a line feed, so an empty string can only mean failure.
        return PString();
    }
}

bool Has(const Json::Value& object, const char* name)
{
    // The type is tested first because JsonCpp's isMember raises an error on values such as arrays
    // or strings.
    return object.isObject() && object.isMember(name) && !object[name].isNull();
}

int GetString(const Json::Value& object, const char* name, PString& out)
{
    if (!Has(object, name))
    {
        return RC_FAILED;
    }
    const Json::Value& member = object[name];
    if (!member.isString())
    {
        return RC_PARSE_ERROR;
    }
    const std::string text = member.asString();
    out = PString();
    out.Append(static_cast<unsigned int>(text.size()), text.data());
    return RC_SUCCESS;
}
} // namespace WebJson
