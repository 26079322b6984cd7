/*
 * Replaces the scrambling key material from a file named in the configuration: the path is looked
 * up, the file's permission bits are checked before it is opened, and its digits go to
 * scrSetKeyMaterialHex, which installs them for the process.
 */
#include "scrsetting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <string>
#include <sys/stat.h>

#include "cconfigfile.h"
#include "creturncode.h"
#include "pstring.h"
#include "scr.h"

int scrLoadKeyMaterialFile(const char* path)
{
    if (path == nullptr || *path == '\0')
    {
        return RC_INVALID_PARAMETER;
    }
    struct stat st;
    if (stat(path, &st) != 0)
    {
        return errno == ENOENT ? RC_NOT_FOUND : RC_ACCESS_DENIED;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        return RC_ACCESS_DENIED;
    }
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
    {
        return errno == ENOENT ? RC_NOT_FOUND : RC_ACCESS_DENIED;
    }
    // Three bytes beyond the 848 digits, plus the terminator, let an overlong text show: digits
    // with CR LF read as 850 and trim to 848, while an 849th digit fails the length test.
    char text[2 * SCR_KEY_MATERIAL_SIZE + 4];
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    size_t length = n;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
    {
        --length;
    }
    text[length] = '\0';
    int rc =
        length == 2 * SCR_KEY_MATERIAL_SIZE && scrSetKeyMaterialHex(text) == 1 ? RC_SUCCESS : RC_PARSE_ERROR;
    // The digits are secret, so the stack copy is wiped on failure too.
    OPENSSL_cleanse(text, sizeof(text));
    return rc;
}

int scrApplyKeyMaterialSetting(const CConfigFile& config)
{
    PString path;
    if (config.GetValue("security", "scramblekeyfile", path) != RC_SUCCESS || path.c_str()[0] == '\0')
    {
        return RC_SUCCESS;
    }
    return scrLoadKeyMaterialFile(path.c_str());
}
