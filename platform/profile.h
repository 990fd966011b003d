// The private-profile reader: the value of one key of one section of an ini file.
// On Windows this is the system's reader; elsewhere ours, which reads ini files the same way:
// section and key names compared regardless of letter case; blanks and tabs around names and
// values dropped; one pair of matching quotes around a value removed; no inline comments;
// CRLF and LF; a file that starts with a UTF-8 or UTF-16 byte-order mark is decoded from that
// encoding (and handed back in code page 1252), the mark itself dropped; the first matching key of
// the first matching section wins. The value (or default_value when the key is absent; null means
// "") is cut to size - 1 characters and terminated; returns the number of characters copied, 0 when
// the file, section or key is missing or the value is empty.
#pragma once

#include <cstdint>

std::uint32_t profile_get_string(const char* section, const char* key, const char* default_value,
                                 char* buffer, std::uint32_t size, const char* file);

// 0 when the ini file can be read, else the reason as an errno value. The file is the one
// profile_get_string reads (on Windows a bare name is looked up in the Windows directory).
int profile_file_error(const char* file);
