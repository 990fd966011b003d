// The numbered messages of a soak run, whose every byte follows from their number, so that a
// reply, a server's request and a log line can each be checked on its own; and the checks of
// the services' logs against them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// True once the file holds text (waits at most 10 seconds).
bool soak_wait_for_text(const std::string& path, const std::string& text);

// Message number index of a run named tag ("SOAK", "BURST", ...): the tag, the number in six
// digits, a blank, then 8 to 71 printable characters that depend on the number.
std::string soak_message(const std::string& tag, long index);
// The number of a message of the tag, or -1 when text is not exactly such a message.
long soak_message_index(const std::string& tag, const std::string& text);
// What the benchmarks' TCP server answers to a request: "ANSWER " and the request.
std::string soak_server_reply(const std::string& request);

// The text between "label: [" and the last "]" of every line of the log that starts so, in
// the order of the log.
std::vector<std::string> soak_log_fields(const std::string& path, const std::string& label);
// How many fields from position on are, in this order, lead followed by the messages of tag
// with the given numbers; position moves past them.
long soak_count_in_order(const std::vector<std::string>& fields, std::size_t& position,
                         const std::string& lead, const std::string& tag,
                         const std::vector<long>& numbers);
// 0, 1, ... count-1.
std::vector<long> soak_numbers(long count);
