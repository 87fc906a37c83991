// The sysop's hot keys as an xterm sends them, and a visit for the sysop to break into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "support/visit.h"

namespace brtr::test {

inline constexpr std::string_view kF2 = "\x1bOQ";
inline constexpr std::string_view kF7 = "\x1b[18~";
inline constexpr std::string_view kF10 = "\x1b[21~";
inline constexpr std::string_view kAltD = "\x1b" "d";
inline constexpr std::string_view kAltShiftD = "\x1b" "D";

inline constexpr const char* kPrompt = "Answer: ";

// The door's work that the sysop's keys interrupt: the prompt kPrompt (in green, the answer
// echoed in white) asked again and again, every answer kept, until the answer is "bye".
inline Door::Activities Prompting(std::vector<std::string>& answers) {
  return [&answers](Door& door) {
    Terminal& t = door.Term;
    for (;;) {
      t.OutText = kPrompt;
      t.ShowGreen();
      t.ShowWhite();
      t.InputLine();
      answers.push_back(t.InputText);
      if (t.InputText == "bye") return;
    }
  };
}

// What an ANSI caller receives for the prompt.
inline const std::string kPromptBytes = G + kPrompt + W;

// A remote visit (by default John Smith on COM1 at 2400 with ANSI and 45 minutes, on "Test
// BBS") whose work is Prompting; the test schedules what the caller and the sysop do.
struct PromptVisit {
  explicit PromptVisit(const std::string& door_sys = RemoteDoorSys(), const std::string& bbs_name = "Test BBS") {
    v.SetUpRemote(door_sys, bbs_name);
  }
  VisitEnd Run() { return v.Run("door.cfg", Prompting(answers)); }
  // Everything the caller received after the first prompt.
  std::string AfterPrompt() {
    const std::string& all = v.Received();
    return all.starts_with(kPromptBytes) ? all.substr(kPromptBytes.size()) : "<no prompt first>" + all;
  }
  Visit v;
  std::vector<std::string> answers;
};

}  // namespace brtr::test
