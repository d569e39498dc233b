#include "crosslang/clean_messages.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

// A 1000 x 1000 window at the origin: the conversation band runs from y 80 to
// y 900 and lines are 20 pixels high.
const Rect kWindow{0, 0, 1000, 1000};

TextPiece piece(std::string text, double x, double y, double width = 200, double height = 20) {
  return TextPiece{std::move(text), Rect{x, y, width, height}};
}

std::vector<std::string> texts(const CleanedMessages& out) {
  std::vector<std::string> t;
  for (const MessageCandidate& m : out.messages) t.push_back(m.text);
  return t;
}

std::vector<std::optional<std::string>> authors(const CleanedMessages& out) {
  std::vector<std::optional<std::string>> a;
  for (const MessageCandidate& m : out.messages) a.push_back(m.author);
  return a;
}

TEST(CleanMessages, AuthorOnlyBlockNamesTheNextMessageOnly) {
  // Author block ends at y 120; the first text block starts 30 px (1.5 lines) below.
  CleanedMessages out = clean_messages(
      {piece("Alice 10:32", 100, 100), piece("Hello there", 100, 150), piece("Second", 100, 200)}, kWindow, std::nullopt);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Hello there", "Second"}));
  EXPECT_EQ(authors(out), (std::vector<std::optional<std::string>>{"Alice", std::nullopt}));
  EXPECT_EQ(out.messages[0].rect, (Rect{100, 150, 200, 20}));
  EXPECT_FALSE(out.messages[0].own);

  // Three line heights or more below, the author is not carried.
  out = clean_messages({piece("Alice 10:32", 100, 100), piece("Hello there", 100, 180)}, kWindow, std::nullopt);
  EXPECT_EQ(authors(out), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(CleanMessages, HeaderLineStampsNotesAndLinksInOneBlock) {
  // Lines 5 px apart form one block: header, text with a link, a note, a time.
  CleanedMessages out = clean_messages({piece("Bob Smith 10:32", 100, 100), piece("See https://x.org now", 100, 125),
                                        piece("(edited)", 100, 150), piece("10:33", 100, 175)},
                                       kWindow, std::nullopt);
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].text, "See now");
  EXPECT_EQ(out.messages[0].author, "Bob");
  EXPECT_EQ(out.messages[0].rect, (Rect{100, 125, 200, 20}));  // only the kept line
}

TEST(CleanMessages, PiecesOfOneLineJoinLeftToRight) {
  CleanedMessages out = clean_messages({piece("world", 300, 300, 80), piece("Hello", 100, 302, 80)}, kWindow, std::nullopt);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Hello world"}));
  EXPECT_EQ(out.messages[0].rect, (Rect{100, 300, 280, 22}));
  // Equal boxes keep their input order.
  EXPECT_EQ(texts(clean_messages({piece("b", 100, 300), piece("a", 100, 300)}, kWindow, std::nullopt)),
            (std::vector<std::string>{"b a"}));
}

TEST(CleanMessages, OnlyTheBandBetweenHeaderAndInputIsRead) {
  CleanedMessages out = clean_messages({piece("title", 100, 10), piece("kept", 100, 400), piece("input", 100, 950),
                                        piece("   ", 100, 500), piece("nan", NAN, 600), piece("flat", 100, 700, 200, 0)},
                                       kWindow, std::nullopt);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(out.column, kWindow);
}

TEST(CleanMessages, ComposerEndsTheBandAndSetsTheColumn) {
  const Rect composer{300, 800, 400, 50};
  CleanedMessages out = clean_messages({piece("inside", 300, 700), piece("on the composer line", 300, 790),
                                        piece("side bar", 100, 600), piece("wide margin", 250, 500, 450)},
                                       kWindow, composer);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"wide margin", "inside"}));
  EXPECT_EQ(out.column, (Rect{240, 0, 520, 1000}));
}

TEST(CleanMessages, SideBarIsCutOffOnlyWhenTwoRowsLineUpWithTheChat) {
  // A conversation list in the left 30 % and chat lines from x 400.
  std::vector<TextPiece> two_pairs = {piece("Anna", 10, 100, 290), piece("Ben", 10, 150, 290),
                                      piece("Chloe", 10, 200, 290), piece("Hi", 400, 100, 300),
                                      piece("How are you", 400, 150, 300), piece("Fine", 400, 300, 300)};
  CleanedMessages narrowed = clean_messages(two_pairs, kWindow, std::nullopt);
  EXPECT_EQ(texts(narrowed), (std::vector<std::string>{"Hi", "How are you", "Fine"}));
  EXPECT_EQ(narrowed.column, (Rect{400, 0, 600, 1000}));

  std::vector<TextPiece> one_pair = two_pairs;
  one_pair[4].rect.y = 250;  // «How are you» no longer lines up with «Ben»
  CleanedMessages whole = clean_messages(one_pair, kWindow, std::nullopt);
  EXPECT_EQ(whole.column, kWindow);
  EXPECT_EQ(texts(whole).front(), "Anna Hi");
}

TEST(CleanMessages, GapMustStartBetweenEightAndFortyFivePercent) {
  // The gap after a left pane ending at 50 % is too far right to be a side bar.
  std::vector<TextPiece> pieces = {piece("a", 10, 100, 490), piece("b", 10, 150, 490), piece("x", 600, 100, 300),
                                   piece("y", 600, 150, 300)};
  EXPECT_EQ(clean_messages(pieces, kWindow, std::nullopt).column, kWindow);
}

TEST(CleanMessages, InvalidWindowFallsBackToThePieces) {
  CleanedMessages out = clean_messages({piece("first", 100, 100), piece("middle", 100, 500), piece("last", 100, 1100)},
                                       Rect{0, 0, 0, 1000}, std::nullopt);
  // The frame is y 100 .. 1120, so the band (181.6 .. 1018) holds the middle piece only.
  EXPECT_EQ(texts(out), (std::vector<std::string>{"middle"}));
  EXPECT_EQ(out.column, (Rect{100, 100, 200, 1020}));

  CleanedMessages empty = clean_messages({}, Rect{0, 0, 0, 0}, std::nullopt);
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_EQ(empty.column, Rect{});
}

}  // namespace
}  // namespace korva::crosslang
