/*
 * Waits for one handler, then polls without sleeping until a full window passes with nothing
 * ready, and returns when run_one finds no work.
 */
#include "appcnode/event_loop.h"

#include <thread>

void run_event_loop(asio::io_context& io, std::chrono::microseconds busy_poll_window) {
  using clock_type = std::chrono::steady_clock;
  if (busy_poll_window.count() <= 0) {
    io.run();
    return;
  }
  while (io.run_one() > 0) {
    clock_type::time_point polling_ends = clock_type::now() + busy_poll_window;
    while (!io.stopped() && clock_type::now() < polling_ends) {
      if (io.poll() > 0) {
        // Any handler run restarts the window.
        polling_ends = clock_type::now() + busy_poll_window;
      } else {
        std::this_thread::yield();  // a busy machine runs the clients in the meantime
      }
    }
  }
}
