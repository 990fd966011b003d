// netgate's buffers: those of one client connection and those of its host conversation.
#pragma once

#include "gateway/frame.h"

struct netgate_connection_buffers {
  message_buffer length, request, unconverted, client_reply;
};
struct netgate_host_buffers {
  message_buffer request, reply;
};
static_assert(sizeof(netgate_host_buffers) == 2 * message_buffer_size);
