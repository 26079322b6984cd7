/*
 * Defines the observer's destructor, which does not detach it from its subjects.
 */
#include "cbaseobserver.h"

CBaseObserver::~CBaseObserver() = default;
