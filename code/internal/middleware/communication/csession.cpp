/*
 * Starts a session with login time and port number zero.
 */
#include "csession.h"

CSession::CSession() : m_i8LoginTime(0), m_i4PortNumber(0) {}
