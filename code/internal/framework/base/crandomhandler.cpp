/*
 * Defines the virtual destructor out of line, with no cleanup of its own.
 */
#include "crandomhandler.h"

CRandomHandler::~CRandomHandler() = default;
