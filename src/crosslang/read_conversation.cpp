/*
 * Reads a conversation on a detached worker thread and turns the raw window reading into
 * attributed messages. read_conversation spawns the worker, which runs read_window_messages and
 * sends its outcome over a channel. The caller waits at most the timeout, then closes its end, so
 * a late outcome is dropped. assemble_conversation orders the candidates top to bottom and hands
 * authors down to aligned messages below. It then classifies each candidate by horizontal side,
 * derives own and contact name sets from authors and titles, and gives each kept message a sender.
 */
#include "crosslang/read_conversation.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "crosslang/read_window.h"
#include "crosslang/screen_text.h"

namespace korva::crosslang {

namespace {

using Outcome = std::expected<WindowReading, ContextError>;

// Authors within this share of the chat area's width (at least kMinAlignment
// pixels) of the message above line up with it.
constexpr double kAlignmentShare = 0.05;
// For example, an area 400 wide gives a tolerance of 20 pixels, while one 100 wide gives 5, which
// is raised to 8.
constexpr double kMinAlignment = 8.0;
// A message is on the right when it starts past this share of the area and
// ends within the right margin; on the left when it starts before the left one.
constexpr double kRightStartShare = 0.25;
constexpr double kRightMarginShare = 0.15;
constexpr double kLeftStartShare = 0.2;

enum class Side : std::uint8_t { Left, Right, Undecided };

// Clamps to SteadyTime::max() instead of overflowing, so a huge timeout means an unbounded
// deadline and wait.
SteadyTime saturating_add(SteadyTime t, std::chrono::nanoseconds d) {
  const auto room = SteadyTime::max() - t;
  if (d >= room) return SteadyTime::max();
  return t + std::chrono::duration_cast<SteadyTime::duration>(d);
}

// Both shares are relative to the area's width. For example, with area x 0 and width 1000, a rect
// spanning 300–900 has rel_left 0.3 and rel_right 0.1, so it is Right. One starting at 100 is
// Left. One spanning 220–500 is Undecided.
Side side_of(const Rect& rect, const Rect& area) {
  if (!area.valid() || !rect.valid()) return Side::Undecided;
  const double rel_left = (rect.x - area.x) / area.width;
  const double rel_right = (area.x + area.width - rect.right()) / area.width;
  if (rel_left > kRightStartShare && rel_right < kRightMarginShare) return Side::Right;
  if (rel_left < kLeftStartShare) return Side::Left;
  return Side::Undecided;
}

// The name a title gives: the part before " - " and " | ", without a leading "@".
std::optional<std::string> title_handle(const std::vector<std::string>& titles) {
  // Titles are tried in order, document title before window title. A separator that is absent
  // leaves the part whole. For example, "@someone - Inbox" yields "someone" if looks_like_name
  // accepts it.
  for (const std::string& title : titles) {
    std::string_view part = title;
    part = part.substr(0, part.find(" - "));
    part = part.substr(0, part.find(" | "));
    std::string handle = text::trim(part);
    if (handle.starts_with('@')) handle = text::trim(std::string_view(handle).substr(1));
    if (looks_like_name(handle)) return handle;
  }
  return std::nullopt;
}

// The order of precedence is: a known own name or own flag, then the right side in a two-sided
// layout, then a known contact, then the left side. After that, any other author counts as Them
// once some own name is known. An authorless message is decided only by its own flag and its side.
MessageSender sender_of(const MessageCandidate& m, Side side, bool two_sided, const std::set<std::string>& own_names,
                        const std::set<std::string>& contact_names) {
  if (m.author) {
    const std::string a = text::to_lower(*m.author);
    if (own_names.contains(a) || m.own) return MessageSender::Me;
    if (side == Side::Right && two_sided) return MessageSender::Me;
    if (contact_names.contains(a)) return MessageSender::Them;
    if (side == Side::Left && two_sided) return MessageSender::Them;
    if (!own_names.empty()) return MessageSender::Them;
    return MessageSender::Unknown;
  }
  if (m.own) return MessageSender::Me;
  if (side == Side::Right && two_sided) return MessageSender::Me;
  if (side == Side::Left && two_sided) return MessageSender::Them;
  return MessageSender::Unknown;
}

}  // namespace

std::expected<ScreenConversation, ContextError> assemble_conversation(WindowReading reading,
                                                                      std::uint64_t max_messages) {
  std::vector<MessageCandidate>& c = reading.messages;

  std::vector<std::string> titles;
  if (reading.document_title && !reading.document_title->empty()) titles.push_back(*reading.document_title);
  if (!reading.window_title.empty()) titles.push_back(reading.window_title);

  // The stable sort keeps the reading's order for equal tops. If any rect is invalid, the
  // reading's order stays untouched.
  if (std::all_of(c.begin(), c.end(), [](const MessageCandidate& m) { return m.rect.valid(); }))
    std::stable_sort(c.begin(), c.end(), [](const MessageCandidate& a, const MessageCandidate& b) {
      return std::strong_order(a.rect.y, b.rect.y) < 0;
    });

  const double tolerance =
      std::isnan(reading.area.width) ? kMinAlignment : std::max(kAlignmentShare * reading.area.width, kMinAlignment);
  for (std::size_t i = 1; i < c.size(); ++i) {
    MessageCandidate& m = c[i];
    const MessageCandidate& above = c[i - 1];
    // The loop runs top to bottom and m receives its author before the next step, so a run of
    // aligned authorless messages all inherit the first author above them.
    if (m.author || !above.author || !m.rect.valid() || !above.rect.valid()) continue;
    // The negated form treats a NaN difference as not aligned.
    if (!(std::abs(m.rect.x - above.rect.x) < tolerance)) continue;
    m.author = above.author;
    m.own = m.own || above.own;
  }

  std::vector<Side> sides;
  bool any_left = false, any_right = false;
  for (const MessageCandidate& m : c) {
    sides.push_back(side_of(m.rect, reading.area));
    any_left = any_left || sides.back() == Side::Left;
    any_right = any_right || sides.back() == Side::Right;
  }
  // Sides decide a sender only when both Left and Right appear; in a single-column layout they are
  // ignored.
  const bool two_sided = any_left && any_right;

  std::set<std::string> own_names, author_names, contact_names;
  for (const MessageCandidate& m : c) {
    if (!m.author) continue;
    std::string lower = text::to_lower(*m.author);
    if (m.own) own_names.insert(lower);
    author_names.insert(std::move(lower));
  }
  // A contact is a non-own author whose match key, at least 2 characters after trimming, occurs
  // inside some title's match key.
  for (const std::string& name : author_names) {
    if (own_names.contains(name)) continue;
    const std::string key = name_match_key(name);
    if (text::char_count(text::trim(key)) < 2) continue;
    if (std::any_of(titles.begin(), titles.end(),
                    [&](const std::string& t) { return name_match_key(t).find(key) != std::string::npos; }))
      contact_names.insert(name);
  }

  const std::optional<std::string> handle = title_handle(titles);
  // A title handle names the other party, so every author other than the handle becomes own.
  // Otherwise, with exactly two authors, no own name and one contact, the remaining author is
  // taken as own.
  if (handle) {
    const std::string lower = text::to_lower(*handle);
    for (const std::string& name : author_names)
      if (name != lower) own_names.insert(name);
  } else if (author_names.size() == 2 && own_names.empty() && contact_names.size() == 1) {
    for (const std::string& name : author_names)
      if (!contact_names.contains(name)) own_names.insert(name);
  }

  // Keeps the last max_messages candidates. For example, 30 candidates with a maximum of 20 give
  // first = 10. A maximum of 0 keeps nothing, which ends as NoMessages.
  const std::size_t first = c.size() > max_messages ? c.size() - static_cast<std::size_t>(max_messages) : 0;
  ScreenConversation out;
  for (std::size_t i = first; i < c.size(); ++i) {
    const MessageSender sender = sender_of(c[i], sides[i], two_sided, own_names, contact_names);
    out.messages.push_back(ScreenMessage{std::move(c[i].text), std::move(c[i].author), sender});
  }
  if (out.messages.empty()) return std::unexpected(ContextError::of(ContextError::Kind::NoMessages));

  std::set<std::string> them;
  for (const ScreenMessage& m : out.messages)
    if (m.sender == MessageSender::Them && m.author) them.insert(*m.author);
  // The contact is the single distinct Them author. With none or several, it falls back to the
  // title handle, which may be absent.
  if (them.size() == 1) out.contact = *them.begin();
  else out.contact = handle;

  out.compose_rect = reading.compose_rect;
  if (reading.document_title) out.title = std::move(reading.document_title);
  else if (!reading.window_title.empty()) out.title = std::move(reading.window_title);
  out.method = reading.method;
  return out;
}

std::expected<ScreenConversation, ContextError> read_conversation(const ScreenReaderDeps& deps,
                                                                  const ReadTarget& target,
                                                                  const ReadOptions& options) {
  Clock& clock = *deps.clock;
  const SteadyTime start = clock.now();
  const SteadyTime deadline = saturating_add(start, options.timeout);

  auto [tx, rx] = channel<Outcome>();
  SteadyTime started;
  try {
    std::thread reader = spawn_thread(
        "korva-context", [deps, target, mode = options.mode, deadline, tx = std::move(tx)]() mutable {
          // Dropped with the thread's end, sent or not, so the caller never waits on a dead reader.
          Sender<Outcome> sender = std::move(tx);
          // A caller that stopped waiting has closed its end: the outcome is then dropped.
          (void)sender.send(read_window_messages(deps, target, mode, deadline));
        });
    // The wait's limit counts from after the spawn, while the reader's deadline counts from start,
    // before it.
    started = clock.now();
    reader.detach();
  } catch (const std::system_error& e) {
    // A failed spawn is reported as an Other error, and the channel is never waited on.
    return std::unexpected(ContextError::other(fmt::format("thread: {}", e.what())));
  }

  std::expected<Outcome, RecvError> received = rx.recv_until(clock, saturating_add(started, options.timeout));
  // Closing the receiving end makes a late send from the reader fail, so its outcome is dropped.
  rx.close();
  // Any receive failure maps to Timeout, including a reader that ended without sending.
  if (!received) return std::unexpected(ContextError::of(ContextError::Kind::Timeout));
  if (!*received) return std::unexpected(received->error());

  auto conversation = assemble_conversation(std::move(**received), options.max_messages);
  if (!conversation) return conversation;
  conversation->elapsed_ms = whole_ms_between(start, clock.now());
  std::size_t bytes = 0;
  for (const ScreenMessage& m : conversation->messages) bytes += m.text.size();
  log::info(kContextTarget, "korva context: {} messages ({} chars) via {} in {} ms", conversation->messages.size(),
            bytes, display(conversation->method), conversation->elapsed_ms);
  return conversation;
}

ConversationRead to_conversation_read(const ScreenConversation& conversation) {
  ConversationRead read;
  for (const ScreenMessage& m : conversation.messages)
    read.messages.push_back({m.text, m.sender != MessageSender::Me});
  read.heading = conversation.title;
  return read;
}

}  // namespace korva::crosslang
