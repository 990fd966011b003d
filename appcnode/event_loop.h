// The node's event loop. It sleeps whenever nothing is ready, unless BUSY_POLL_US asks it to
// keep polling for a while after each event: on a machine with cores to spare that saves the
// wake-up of a sleeping process, at the cost of CPU the node's clients may need.
#pragma once

#include <chrono>

#include <asio.hpp>

// Runs handlers until the context is stopped or runs out of work. A window of zero sleeps
// whenever nothing is ready, as io_context::run does.
void run_event_loop(asio::io_context& io, std::chrono::microseconds busy_poll_window);
