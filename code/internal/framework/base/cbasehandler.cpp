/*
 * Keeps the handler root's destructor out of line; it doesn't call Terminate().
 */
#include "cbasehandler.h"

CBaseHandler::~CBaseHandler() = default;
