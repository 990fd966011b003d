// hostgate's buffers: those of the host conversation and those of one transfer with a server.
#pragma once

#include "gateway/frame.h"

struct hostgate_host_buffers {
  message_buffer message, reply;
};
struct hostgate_server_buffers {
  message_buffer length, message, unconverted, reply;
};
static_assert(sizeof(hostgate_host_buffers) == 2 * message_buffer_size);
