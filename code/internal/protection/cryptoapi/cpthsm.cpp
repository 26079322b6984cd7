/*
 * Refuses zero lengths and null PIN pointers, then passes the arguments unchanged to the PKCS#11
 * side's HSM initialization and returns its result as it is.
 */
#include "cpt.h"
#include "creturncode.h"
#include "pkcs.h"

int cptInitHSM(const char* modulePath, const void* reserved1, uint32_t slotId, const char* label,
               uint32_t labelLen, const uint8_t* soPin, uint32_t soPinLen, const uint8_t* userPin,
               uint32_t userPinLen)
{
    if (labelLen == 0 || soPinLen == 0 || userPinLen == 0 || soPin == nullptr || userPin == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    return pkcsInitHSM(modulePath, reserved1, slotId, label, labelLen, soPin, soPinLen, userPin, userPinLen);
}
