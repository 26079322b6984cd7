/*
 * Supplies the out-of-line destructor; the class itself adds no state to release.
 */
#include "cgetlistreq.h"

CGetListReq::~CGetListReq() = default;
