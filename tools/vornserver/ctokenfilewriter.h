#pragma once

#include <string>

// Writes the token file of a numeric token element as the central server
// delivers it under "tokenelements/<label>": the element (numeric, one
// table of 1000 three-digit entries, one round) and that table, a random
// permutation of 0..999.
class CTokenFileWriter
{
public:
    // Empty on success, else why the file could not be made. The file gets
    // mode 0600 and appears whole (written to a temporary name first).
    static std::string Write(const std::string& path, const std::string& label);
};
