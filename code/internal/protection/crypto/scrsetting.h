#pragma once

class CConfigFile;

// The setting that replaces the built-in scrambling key material: key
// "scramblekeyfile" of the section "security" names a file that holds the
// material as 848 hexadecimal digits (a line feed may follow). Without the
// key the built-in material stays. The file must be readable by its owner
// only, since it is as secret as the records it protects.

// 1 (replaced); -8 no such file; -6 the file is open to group or others; -7
// not the expected form.
int scrLoadKeyMaterialFile(const char* path);
// 1 when the key is absent or the file was loaded; else scrLoadKeyMaterialFile's code.
int scrApplyKeyMaterialSetting(const CConfigFile& config);
