// Tests of the renderer, replayed through the test terminal: an update equals a full redraw.
#include "screen/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "support/test_terminal.h"

namespace brtr {
namespace {

// One UTF-8 character decoded at `pos`, with its length; nothing if the bytes are malformed.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

std::optional<Decoded> DecodeUtf8(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum) return std::nullopt;
  return Decoded{cp, length};
}

// What the renderer's output is made of, read without the test terminal.
struct Tokens {
  int cups = 0;
  int sgrs = 0;
  int others = 0;  // ED, DECTCEM
  int bels = 0;
  int glyphs = 0;
  std::string problem;  // the first byte that is neither a sequence, a BEL nor a printable glyph
};

Tokens Tokenize(std::string_view out) {
  Tokens t;
  auto fail = [&](std::size_t pos, const std::string& what) {
    if (t.problem.empty()) t.problem = "byte " + std::to_string(pos) + ": " + what;
  };
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') {
        fail(i, "ESC not starting a control sequence");
        return t;
      }
      ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?'))
        ++j;
      if (j >= out.size()) {
        fail(i, "unfinished control sequence");
        return t;
      }
      switch (out[j]) {
        case 'H': ++t.cups; break;
        case 'm': ++t.sgrs; break;
        case 'J': case 'h': case 'l': ++t.others; break;
        default: fail(j, "unexpected final byte " + std::to_string(out[j]));
      }
      i = j + 1;
    } else if (b == 7) {
      ++t.bels;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      fail(i, "raw control byte " + std::to_string(b));
      ++i;
    } else {
      const auto d = DecodeUtf8(out, i);
      if (!d) {
        fail(i, "malformed UTF-8");
        ++i;
        continue;
      }
      if (d->code_point >= 0x80 && d->code_point <= 0x9F)
        fail(i, "C1 control " + std::to_string(d->code_point));
      ++t.glyphs;
      i += d->length;
    }
  }
  return t;
}

testing::AssertionResult Shows(const TestTerminal& term, const Screen& screen) {
  std::string why;
  if (term.Matches(screen, &why)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << why;
}

testing::AssertionResult OutsideBlank(const TestTerminal& term) {
  std::string why;
  if (term.OutsideBlank(&why)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << why;
}

testing::AssertionResult SameDisplay(const TestTerminal& a, const TestTerminal& b) {
  std::string why;
  if (a.SameDisplay(b, &why)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << why;
}

// Bytes the teletype takes as controls; every other byte can sit in a cell.
bool IsTeletypeControl(int byte) { return byte == 7 || byte == 10 || byte == 13 || byte == 29; }

std::uint8_t RandomGlyph(std::mt19937& rng) {
  std::uniform_int_distribution<int> any(0, 255);
  int b;
  do b = any(rng);
  while (IsTeletypeControl(b));
  return static_cast<std::uint8_t>(b);
}

void PutCell(Screen& s, int row, int col, std::uint8_t ch, std::uint8_t attr) {
  s.Locate(row, col);
  s.SetAttr(attr);
  s.Put(ch);
}

void RandomCursor(Screen& s, std::mt19937& rng) {
  // Corners and edges come up often: they are where clamping and wrapping go wrong.
  const int rows[] = {1, 25, 24, 20, 21};
  const int cols[] = {1, 80, 79, 60, 61};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> row(1, kScreenRows), col(1, kScreenCols);
  const int r = pick(rng) < 5 ? rows[pick(rng) % 5] : row(rng);
  const int c = pick(rng) < 5 ? cols[pick(rng) % 5] : col(rng);
  s.Locate(r, c);
}

Screen RandomScreen(std::mt19937& rng) {
  Screen s;
  std::uniform_int_distribution<int> attr(0, 255);
  // Colours come in runs, as on a real door screen, with now and then one per cell.
  const unsigned run = rng() % 4 == 0 ? 1 : 8;
  auto a = static_cast<std::uint8_t>(attr(rng));
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      if (rng() % run == 0) a = static_cast<std::uint8_t>(attr(rng));
      PutCell(s, row, col, RandomGlyph(rng), a);
    }
  }
  RandomCursor(s, rng);
  s.ShowCursor(rng() % 2 == 0);
  return s;
}

// A screen that differs from `prev` the way successive frames do: a few cells, a line of
// teletype text, a scroll, a cleared window, or only the cursor.
Screen RandomChange(const Screen& prev, std::mt19937& rng) {
  Screen next = prev;
  std::uniform_int_distribution<int> attr(0, 255), row(1, kScreenRows), col(1, kScreenCols);
  switch (rng() % 6) {
    case 0: {
      const int n = 1 + static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) {
        const int r = row(rng), c = col(rng);
        // Half the changes keep the glyph or the attribute, so only the other one differs.
        const Cell old = prev.At(r, c);
        const auto ch = rng() % 4 == 0 ? old.ch : RandomGlyph(rng);
        const auto a = rng() % 4 == 1 ? old.attr : static_cast<std::uint8_t>(attr(rng));
        PutCell(next, r, c, ch, a);
      }
      break;
    }
    case 1: {
      next.Locate(row(rng), col(rng));
      next.SetAttr(static_cast<std::uint8_t>(attr(rng)));
      std::string text;
      const int n = 1 + static_cast<int>(rng() % 200);
      for (int i = 0; i < n; ++i)
        text += rng() % 20 == 0 ? '\r' : static_cast<char>(RandomGlyph(rng));
      next.Write(text);
      break;
    }
    case 2: {
      const int top = 1 + static_cast<int>(rng() % 20);
      next.SetWindow(top, top + static_cast<int>(rng() % 6));
      next.Locate(next.WindowBottom(), 1);
      next.Write(std::string(1 + rng() % 4, '\n'));
      break;
    }
    case 3:
      next.SetWindow(1 + static_cast<int>(rng() % 23), kScreenRows);
      next.SetAttr(static_cast<std::uint8_t>(attr(rng)));
      next.ClearWindow();
      break;
    case 4:
      break;  // cells unchanged
    default:
      PutCell(next, 25, 80, RandomGlyph(rng), static_cast<std::uint8_t>(attr(rng)));
      PutCell(next, 1, 1, RandomGlyph(rng), static_cast<std::uint8_t>(attr(rng)));
      break;
  }
  if (rng() % 2 == 0) RandomCursor(next, rng);
  if (rng() % 4 == 0) next.ShowCursor(!next.CursorVisible());
  if (rng() % 5 == 0) next.Write("\a");
  return next;
}

// Terminal cells whose glyph or colour must change when the terminal goes from `a` to `b`.
int ChangedCells(const Screen& a, const Screen& b, TerminalSize size) {
  const std::vector<int> rows_a = ShownRows(size.rows, a);
  const std::vector<int> rows_b = ShownRows(size.rows, b);
  int n = 0;
  for (std::size_t r = 0; r < rows_b.size(); ++r)
    for (int col = 1; col <= std::min(size.cols, kScreenCols); ++col)
      if (a.At(rows_a[r], col) != b.At(rows_b[r], col)) ++n;
  return n;
}

// A screen holding every byte a cell can hold, in many colours, with text past row 20 and
// column 60 so that small terminals have something to leave out.
Screen AllBytes() {
  Screen s;
  int b = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      do b = (b + 1) % 256;
      while (IsTeletypeControl(b));
      PutCell(s, row, col, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(row * 7 + col));
    }
  }
  s.Locate(12, 40);
  return s;
}

// ---- The test terminal: the replay tests are only as strict as it is ----

TEST(TestTerminalTest, RejectsWhatTheRendererMustNeverSend) {
  const struct {
    const char* name;
    std::string bytes;
    bool error;
  } cases[] = {
      {"glyphs and a move", "\x1b[1;1HA\x1b[0;37;40m\xE2\x94\x82\x1b[?25l\a", false},
      {"last column then a move", "\x1b[1;80HA\x1b[2;1HB", false},
      {"raw backspace", "A\x08", true},
      {"raw delete", "\x7f", true},
      {"raw 8-bit CSI", "\x9b", true},
      {"C1 control as UTF-8", "\xC2\x9B", true},
      {"overlong UTF-8", "\xC0\x80", true},
      {"character cut short", "\xE2\x94", true},
      {"sequence cut short", "\x1b[1;", true},
      {"not a code page 437 glyph", "\xE2\x82\xAC", true},
      {"move below the terminal", "\x1b[26;1H", true},
      {"move right of the terminal", "\x1b[1;81H", true},
      {"relying on autowrap", "\x1b[1;80HAB", true},
      {"bold", "\x1b[1m", true},
      {"erase line", "\x1b[K", true},
      {"autowrap mode", "\x1b[?7l", true},
      {"reset", "\x1b" "c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal term(25, 80);
    term.Feed(c.bytes);
    EXPECT_EQ(!term.Errors().empty(), c.error);
  }
}

TEST(TestTerminalTest, KeepsGlyphsColoursAndCursor) {
  TestTerminal term(30, 100);
  term.Feed("\x1b[0;93;44m\x1b[2;3H\xE2\x94\x82x\x1b[0;30;107m\x1b[?25l");
  EXPECT_TRUE(term.Errors().empty());
  EXPECT_EQ(term.At(2, 3), (TermCell{0xB3, 14, 1}));
  EXPECT_EQ(term.At(2, 4), (TermCell{'x', 14, 1}));
  EXPECT_EQ(term.At(2, 5), TermCell{});
  EXPECT_EQ(term.Row(), 2);
  EXPECT_EQ(term.Col(), 5);
  EXPECT_FALSE(term.CursorVisible());

  // An erase keeps the background colour set, so it leaves no default blanks behind.
  term.Feed("\x1b[0;41m\x1b[2J");
  EXPECT_EQ(term.At(30, 100), (TermCell{' ', -1, 4}));
  EXPECT_FALSE(OutsideBlank(term));
}

// ---- Code page 437 ----

TEST(Cp437Test, WellKnownGlyphs) {
  struct Case {
    std::uint8_t byte;
    std::string_view utf8;
  };
  const Case cases[] = {
      {0x00, " "},  {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x1B, "←"},      {0x20, " "},
      {0x41, "A"},  {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9B, "¢"},      {0xB3, "│"},
      {0xC4, "─"},  {0xC9, "╔"}, {0xDA, "┌"}, {0xDB, "█"}, {0xE1, "ß"},      {0xE6, "µ"},
      {0xF9, "∙"},  {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte});
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8);
  }
}

TEST(Cp437Test, EveryByteRoundTripsThroughOneCodePoint) {
  for (int b = 1; b <= 255; ++b) {
    SCOPED_TRACE(testing::Message() << "byte " << b);
    const std::string_view utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(utf8.empty());
    const auto d = DecodeUtf8(utf8, 0);
    ASSERT_TRUE(d.has_value()) << "malformed UTF-8";
    EXPECT_EQ(d->length, utf8.size()) << "more than one character";
    // No glyph is a control character of the sysop's terminal.
    EXPECT_FALSE(d->code_point < 0x20 || (d->code_point >= 0x7F && d->code_point <= 0x9F));
    EXPECT_EQ(UnicodeToCp437(d->code_point), std::optional<std::uint8_t>(b));
  }
}

TEST(Cp437Test, CodePointsWithoutAByte) {
  // Controls, C1 controls, and characters the PC has no glyph for (ơ, €, ╿, the
  // replacement character, an emoji).
  const char32_t none[] = {0x00, 0x07, 0x0A, 0x1B, 0x7F, 0x80, 0x9B,
                           0x9F, 0x01A1, 0x20AC, 0x257F, 0xFFFD, 0x1F600};
  for (char32_t cp : none) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    EXPECT_EQ(UnicodeToCp437(cp), std::nullopt);
  }
  EXPECT_EQ(UnicodeToCp437(U'│'), std::optional<std::uint8_t>(0xB3));
  EXPECT_EQ(UnicodeToCp437(U'\u00A0'), std::optional<std::uint8_t>(0xFF));
}

// ---- Rendering ----

TEST(RendererTest, FullRedrawOnABlankTerminalShowsTheScreen) {
  Screen coloured;
  coloured.SetColor(14, 1);
  coloured.Write("Welcome to the Barterama\r");
  coloured.SetColor(0, 15);
  // A frame corner, smileys and a 0 byte between the words.
  constexpr char kMixed[] = "\xC9\xCD\xCD\xBB \x01\x02 \x00 end";
  coloured.Write(std::string(kMixed, sizeof kMixed - 1));
  coloured.ShowCursor(false);

  Screen lower_right;
  lower_right.Locate(25, 80);
  lower_right.Write("Z");

  const struct {
    const char* name;
    Screen screen;
  } cases[] = {{"blank", Screen()}, {"coloured text", coloured},
               {"all bytes", AllBytes()}, {"cursor waiting to wrap", lower_right}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal term(25, 80);
    term.Feed(RenderFull(c.screen, TerminalSize{25, 80}));
    EXPECT_TRUE(Shows(term, c.screen));
  }
}

TEST(RendererTest, FullRedrawRepairsATerminalInAnyState) {
  TestTerminal term(30, 100);
  // Leftovers of something else: colours set, text everywhere, cursor hidden.
  term.Feed("\x1b[0;31;41m\x1b[2J\x1b[28;90HXYZ\x1b[3;3Hjunk\x1b[?25l\x1b[0;97;104m");
  const Screen s = AllBytes();
  term.Feed(RenderFull(s, TerminalSize{30, 100}));
  EXPECT_TRUE(Shows(term, s));
  EXPECT_TRUE(OutsideBlank(term));
}

TEST(RendererTest, DiffOfTypedTextShowsTheNewScreen) {
  Screen prev;
  prev.Write("Title\r\rYour ad: ");
  Screen next = prev;
  next.SetColor(15, 1);
  next.Write("Bicycle");
  next.Write("\x1d\x1d");

  TestTerminal term(25, 80);
  term.Feed(RenderFull(prev, TerminalSize{}));
  ASSERT_TRUE(Shows(term, prev));
  term.Feed(RenderDiff(prev, next, TerminalSize{}));
  EXPECT_TRUE(Shows(term, next));
}

TEST(RendererTest, DiffWritesOnlyTheChangedCells) {
  Screen prev = AllBytes();
  Screen next = prev;
  PutCell(next, 3, 10, 'a', Attr(7, 0));
  PutCell(next, 3, 11, 'b', Attr(7, 0));
  PutCell(next, 9, 80, 'c', Attr(12, 0));
  PutCell(next, 10, 1, 'd', Attr(12, 0));
  next.Locate(12, 40);  // where prev's cursor is

  const std::string out = RenderDiff(prev, next, TerminalSize{});
  const Tokens t = Tokenize(out);
  EXPECT_EQ(t.problem, "");
  EXPECT_EQ(t.glyphs, 4);
  // One move per run of cells, never an autowrap from 9,80 to 10,1, and one back to the cursor.
  EXPECT_EQ(t.cups, 4);
  EXPECT_EQ(t.sgrs, 2);
  EXPECT_EQ(t.others, 0);

  TestTerminal term(25, 80);
  term.Feed(RenderFull(prev, TerminalSize{}));
  term.Feed(out);
  EXPECT_TRUE(Shows(term, next));
}

TEST(RendererTest, EchoAtTheCursorNeedsNoCursorMove) {
  Screen prev;
  prev.Write("Name: ");
  Screen next = prev;
  next.Write("J");
  const Tokens t = Tokenize(RenderDiff(prev, next, TerminalSize{}));
  EXPECT_EQ(t.glyphs, 1);
  EXPECT_EQ(t.cups, 0);
  EXPECT_EQ(t.sgrs, 1) << "the first cell of a render always sets its colours";
}

TEST(RendererTest, PcColoursBecomeSgrCodes) {
  // PC colour order: black blue green cyan red magenta brown grey, then the bright eight.
  const int fg_codes[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 16; ++bg) {
      SCOPED_TRACE(testing::Message() << "fg " << fg << " bg " << bg);
      Screen next;
      PutCell(next, 1, 1, 'x', Attr(fg, bg));
      next.Locate(1, 1);
      const std::string want = "\x1b[0;" + std::to_string(fg_codes[fg]) + ";" +
                               std::to_string(fg_codes[bg] + 10) + "mx";
      EXPECT_EQ(RenderDiff(Screen(), next, TerminalSize{}), want + "\x1b[1;1H");
    }
  }
}

TEST(RendererTest, UnchangedScreenRendersToNothing) {
  Screen shown = AllBytes();
  shown.Write("\a");
  const struct {
    const char* name;
    void (*change)(Screen&);
  } cases[] = {
      {"same screen", [](Screen&) {}},
      {"only the current colour", [](Screen& s) { s.SetColor(4, 4); }},
      {"only the window", [](Screen& s) { s.SetWindow(1, 23); }},
      {"same cell rewritten", [](Screen& s) {
         const Cell c = s.At(5, 5);
         PutCell(s, 5, 5, c.ch, c.attr);
         s.Locate(12, 40);
       }},
      {"cursor shown again", [](Screen& s) { s.ShowCursor(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen next = shown;
    c.change(next);
    EXPECT_EQ(RenderDiff(shown, next, TerminalSize{}), "");
  }
}

TEST(RendererTest, ADrawingWithNewBellsRingsOnce) {
  const struct {
    unsigned prev, next;
    int min_bels, max_bels;
  } cases[] = {{0, 1, 1, 1}, {0, 2, 1, 1}, {5, 6, 1, 1}, {0, 100, 1, 1}, {3, 3, 0, 0}, {3, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.next << " bells");
    Screen prev, next;
    prev.Write(std::string(c.prev, '\a'));
    next.Write(std::string(c.next, '\a'));
    const std::string out = RenderDiff(prev, next, TerminalSize{});
    const Tokens t = Tokenize(out);
    EXPECT_GE(t.bels, c.min_bels);
    EXPECT_LE(t.bels, c.max_bels);
    EXPECT_EQ(out, std::string(static_cast<std::size_t>(t.bels), '\a')) << "bells alone";
  }
}

TEST(RendererTest, CellBytesNeverReachTheTerminalAsControls) {
  const Screen s = AllBytes();
  const Tokens full = Tokenize(RenderFull(s, TerminalSize{}));
  EXPECT_EQ(full.problem, "");
  EXPECT_EQ(full.glyphs, kScreenRows * kScreenCols);
  EXPECT_EQ(full.bels, 0);

  const Tokens diff = Tokenize(RenderDiff(Screen(), s, TerminalSize{}));
  EXPECT_EQ(diff.problem, "");
  EXPECT_EQ(diff.bels, 0);

  TestTerminal term(25, 80);
  term.Feed(RenderFull(Screen(), TerminalSize{}));
  term.Feed(RenderDiff(Screen(), s, TerminalSize{}));
  EXPECT_TRUE(Shows(term, s));
}

TEST(RendererTest, SmallerTerminalShowsThePartThatFits) {
  const TerminalSize sizes[] = {{20, 60}, {24, 80}, {25, 79}, {1, 1}, {3, 100}, {40, 10}};
  Screen prev = AllBytes();
  prev.Locate(25, 80);
  Screen next = prev;
  next.SetColor(15, 4);
  next.Locate(1, 1);
  next.Write("changed in the corner");
  next.Locate(22, 70);
  next.Write("off screen");
  next.ShowCursor(false);

  for (const TerminalSize size : sizes) {
    SCOPED_TRACE(testing::Message() << size.rows << "x" << size.cols);
    TestTerminal term(size.rows, size.cols);
    const std::string full = RenderFull(prev, size);
    EXPECT_EQ(Tokenize(full).glyphs,
              std::min(size.rows, kScreenRows) * std::min(size.cols, kScreenCols));
    term.Feed(full);
    ASSERT_TRUE(Shows(term, prev));
    term.Feed(RenderDiff(prev, next, size));
    EXPECT_TRUE(Shows(term, next));
    EXPECT_TRUE(OutsideBlank(term));
  }
}

TEST(RendererTest, ChangesOutsideASmallTerminalRenderToNothing) {
  const Screen prev = AllBytes();
  Screen next = prev;
  PutCell(next, 22, 5, '!', Attr(7, 0));
  PutCell(next, 5, 70, '!', Attr(7, 0));
  next.Locate(12, 40);
  EXPECT_EQ(RenderDiff(prev, next, TerminalSize{20, 60}), "");
  EXPECT_NE(RenderDiff(prev, next, TerminalSize{}), "");

  // A cursor moving between places that clamp to the same terminal cell needs no move.
  Screen a, b;
  a.Locate(18, 61);
  b.Locate(18, 80);
  EXPECT_EQ(RenderDiff(a, b, TerminalSize{20, 60}), "");
}

// An 80x24 terminal: the status rows keep its last two rows, the text window shows 22 rows
// that follow the cursor, and scrolling the shown rows costs only the cells that differ.
TEST(RendererTest, ShortTerminalKeepsTheStatusRowsAndTheCursorsRowInView) {
  const TerminalSize size{24, 80};
  Screen s;
  for (int row = 1; row <= kScreenRows; ++row) {
    s.Locate(row, 1);
    s.Write("row " + std::to_string(row));
  }
  s.Locate(5, 1);
  TestTerminal term(size.rows, size.cols);
  term.Feed(RenderFull(s, size));
  ASSERT_TRUE(Shows(term, s));
  EXPECT_EQ(term.At(1, 5).ch, '1');
  EXPECT_EQ(term.At(22, 5).ch, '2');
  EXPECT_EQ(term.At(22, 6).ch, '2');
  EXPECT_EQ(term.At(23, 6).ch, '4') << "row 24 on the terminal's row 23";
  EXPECT_EQ(term.At(24, 6).ch, '5') << "row 25 on the terminal's last row";

  // The cursor goes to row 23: the text rows shown are 2 to 23, the status rows stay.
  Screen next = s;
  next.Locate(23, 7);
  const std::string diff = RenderDiff(s, next, size);
  term.Feed(diff);
  ASSERT_TRUE(Shows(term, next));
  EXPECT_EQ(term.At(1, 5).ch, '2');
  EXPECT_EQ(term.At(22, 6).ch, '3');
  EXPECT_EQ(term.At(23, 6).ch, '4');
  EXPECT_EQ(term.Row(), 22);
  EXPECT_EQ(Tokenize(diff).glyphs, ChangedCells(s, next, size));

  TestTerminal redrawn(size.rows, size.cols);
  redrawn.Feed(RenderFull(next, size));
  EXPECT_TRUE(SameDisplay(term, redrawn));
}

TEST(RendererTest, LargerTerminalKeepsTheOutsideBlank) {
  const TerminalSize size{30, 100};
  std::mt19937 rng(7);
  Screen prev = RandomScreen(rng);
  TestTerminal term(size.rows, size.cols);
  term.Feed(RenderFull(prev, size));
  ASSERT_TRUE(Shows(term, prev));
  ASSERT_TRUE(OutsideBlank(term));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const Screen next = RandomChange(prev, rng);
    term.Feed(RenderDiff(prev, next, size));
    ASSERT_TRUE(Shows(term, next));
    ASSERT_TRUE(OutsideBlank(term));
    prev = next;
  }
}

// Over seeded random pairs: the diff update, the full redraw and the model agree, on
// terminals of the screen's size, smaller and larger.
TEST(RendererTest, RandomDiffsEqualFullRedraws) {
  const TerminalSize sizes[] = {{25, 80}, {20, 60}, {30, 100}, {24, 80}};
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const TerminalSize size = sizes[seed % 4];
    const Screen prev = RandomScreen(rng);
    const Screen next = RandomChange(prev, rng);

    TestTerminal updated(size.rows, size.cols);
    updated.Feed(RenderFull(prev, size));
    ASSERT_TRUE(Shows(updated, prev));
    TestTerminal over = updated;
    const std::string diff = RenderDiff(prev, next, size);
    const Tokens t = Tokenize(diff);
    ASSERT_EQ(t.problem, "");
    ASSERT_EQ(t.glyphs, ChangedCells(prev, next, size));
    ASSERT_EQ(t.bels, next.Bells() > prev.Bells() ? 1 : 0);
    updated.Feed(diff);
    ASSERT_TRUE(Shows(updated, next));
    ASSERT_TRUE(OutsideBlank(updated));

    TestTerminal redrawn(size.rows, size.cols);
    redrawn.Feed(RenderFull(next, size));
    ASSERT_TRUE(Shows(redrawn, next));
    ASSERT_TRUE(SameDisplay(updated, redrawn));

    // A full redraw over the old picture ends the same way.
    over.Feed(RenderFull(next, size));
    ASSERT_TRUE(SameDisplay(over, redrawn));
  }
}

}  // namespace
}  // namespace brtr
