/*
 * Destroys a manager without calling Terminate, which the owner must do first.
 */
#include "cbasemanager.h"

CBaseManager::~CBaseManager() = default;
