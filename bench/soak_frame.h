// Framed requests and replies as the soak clients exchange them with the services.
#pragma once

#include <string>

#include "platform/net.h"

// One frame of body on the socket; true when all of it went.
bool soak_send_frame(net_socket socket, const std::string& body);
// The body of one frame, or false when the frame did not come whole or announces more than
// the services' 5000-byte buffers.
bool soak_receive_frame(net_socket socket, std::string& body);
// Shuts down the sending direction, then closes.
void soak_close(net_socket socket);
