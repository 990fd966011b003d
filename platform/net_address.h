// What the two socket layers share, for their sources only: the resolver's headers, the opaque
// address list as the resolver's own list, and setting the error net_last_error reports.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net.h"

inline addrinfo* first_address(const net_address* list) {
  return reinterpret_cast<addrinfo*>(const_cast<net_address*>(list));
}

void net_set_last_error(int code);
