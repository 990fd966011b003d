/*
 * Keys a replay's recorded replies by the bytes of chosen request ranges. parse_byte_ranges turns
 * text such as "0-3,14-" into byte_range values. replay_table::key builds the lookup string from
 * those ranges. add files each entry's reply under its request key, and answer hands replies back
 * in the order they were recorded. A table with no ranges compares the whole request.
 */
#include "appcnode/replay_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

// A decimal offset at the start of text; advances text past it. False when there is none.
bool take_offset(std::string_view& text, std::size_t& offset) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Allowing at most 9 digits keeps the value below 10^9, so strtoul cannot overflow here on any
  // platform. A longer number is refused rather than clamped.
  if (digits == 0 || digits > 9) return false;
  offset = std::strtoul(std::string(text.substr(0, digits)).c_str(), nullptr, 10);
  text.remove_prefix(digits);
  return true;
}

}  // namespace

bool parse_byte_ranges(const std::string& text, std::vector<byte_range>& ranges,
                       std::string& error) {
  // ranges is cleared first. On failure it keeps the ranges parsed before the bad item.
  ranges.clear();
  std::size_t start = 0;
  // "<=" lets the text after the last comma count as an item. That is how "" and a trailing or
  // doubled comma each yield an empty item, which fails.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    // Every space is removed, not only those at the ends. So " 5 " reads as 5, and "1 2" reads as
    // 12.
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    std::string_view rest = item;
    byte_range range;
    bool good = take_offset(rest, range.first);
    range.last = range.first;
    if (good && !rest.empty()) {
      // After N, only "-" may follow. Then either nothing ("N-", open_end) or a second number that
      // uses up the rest and is not smaller. "7-2" and "1-2x" fail here.
      good = rest.front() == '-';
      rest.remove_prefix(1);
      if (good && rest.empty()) {
        range.last = open_end;
      } else if (good) {
        good = take_offset(rest, range.last) && rest.empty() && range.last >= range.first;
      }
    }
    if (!good) {
      error = "\"" + item + "\" is not a byte range (N-M with M >= N, N, or N-)";
      return false;
    }
    ranges.push_back(range);
    start = comma + 1;
  }
  return true;
}

replay_table::replay_table(std::vector<byte_range> match) : match_(std::move(match)) {}

std::string replay_table::key(std::span<const unsigned char> request) const {
  // With no ranges the key is the raw request, so any difference in any byte makes a different
  // request.
  if (match_.empty()) return std::string(request.begin(), request.end());
  std::string bytes;
  for (const byte_range& range : match_) {
    // Both ends are clamped to the request size. On "DPRX" (size 4), range 14- gives first=4,
    // last=4, count 0. Range 0-3 gives first 0, last min(4,4)=4, count 4.
    std::size_t first = std::min(range.first, request.size());
    std::size_t last =
        range.last == open_end ? request.size() : std::min(range.last + 1, request.size());
    std::size_t count = last > first ? last - first : 0;
    // The count goes in as three bytes, low byte first. A range cut to 0 bytes therefore still
    // adds three zero bytes, and "DPR" (count 3) cannot match "DPRX" (count 4).
    bytes += static_cast<char>(count & 0xFF);
    bytes += static_cast<char>(count >> 8 & 0xFF);
    bytes += static_cast<char>(count >> 16 & 0xFF);
    bytes.append(request.begin() + static_cast<long>(first),
                 request.begin() + static_cast<long>(first + count));
  }
  return bytes;
}

void replay_table::add(replay_entry entry) {
  // A repeated key appends to the replies already recorded under it, keeping their order. The
  // entry's source plays no part.
  by_request_[key(entry.request)].recorded.push_back(std::move(entry.reply));
}

const std::vector<unsigned char>* replay_table::answer(std::span<const unsigned char> request) {
  auto found = by_request_.find(key(request));
  if (found == by_request_.end()) return nullptr;
  replies& replies = found->second;
  // The vector under a key is filled only by add, so it holds at least one reply, and next never
  // passes its last index.
  const std::vector<unsigned char>& reply = replies.recorded[replies.next];
  // next stops at the last reply, so once the recorded ones are used up, the last keeps being
  // returned.
  if (replies.next + 1 < replies.recorded.size()) ++replies.next;
  return &reply;
}
