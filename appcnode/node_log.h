// The node's log: one line per event on standard error, each starting with the local time.
//
// Names and texts in a line may come from clients (TP and LU names, conversation data in
// messages); no client can break a line or send the terminal a control sequence: control bytes
// (0x00..0x1F, 0x7F) and the backslash are shown escaped in the message ("\n", "\x1b", "\\"),
// so that every line is the node's own and can be read back unambiguously.
//
// Threading: callable from any thread; each line goes out in one write.
#pragma once

#include <string>
#include <string_view>

void node_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// text with control bytes and backslashes escaped as node_log shows them.
std::string escaped_for_log(std::string_view text);
