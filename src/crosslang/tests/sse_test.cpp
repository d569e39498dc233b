// Server-sent events: field lines, events ended by empty lines, line ends cut
// anywhere between pieces, the end of the body, and the bounds.
#include "crosslang/sse.h"

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

std::vector<SseEvent> decode_in_pieces(std::string_view body, std::size_t piece) {
  SseDecoder d;
  std::vector<SseEvent> out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    for (auto& e : split_sse_lines(d, body.substr(at, piece))) out.push_back(std::move(e));
  }
  for (auto& e : flush_sse(d)) out.push_back(std::move(e));
  return out;
}

TEST(FeedSseLine, FieldLines) {
  struct Case {
    std::vector<std::string_view> lines;
    std::optional<SseEvent> event;  // what the closing empty line gives
  };
  const Case cases[] = {
      {{"data:hello"}, SseEvent{"hello", std::nullopt}},
      {{"data: hello"}, SseEvent{"hello", std::nullopt}},
      {{"data:  hello"}, SseEvent{" hello", std::nullopt}},
      {{"data"}, SseEvent{"", std::nullopt}},
      {{": keep-alive"}, std::nullopt},
      {{"id: 7", "retry: 10"}, std::nullopt},
      {{"data: a", "data: b"}, SseEvent{"a\nb", std::nullopt}},
      {{"event: first", "event: delta", "data: {}"}, SseEvent{"{}", "delta"}},
      {{"event: ping"}, std::nullopt},
      {{"data: a:b: c"}, SseEvent{"a:b: c", std::nullopt}},
      {{"Data: x", "data : y"}, std::nullopt},  // field names are exact
  };
  for (const Case& c : cases) {
    SseDecoder d;
    for (auto line : c.lines) EXPECT_FALSE(feed_sse_line(d, line)) << line;
    EXPECT_EQ(feed_sse_line(d, ""), c.event) << c.lines.front();
  }
}

TEST(FeedSseLine, AnEmptyLineWithoutDataForgetsThePendingName) {
  SseDecoder d;
  feed_sse_line(d, "event: ping");
  EXPECT_FALSE(feed_sse_line(d, ""));
  feed_sse_line(d, "data: x");
  EXPECT_EQ(feed_sse_line(d, ""), (SseEvent{"x", std::nullopt}));
  EXPECT_FALSE(take_sse_event(d));
}

TEST(SplitSseLines, EveryCutOfTheBodyGivesTheSameEvents) {
  const std::string body =
      "event: a\r\ndata: one\r\n\r\n"  // CR LF
      "data: two\rdata: 2\r\r"          // CR alone
      ": comment\n"
      "data: three\n\n"
      "data: caf\xc3\xa9 \xff\n\n"  // UTF-8 kept, a stray byte replaced
      "data: last";                 // no line end at all
  const std::vector<SseEvent> expected = {
      {"one", "a"}, {"two\n2", std::nullopt}, {"three", std::nullopt}, {"caf\xc3\xa9 \xef\xbf\xbd", std::nullopt},
      {"last", std::nullopt}};
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    EXPECT_EQ(decode_in_pieces(body, piece), expected) << "pieces of " << piece;
  }
}

TEST(SplitSseLines, ACarriageReturnEndingAPieceSwallowsOnlyOneLineFeed) {
  SseDecoder d;
  EXPECT_TRUE(split_sse_lines(d, "data: x\r").empty());
  EXPECT_TRUE(d.skip_line_feed);
  // The LF belongs to the CR; the next LF is the empty line that ends the event.
  auto events = split_sse_lines(d, "\n\n");
  EXPECT_EQ(events, (std::vector<SseEvent>{{"x", std::nullopt}}));
  // An empty piece keeps the mark for the next one.
  split_sse_lines(d, "data: y\r");
  split_sse_lines(d, "");
  EXPECT_TRUE(d.skip_line_feed);
  EXPECT_EQ(split_sse_lines(d, "\n\n"), (std::vector<SseEvent>{{"y", std::nullopt}}));
}

TEST(FlushSse, DeliversWhatTheBodyLeftUnended) {
  struct Case {
    std::string_view body;
    std::vector<SseEvent> at_end;
  };
  const Case cases[] = {
      {"data: a\n\n", {}},
      {"data: a\n", {{"a", std::nullopt}}},
      {"data: a", {{"a", std::nullopt}}},
      {"data: a\n\ndata: b", {{"b", std::nullopt}}},
      {"event: x\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SseDecoder d;
    split_sse_lines(d, c.body);
    EXPECT_EQ(flush_sse(d), c.at_end) << c.body;
    EXPECT_TRUE(d.buffer.empty());
  }
}

TEST(SplitSseLines, AnUnendedLineOrEventOverTheBoundStopsTheDecoder) {
  const std::string chunk(1 << 20, 'x');
  SseDecoder line;
  split_sse_lines(line, "data: ");
  for (int i = 0; i < 15; ++i) split_sse_lines(line, chunk);
  split_sse_lines(line, std::string_view(chunk).substr(6));
  EXPECT_FALSE(line.overflowed);  // exactly 16 MiB
  split_sse_lines(line, "x");
  EXPECT_TRUE(line.overflowed);
  EXPECT_TRUE(line.buffer.empty());
  EXPECT_TRUE(split_sse_lines(line, "\n\ndata: z\n\n").empty());
  EXPECT_TRUE(flush_sse(line).empty());

  // Many short data lines of one event that never ends.
  SseDecoder event;
  const std::string data_line = "data: " + chunk + "\n";
  for (int i = 0; i < 17 && !event.overflowed; ++i) EXPECT_TRUE(split_sse_lines(event, data_line).empty());
  EXPECT_TRUE(event.overflowed);
  EXPECT_LE(event.data_bytes, kSseLimit + data_line.size());
}

}  // namespace
}  // namespace korva::crosslang
