#pragma once

#include <json/json.h>

#include "preturninfo.h"
#include "pstring.h"

// JSON as the central-server client reads and writes it. Texts come from the
// compact writer: no blanks, members in ascending key order, one line feed
// at the end. Answers are read with comments allowed. No JsonCpp exception
// leaves these functions.
namespace WebJson
{
// 1 with the parsed root; -7 with the parser's formatted messages.
int Parse(const PString& text, Json::Value& root, PString& errors);
// The same over length bytes that need not end in a zero byte.
int Parse(const char* text, unsigned int length, Json::Value& root, PString& errors);
// Parse for a document that must be an object. 1; -7 with the text
// "Failed to parse response: " and the messages, or "Unexpected message
// structure", in info (when given).
int ParseObject(const PString& text, Json::Value& root, stP_RETURNINFO* info);
// The compact text of value, followed by one line feed.
PString Write(const Json::Value& value);

// A member that must be text. 1 with its value; 0 when it is absent or
// null; -7 when it is of another type.
int GetString(const Json::Value& object, const char* name, PString& out);
// True when the member is present and not null.
bool Has(const Json::Value& object, const char* name);
} // namespace WebJson
