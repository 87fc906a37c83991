// The sysop's status rows: the caller, the door's title, the speed and the minutes left on row
// 24, the hot keys on row 25, both in black on bright white and outside the text window.
#include <string>
#include <string_view>

#include "terminal/status_rows.h"
#include "terminal/text.h"

namespace brtr {
namespace {

constexpr int kFactsRow = 24;
constexpr int kLegendRow = 25;
constexpr int kLastTextRow = 23;
constexpr int kSpeedCol = 60;
constexpr int kMinutesCol = 76;
constexpr int kStatusFg = 0;
constexpr int kStatusBg = 15;

struct LegendItem {
  int col;
  std::string_view text;
};
constexpr LegendItem kLegend[] = {
    {2, "[ALT-D]=Drop to DOS"},
    {24, "[F10]=Return to BBS    "},
    {49, "[F7]=Chat   "},
    {63, "[F2]=User's Stats "},
};

// Text at a column of a status row; nothing beyond the row's last column.
void PutAt(Screen& s, int row, int col, std::string_view text) {
  if (col > kScreenCols) return;
  s.Locate(row, col);
  s.WriteInRow(text);
}

}  // namespace

void StatusRows::Write(std::string_view figure) {
  const StatusFacts facts = hooks_.Status();
  Screen& s = platform_.screen;
  s.Locate(kFactsRow, 1);
  s.ShowCursor(false);
  s.SetColor(kStatusFg, kStatusBg);
  s.WriteInRow(std::string(kRowBlanks, ' '));
  PutAt(s, kFactsRow, 2, facts.user_name);
  // The title is centred, unless the name reaches its column: then it follows one blank after.
  const int centred = (kRowBlanks - static_cast<int>(facts.title.size())) / 2;
  PutAt(s, kFactsRow, s.Col() > centred ? s.Col() + 1 : centred, facts.title);
  PutAt(s, kFactsRow, kSpeedCol, "(" + std::string(facts.speed) + ")");
  PutAt(s, kFactsRow, kMinutesCol, figure);

  s.Locate(kLegendRow, 1);
  s.SetColor(kStatusFg, kStatusBg);
  s.WriteInRow(std::string(kRowBlanks, ' '));
  for (const LegendItem& item : kLegend) PutAt(s, kLegendRow, item.col, item.text);
  // The last column in the status colours, unless a figure of four digits reaches it.
  if (kMinutesCol + static_cast<int>(figure.size()) <= kScreenCols) PutAt(s, kFactsRow, kScreenCols, " ");
}

void StatusRows::RefreshMinutes() {
  const std::optional<long long> minutes = hooks_.MinutesLeft();
  if (!minutes || NumberText(*minutes) == shown_) return;
  Screen& s = platform_.screen;
  Screen::CursorPlace place = s.SaveCursor();
  s.SetWindow(1, kFactsRow);
  s.Locate(kFactsRow, kMinutesCol);
  s.ShowCursor(false);
  s.SetColor(kStatusFg, kStatusBg);
  s.WriteInRow("    ");
  s.Locate(kFactsRow, kMinutesCol);
  s.SetColor(kStatusFg, kStatusBg);
  const std::string figure = NumberText(hooks_.MinutesLeft().value_or(*minutes));
  s.WriteInRow(figure);
  s.SetWindow(1, kLastTextRow);
  // Text goes on inside the text window, even if it had reached the status rows before.
  if (place.row > kLastTextRow) place = Screen::CursorPlace{kLastTextRow, place.col, false};
  s.RestoreCursor(place);
  s.ShowCursor(true);
  shown_ = figure;
  s.SetColor(11, 0);
}

void StatusRows::Redraw() {
  Screen& s = platform_.screen;
  s.SetWindow(1, kScreenRows);
  s.ClearAll();
  const std::optional<long long> minutes = hooks_.MinutesLeft();
  shown_ = minutes ? NumberText(*minutes) : "";
  Write(shown_);
  s.SetWindow(1, kLastTextRow);
  s.Locate(1, 1);
}

void StatusRows::Show() {
  Screen& s = platform_.screen;
  Screen::CursorPlace place = s.SaveCursor();
  const std::uint8_t color = s.Color();
  const bool visible = s.CursorVisible();
  const std::optional<long long> minutes = hooks_.MinutesLeft();
  shown_ = minutes ? NumberText(*minutes) : "";
  Write(shown_);
  s.SetWindow(1, kLastTextRow);
  if (place.row > kLastTextRow) place = Screen::CursorPlace{kLastTextRow, 1, false};
  s.RestoreCursor(place);
  s.ShowCursor(visible);
  s.SetAttr(color);
  platform_.display.Update();
}

}  // namespace brtr
