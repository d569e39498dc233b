// The server-sent events of a streamed answer: bytes arrive in pieces cut
// anywhere, lines end at LF, CR or CR LF (a CR LF may be cut between two
// pieces), and the field lines of one event are gathered until an empty line
// ends it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::crosslang {

struct SseEvent {
  std::string data;                  // the event's data lines joined by "\n"
  std::optional<std::string> event;  // the value of its last "event" line
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// The most an unfinished line, or the data of one event not yet ended, may
// hold. A server that sends more is broken or hostile; the decoder keeps no
// more than this and says so through `overflowed`.
inline constexpr std::size_t kSseLimit = std::size_t{16} << 20;

// The decoding state of one response.
struct SseDecoder {
  std::string buffer;           // bytes after the last line end
  bool skip_line_feed = false;  // the last piece ended in CR: a leading LF belongs to it
  std::vector<std::string> data_lines;
  std::size_t data_bytes = 0;  // the size of data_lines together
  std::optional<std::string> event;
  bool overflowed = false;  // a line or an event went over kSseLimit
};

// One complete line (without its line end): an empty line ends the pending
// event and returns it when it has data lines; a line starting with ":" is a
// comment; otherwise the field name is the text before the first ":" and the
// value the text after it less one leading space. "data" adds a data line,
// "event" names the event, every other field is ignored.
std::optional<SseEvent> feed_sse_line(SseDecoder& decoder, std::string_view line);

// The pending event, when it has data lines; the pending name and data are
// cleared either way.
std::optional<SseEvent> take_sse_event(SseDecoder& decoder);

// Appends a piece of the body, hands every complete line (decoded as UTF-8,
// ill-formed bytes replaced) to feed_sse_line and returns the events ended by
// it, in order. Once the decoder has overflowed it takes nothing more.
std::vector<SseEvent> split_sse_lines(SseDecoder& decoder, std::string_view piece);

// At the end of the body: the unfinished last line, if any, then the end of
// the pending event; zero, one or two events.
std::vector<SseEvent> flush_sse(SseDecoder& decoder);

}  // namespace korva::crosslang
