#include "crosslang/clean_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <string>

#include "crosslang/line_rules.h"
#include "crosslang/screen_text.h"

namespace korva::crosslang {

namespace {

// Shares of the frame.
constexpr double kTopBandShare = 0.08;     // title bars and headers above
constexpr double kBottomBandShare = 0.1;   // the input area below, when no composer is known
constexpr double kSideBarMaxShare = 0.9;   // pieces this wide or wider span both panes
constexpr double kComposerMargin = 0.06;   // each side of the composer

// The column profile: 100 columns of 1 % of the width; a side bar's gap may
// start at columns 8 to 45.
constexpr int kColumns = 100;
constexpr int kGapScanStart = 8;
constexpr int kGapScanEnd = 46;
constexpr int kMinGapColumns = 2;
constexpr int kMinAlignedRows = 2;
constexpr double kMinPairingTolerance = 4.0;

constexpr double kColumnSlack = 1.0;
constexpr double kMinLineHeight = 1.0;
constexpr double kDefaultLineHeight = 16.0;
constexpr double kSameLineShare = 0.5;      // of a line height, between centre lines
constexpr double kSameBlockGapShare = 0.6;  // of a line height, between a block and the next piece
constexpr double kAuthorCarryShare = 3.0;   // of a line height, from an author-only block

// IEEE 754 total order, so that every sort is a strict weak order whatever the
// values (negative zero before positive zero).
bool before(double a, double b) { return std::strong_order(a, b) < 0; }

struct Piece {
  std::string text;  // normalised
  Rect rect;
};

struct Block {
  Rect rect;
  std::vector<const Piece*> pieces;
};

struct Line {
  std::string text;
  Rect rect;
};

int column_of(double v, const Rect& frame) {
  double c = std::floor((v - frame.x) / frame.width * kColumns);
  if (!(c >= 0.0)) return 0;
  if (c > kColumns - 1) return kColumns - 1;
  return static_cast<int>(c);
}

// How many pieces left of `split` have a piece right of it on the same row.
int aligned_rows(const std::vector<Piece>& pieces, double split) {
  std::vector<double> right_centres;
  for (const Piece& p : pieces)
    if (p.rect.x >= split) right_centres.push_back(p.rect.centre_y());
  if (right_centres.empty()) return 0;
  std::sort(right_centres.begin(), right_centres.end(), before);
  int count = 0;
  for (const Piece& p : pieces) {
    if (!(p.rect.right() < split)) continue;
    double centre = p.rect.centre_y();
    double tolerance = std::max(p.rect.height, kMinPairingTolerance);
    // The nearest centre on the right decides whether any is close enough.
    auto it = std::lower_bound(right_centres.begin(), right_centres.end(), centre, before);
    double nearest = INFINITY;
    if (it != right_centres.end()) nearest = std::min(nearest, std::abs(*it - centre));
    if (it != right_centres.begin()) nearest = std::min(nearest, std::abs(*(it - 1) - centre));
    if (nearest < tolerance && ++count >= kMinAlignedRows) break;
  }
  return count;
}

// The left edge of the chat column when a side bar (a conversation list, say)
// stands beside it: a gap of at least two empty columns that starts between
// 8 % and 45 % of the width, with at least two rows on its left that line up
// with rows on its right. A later such gap wins.
double left_bound_from_profile(const std::vector<Piece>& pieces, const Rect& frame) {
  std::array<bool, kColumns> marked{};
  for (const Piece& p : pieces) {
    if (!(p.rect.width < kSideBarMaxShare * frame.width)) continue;
    int start = column_of(p.rect.x, frame);
    int end = column_of(p.rect.right(), frame);
    for (int c = start; c <= end; ++c) marked[static_cast<std::size_t>(c)] = true;
  }
  double left = frame.x;
  int m = kGapScanStart;
  for (;;) {
    while (m < kGapScanEnd && marked[static_cast<std::size_t>(m)]) ++m;
    if (m >= kGapScanEnd) break;
    int s = m + 1;
    while (s < kColumns && !marked[static_cast<std::size_t>(s)]) ++s;
    bool marked_before = std::any_of(marked.begin(), marked.begin() + m, [](bool b) { return b; });
    if (marked_before && s - m >= kMinGapColumns && s < kColumns) {
      double split = frame.x + s * frame.width / kColumns;
      if (aligned_rows(pieces, split) >= kMinAlignedRows) left = split;
    }
    if (s >= kGapScanEnd) break;
    m = s;
  }
  return left;
}

double typical_line_height(const std::vector<Piece>& pieces) {
  if (pieces.empty()) return kDefaultLineHeight;
  std::vector<double> heights;
  heights.reserve(pieces.size());
  for (const Piece& p : pieces) heights.push_back(p.rect.height);
  std::stable_sort(heights.begin(), heights.end(), before);
  return std::max(heights[heights.size() / 2], kMinLineHeight);
}

std::vector<Block> group_blocks(const std::vector<Piece>& pieces, double u) {
  std::vector<Block> blocks;
  for (const Piece& p : pieces) {
    if (!blocks.empty()) {
      Block& last = blocks.back();
      const Rect& prev = last.pieces.back()->rect;
      bool same_line = std::abs(p.rect.centre_y() - prev.centre_y()) < kSameLineShare * u;
      double overlap = std::min(p.rect.right(), last.rect.right()) - std::max(p.rect.x, last.rect.x);
      bool just_below = p.rect.y - last.rect.bottom() <= kSameBlockGapShare * u && overlap > 0.0;
      if (same_line || just_below) {
        last.rect = rect_union(last.rect, p.rect);
        last.pieces.push_back(&p);
        continue;
      }
    }
    blocks.push_back(Block{p.rect, {&p}});
  }
  return blocks;
}

std::vector<Line> lines_of(const Block& block, double u) {
  std::vector<const Piece*> sorted = block.pieces;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Piece* a, const Piece* b) { return before(a->rect.y, b->rect.y); });
  std::vector<std::vector<const Piece*>> rows;
  for (const Piece* p : sorted) {
    if (rows.empty() || !(std::abs(p->rect.centre_y() - rows.back().front()->rect.centre_y()) < kSameLineShare * u))
      rows.emplace_back();
    rows.back().push_back(p);
  }
  std::vector<Line> lines;
  for (std::vector<const Piece*>& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const Piece* a, const Piece* b) { return before(a->rect.x, b->rect.x); });
    Line line;
    for (const Piece* p : row) {
      if (!line.text.empty()) line.text += ' ';
      line.text += p->text;
      line.rect = rect_union(line.rect, p->rect);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

CleanedMessages clean_messages(const std::vector<TextPiece>& input, const Rect& window,
                               const std::optional<Rect>& composer) {
  Rect frame = window;
  if (!frame.valid()) {
    frame = Rect{};
    for (const TextPiece& p : input) frame = rect_union(frame, p.rect);
  }
  if (!frame.valid()) return CleanedMessages{{}, frame};
  const double W = frame.width;
  const double H = frame.height;

  // The band between the window's header and its input area.
  const double top_limit = frame.y + kTopBandShare * H;
  const double bottom_limit = composer ? composer->y : frame.y + H - kBottomBandShare * H;
  std::vector<Piece> band;
  for (const TextPiece& p : input) {
    if (!p.rect.valid()) continue;
    double centre = p.rect.centre_y();
    if (!(centre > top_limit && centre < bottom_limit)) continue;
    std::string text = normalize_text(p.text);
    if (text.empty()) continue;
    band.push_back(Piece{std::move(text), p.rect});
  }

  // The chat column.
  double left_bound = frame.x;
  double right_bound = frame.x + W;
  if (composer && composer->valid()) {
    left_bound = composer->x - kComposerMargin * W;
    right_bound = composer->right() + kComposerMargin * W;
  } else {
    left_bound = left_bound_from_profile(band, frame);
  }
  std::vector<Piece> pieces;
  for (Piece& p : band)
    if (p.rect.x >= left_bound - kColumnSlack && p.rect.right() <= right_bound + kColumnSlack)
      pieces.push_back(std::move(p));
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (std::strong_order(a.rect.y, b.rect.y) != 0) return before(a.rect.y, b.rect.y);
    return before(a.rect.x, b.rect.x);
  });

  const double u = typical_line_height(pieces);
  CleanedMessages out;
  std::optional<std::string> pending_author;
  double pending_bottom = 0.0;
  for (const Block& block : group_blocks(pieces, u)) {
    std::vector<Line> lines = lines_of(block, u);
    std::optional<std::string> author;
    std::vector<std::string> texts;
    Rect rect;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        author = split_author_header(lines[i].text);
        if (author) continue;
      }
      if (std::optional<std::string> cleaned = clean_line(lines[i].text)) {
        texts.push_back(std::move(*cleaned));
        rect = rect_union(rect, lines[i].rect);
      }
    }
    if (texts.empty()) {
      if (author) {
        pending_author = std::move(author);
        pending_bottom = -INFINITY;
        for (const Piece* p : block.pieces) pending_bottom = std::max(pending_bottom, p->rect.bottom());
      }
      continue;
    }
    std::string joined;
    for (const std::string& t : texts) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    MessageCandidate message{truncate_message(joined), std::move(author), rect, false};
    if (!message.author && pending_author && rect.y - pending_bottom < kAuthorCarryShare * u)
      message.author = std::move(pending_author);
    pending_author.reset();
    out.messages.push_back(std::move(message));
  }

  double column_x = std::max(left_bound, frame.x);
  out.column = Rect{column_x, frame.y, std::min(right_bound, frame.x + W) - column_x, H};
  return out;
}

}  // namespace korva::crosslang
