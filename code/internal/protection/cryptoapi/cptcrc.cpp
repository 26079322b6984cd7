/*
 * Forwards a running CRC-32 to updateCRC32 without the final complement.
 */
#include "cptcrc.h"

#include "pcrc32.h"

uint32_t cptiCrc32Update(uint32_t crc, const uint8_t* data, size_t len)
{
    return updateCRC32(crc, data, len);
}
