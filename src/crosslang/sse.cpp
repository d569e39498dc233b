/*
 * Decodes server-sent events incrementally over one shared SseDecoder. split_sse_lines cuts
 * arriving pieces into lines, feed_sse_line applies each line to the decoder, and take_sse_event
 * emits the gathered event on an empty line. flush_sse ends the body. Once overflowed is set,
 * split_sse_lines and flush_sse return nothing.
 */
#include "crosslang/sse.h"

#include "base/text.h"

namespace korva::crosslang {

std::optional<SseEvent> feed_sse_line(SseDecoder& d, std::string_view line) {
  if (line.empty()) return take_sse_event(d);
  if (line.front() == ':') return std::nullopt;
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The +1 counts the newline that joins each data line to the next, so the limit bounds the
    // joined data.
    d.data_bytes += value.size() + 1;
    if (d.data_bytes > kSseLimit) {
      d.overflowed = true;
      // The data lines gathered so far are kept. The line loop in split_sse_lines stops on the
      // flag, and later calls return nothing.
      return std::nullopt;
    }
    d.data_lines.emplace_back(value);
  } else if (field == "event") {
    d.event = std::string(value);
  }
  return std::nullopt;
}

std::optional<SseEvent> take_sse_event(SseDecoder& d) {
  std::optional<SseEvent> out;
  if (!d.data_lines.empty()) {
    SseEvent e;
    for (std::size_t i = 0; i < d.data_lines.size(); ++i) {
      if (i > 0) e.data += '\n';
      e.data += d.data_lines[i];
    }
    e.event = std::move(d.event);
    out = std::move(e);
  }
  d.data_lines.clear();
  d.data_bytes = 0;
  d.event.reset();
  return out;
}

std::vector<SseEvent> split_sse_lines(SseDecoder& d, std::string_view piece) {
  std::vector<SseEvent> events;
  if (d.overflowed) return events;
  if (d.skip_line_feed && !piece.empty()) {
    if (piece.front() == '\n') piece.remove_prefix(1);
    d.skip_line_feed = false;
  }
  // The rest of earlier pieces holds no line end: only the new bytes are searched.
  std::size_t searched = d.buffer.size();
  d.buffer.append(piece);
  std::size_t start = 0;
  while (!d.overflowed) {
    std::size_t end = d.buffer.find_first_of("\r\n", searched);
    if (end == std::string::npos) break;
    std::size_t next = end + 1;
    if (d.buffer[end] == '\r') {
      // Example: pieces "a\r" and "\nb" yield the line "a" once, instead of "a" followed by an
      // empty line that would end the event early.
      if (next == d.buffer.size()) d.skip_line_feed = true;
      else if (d.buffer[next] == '\n') ++next;
    }
    std::string line = text::lossy_utf8(std::string_view(d.buffer).substr(start, end - start));
    if (auto e = feed_sse_line(d, line)) events.push_back(std::move(*e));
    start = searched = next;
  }
  d.buffer.erase(0, start);
  // Only the unfinished tail remains at this point, so this check bounds a line that never ends.
  if (d.buffer.size() > kSseLimit) d.overflowed = true;
  if (d.overflowed) d.buffer.clear();
  return events;
}

std::vector<SseEvent> flush_sse(SseDecoder& d) {
  std::vector<SseEvent> events;
  if (d.overflowed) return events;
  if (!d.buffer.empty()) {
    std::string line = text::lossy_utf8(d.buffer);
    d.buffer.clear();
    if (auto e = feed_sse_line(d, line)) events.push_back(std::move(*e));
  }
  if (auto e = take_sse_event(d)) events.push_back(std::move(*e));
  return events;
}

}  // namespace korva::crosslang
