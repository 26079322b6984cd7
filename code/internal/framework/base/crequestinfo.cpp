#include "crequestinfo.h"
