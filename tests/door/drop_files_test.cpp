// Tests of the configuration file and every drop-file kind the door reads.
#include <algorithm>
#include <string_view>
#include <filesystem>

#include <gtest/gtest.h>

#include "ads/ads.h"
#include "support/ads_records.h"
#include "support/sysop_keys.h"
#include "support/visit.h"
#include "terminal/text.h"

namespace brtr::test {
namespace {

// A WILDCAT drop file: line n is `lines[n]` where given.
std::string WildcatText(const std::vector<std::pair<int, std::string>>& lines) {
  // Lines are numbered from 1 and the vector from 0, hence n - 1. A number outside 1 to 30 makes
  // at() throw, and lines not given stay empty.
  std::vector<std::string> all(30);
  for (const auto& [n, text] : lines) all.at(n - 1) = text;
  return CrLfLines(all);
}

std::string RemoteWildcat(const std::string& speed_code = "0", const std::string& graphics = "COLOR",
                          const std::string& line27 = "8") {
  return WildcatText({{1, "JANE DOE"}, {2, speed_code}, {5, "30"}, {6, graphics}, {27, line27}, {29, "COM2"}});
}

// A 128-byte record drop file.
std::string Record(char graphics, const std::string& speed, const std::string& name, int minutes, char port) {
  // The record starts as 128 blanks, so a byte that no field sets is a blank.
  std::string r(128, ' ');
  r[11] = graphics;
  // Padding before cutting makes the replacement exactly as long as the field, so later offsets do
  // not move: "300" becomes "300" and two blanks.
  r.replace(13, 5, (speed + "     ").substr(0, 5));
  r.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
  // Minutes are a signed 16-bit number with the low byte first. 1000 is stored as E8 03 and -5 as
  // FB FF.
  r[109] = static_cast<char>(minutes & 0xff);
  r[110] = static_cast<char>((minutes >> 8) & 0xff);
  r[125] = port;
  return r;
}

std::string Trim(std::string text) {
  // For text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
  // is erased. Leading blanks stay.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Runs startup only: the activities end the visit at once so nothing waits for keys.
struct Started {
  Visit v;
  std::optional<VisitEnd> end;
  std::string stopped_at;
  // An empty drop text writes no file at all, which is how the failure cases get a missing drop
  // file.
  explicit Started(const std::string& cfg, const std::string& drop, const std::string& drop_name = "drop") {
    v.WriteFile("door.cfg", cfg);
    if (!drop.empty()) v.WriteFile(drop_name, drop);
    // The callback runs only once startup has succeeded, so stopped_at stays empty when startup
    // fails. The throw then ends the visit before anything asks for a key.
    end = v.Run("door.cfg", [&](Door&) { stopped_at = "activities"; throw EndOfVisit{VisitEnd::kHandedBack}; });
  }
  Door& d() { return *v.door; }
};

// The path "drop" has to agree with the default drop_name of Started, or the door would look for a
// file that was never written.
std::string Cfg(const std::string& type, const std::string& port_speed = "NO") {
  return ConfigText("Test BBS", "drop", type, port_speed);
}

TEST(ConfigurationFile, ItemsAreReadWholeAndTheKindIsChosenWithoutRegardToCase) {
  struct Case {
    std::string type;
    DropKind kind;
  };
  // The type has to match in full apart from case. Anything else, even "DOOR.SYS " with one
  // trailing blank or an empty line, means the 128-byte record.
  const Case cases[] = {{"WILDCAT", DropKind::kWildcat}, {"wildcat", DropKind::kWildcat},
                        {"Door.Sys", DropKind::kDoorSys}, {"DOOR.SYS", DropKind::kDoorSys},
                        {"PCBOARD", DropKind::kRecord},   {"", DropKind::kRecord},
                        {"DOORSYS", DropKind::kRecord},   {"DOOR32.SYS", DropKind::kDoor32},
                        {"door32.Sys", DropKind::kDoor32}, {"DOOR32", DropKind::kRecord},
                        {"DOOR32.SYS ", DropKind::kRecord}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Visit v;
    v.WriteFile("door.cfg", "My, BBS \nx\ny\ndrop\n" + c.type + "\nb 1.txt\nb2.ans\n19200\nextra\n");
    v.door->ConfigPath = "door.cfg";
    v.door->ReadConfiguration();
    EXPECT_EQ(v.door->Config.BbsName, "My, BBS ");
    EXPECT_EQ(v.door->Config.DropFilePath, "drop");
    EXPECT_EQ(v.door->Config.BulletinPath, "b 1.txt");
    EXPECT_EQ(v.door->Config.AnsiBulletinPath, "b2.ans");
    EXPECT_EQ(v.door->Config.PortSpeed, "19200");
    EXPECT_EQ(v.door->Caller.Kind, c.kind);
  }
}

TEST(ConfigurationFile, ADropFileNamedOnTheCommandLineWinsOverLineFour) {
  Visit v;
  // node1/DOOR.SYS is never written, so a visit that followed line four would end in a failure
  // instead of reaching the callback.
  v.WriteFile("door.cfg", ConfigText("Test BBS", "node1/DOOR.SYS", "DOOR.SYS"));
  std::filesystem::create_directory(v.Path("node3"));
  v.WriteFile("node3/DOOR.SYS", RemoteDoorSys("Node Three", "30"));
  v.door->DropFileArgument = v.Path("node3/DOOR.SYS");
  EXPECT_EQ(v.Run("door.cfg", [](Door& d) {
    EXPECT_EQ(d.Caller.UserName, "Node Three");
    EXPECT_EQ(d.Caller.MinutesLeft, "30");
  }), VisitEnd::kHandedBack);
  // The error log exists only if startup failed, so this also shows that the missing node1 file
  // was not tried first.
  EXPECT_FALSE(v.FileExists("door.ERR"));
}

TEST(DoorSys, ARemoteCallerGetsNameMinutesPortColourAndTheLineOpened) {
  Started s(Cfg("DOOR.SYS"), RemoteDoorSys("John Smith", "45", "GR"));
  ASSERT_EQ(s.stopped_at, "activities");
  const CallerInfo& c = s.d().Caller;
  EXPECT_EQ(c.UserName, "John Smith");
  EXPECT_EQ(c.MinutesLeft, "45");
  EXPECT_EQ(c.ComPort, "COM1");
  // These are the modem control and modem status registers of COM1: its base 1016 (3F8 hex) plus 4
  // and plus 6.
  EXPECT_EQ(c.ModemControlPort, 1020);
  EXPECT_EQ(c.ModemStatusPort, 1022);
  EXPECT_EQ(c.CallerSpeed, "2400");
  EXPECT_EQ(c.LineFormat, ",N,8,1,CS,DS,CD");
  EXPECT_EQ(c.DropLines[11], "Springfield, IL") << "a line with commas is one entry";
  EXPECT_EQ(c.DropLines[14], "") << "the password is never kept";
  EXPECT_TRUE(s.d().Term.AnsiOn);
  EXPECT_TRUE(s.d().Term.SendLineFeeds);
  EXPECT_FALSE(s.d().Term.LocalMode);
  // Caller holds what the drop file said, while these settings are what the line was really opened
  // with. The two differ when the configuration fixes a port speed.
  EXPECT_EQ(s.v.caller().settings.port, "COM1");
  EXPECT_EQ(s.v.caller().settings.speed, "2400") << "PortSpeed NO takes the caller's speed";
  EXPECT_EQ(s.v.caller().settings.format, ",N,8,1,CS,DS,CD");
}

TEST(DoorSys, GraphicsAndLineFormatAndFixedPortSpeed) {
  struct Case {
    std::string graphics, line3, port_speed;
    bool ansi;
    std::string format, opened_speed;
  };
  const Case cases[] = {
      {"GR", "7", "19200", true, ",E,7,1,CS,DS,CD", "19200"},
      {"NG", "8", "no", false, ",N,8,1,CS,DS,CD", "2400"},
      {"7E", "7", "No", false, ",E,7,1,CS,DS,CD", "2400"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.graphics + " " + k.line3 + " " + k.port_speed);
    Started s(Cfg("DOOR.SYS", k.port_speed),
              DoorSysText({{1, "COM2:"}, {2, "2400"}, {3, k.line3}, {10, "X"}, {19, "10"}, {20, k.graphics}}));
    EXPECT_EQ(s.d().Term.AnsiOn, k.ansi);
    EXPECT_EQ(s.d().Caller.LineFormat, k.format);
    EXPECT_EQ(s.d().Caller.CallerSpeed, "2400") << "the caller's speed is shown whatever the port speed";
    EXPECT_EQ(s.v.caller().settings.speed, k.opened_speed);
    // COM2 has its base at 760 (2F8 hex), and its modem status register is 6 above it.
    EXPECT_EQ(s.d().Caller.ModemStatusPort, 766);
  }
}

TEST(DoorSys, Com0MeansALocalVisitWithNameAndMinutesAndNoLine) {
  Started s(Cfg("DOOR.SYS"), DoorSysText({{1, "COM0:"}, {10, "Sysop Sam"}, {19, "60"}}));
  ASSERT_EQ(s.stopped_at, "activities");
  EXPECT_TRUE(s.d().Term.LocalMode);
  EXPECT_EQ(s.d().Caller.UserName, "Sysop Sam");
  EXPECT_EQ(s.d().Caller.MinutesLeft, "60");
  EXPECT_EQ(s.d().Caller.CallerSpeed, "Local");
  // Not even an attempt to open a port may be made in a local visit.
  EXPECT_EQ(s.v.host.ports.opens, 0);
}

TEST(DoorSys, LfOnlyLineEndsAndAShortFileReadAsEmptyLines) {
  Started s(Cfg("DOOR.SYS"), "COM0:\n2400\n8\n\n\n\n\n\n\nLinux User\n");
  EXPECT_EQ(s.d().Caller.UserName, "Linux User");
  EXPECT_EQ(s.d().Caller.MinutesLeft, "");
}

TEST(Wildcat, SpeedCodesColourAndSevenBitLines) {
  struct Case {
    std::string code, graphics, line27;
    std::string speed;
    bool ansi;
    std::string format;
  };
  const Case cases[] = {
      {"0", "COLOR", "8", "2400", true, ",N,8,1,CS,DS,CD"}, {"1", "MONO", "7", "300", false, ",E,7,1,CS,DS,CD"},
      {"2", "COLOR", "7E1", "1200", true, ",E,7,1,CS,DS,CD"}, {"3", "other", "", "9600", false, ",N,8,1,CS,DS,CD"},
      {"4", "COLOR", "8", "19200", true, ",N,8,1,CS,DS,CD"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    Started s(Cfg("WILDCAT"), RemoteWildcat(k.code, k.graphics, k.line27));
    ASSERT_EQ(s.stopped_at, "activities");
    EXPECT_EQ(s.d().Caller.UserName, "JANE DOE");
    EXPECT_EQ(s.d().Caller.MinutesLeft, "30");
    EXPECT_EQ(s.d().Caller.ComPort, "COM2");
    EXPECT_EQ(s.d().Caller.CallerSpeed, k.speed);
    EXPECT_EQ(s.d().Term.AnsiOn, k.ansi);
    EXPECT_EQ(s.d().Caller.LineFormat, k.format);
    EXPECT_EQ(s.v.caller().settings.speed, k.speed);
  }
}

TEST(Wildcat, Line28LocalMeansALocalVisit) {
  Started s(Cfg("WILDCAT"), WildcatText({{1, "SYSOP"}, {2, "9"}, {5, "20"}, {28, "LOCAL"}}));
  ASSERT_EQ(s.stopped_at, "activities") << "no speed is looked at in a local visit";
  EXPECT_TRUE(s.d().Term.LocalMode);
  EXPECT_EQ(s.d().Caller.CallerSpeed, "Local");
  EXPECT_EQ(s.v.host.ports.opens, 0);
}

TEST(Record, FieldsAtTheirOffsets) {
  Started s(Cfg("PCBOARD"), Record('Y', "2400", "ALICE JONES", 45, '1'));
  ASSERT_EQ(s.stopped_at, "activities");
  const CallerInfo& c = s.d().Caller;
  // The name field is 25 wide: 11 characters of name and 14 blanks.
  EXPECT_EQ(c.UserName, "ALICE JONES" + std::string(14, ' ')) << "trailing blanks kept";
  // The blank in front is where a negative number has its minus sign, so 45 becomes " 45" and -5
  // stays "-5".
  EXPECT_EQ(c.MinutesLeft, " 45");
  EXPECT_EQ(c.ComPort, "COM1");
  EXPECT_EQ(c.ModemControlPort, 1020);
  EXPECT_EQ(c.CallerSpeed, "2400");
  EXPECT_EQ(c.LineFormat, ",N,8,1,CS,DS,CD");
  EXPECT_TRUE(s.d().Term.AnsiOn);
  EXPECT_TRUE(s.d().Term.SendLineFeeds);
}

TEST(Record, GraphicsMinutesPortsAndSpeeds) {
  struct Case {
    char graphics;
    std::string speed;
    int minutes;
    char port;
    std::string minutes_text, com, opened_format;
    int status_port;
    bool ansi;
  };
  // The one graphics byte decides two things: Y turns colour on, and 7 selects seven data bits
  // with even parity. The minutes try zero, a negative value and 1000, which needs the high byte.
  // Port 3 is expected to use the same status port, 766, as port 2.
  const Case cases[] = {
      {'7', "300", 0, '2', " 0", "COM2", ",E,7,1,CS,DS,CD", 766, false},
      {'N', "19200", -5, '3', "-5", "COM3", ",N,8,1,CS,DS,CD", 766, false},
      {'Y', "1200", 1000, '1', " 1000", "COM1", ",N,8,1,CS,DS,CD", 1022, true},
      {'?', "2400", 7, '2', " 7", "COM2", ",N,8,1,CS,DS,CD", 766, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.graphics) + k.speed);
    // The type "x" is no known kind, so the drop file is read as the record.
    Started s(Cfg("x"), Record(k.graphics, k.speed, "BOB", k.minutes, k.port));
    ASSERT_EQ(s.stopped_at, "activities");
    EXPECT_EQ(s.d().Caller.MinutesLeft, k.minutes_text);
    EXPECT_EQ(s.d().Caller.ComPort, k.com);
    EXPECT_EQ(s.d().Caller.ModemStatusPort, k.status_port);
    EXPECT_EQ(s.v.caller().settings.format, k.opened_format);
    EXPECT_EQ(s.d().Term.AnsiOn, k.ansi);
    EXPECT_EQ(s.d().Caller.CallerSpeed, k.speed);
  }
}

TEST(Record, PortZeroIsLocalAfterTheEarlierFieldsTookEffect) {
  // A remote record with speed 9600 stops startup with error 39, so this visit gets through only
  // because port 0 is recognised before the speed is tested. Colour and minutes have been taken by
  // then.
  Started s(Cfg("x"), Record('Y', "9600", "CAROL", 12, '0'));
  ASSERT_EQ(s.stopped_at, "activities") << "no speed is tested in a local visit";
  EXPECT_TRUE(s.d().Term.LocalMode);
  EXPECT_TRUE(s.d().Term.AnsiOn);
  EXPECT_EQ(s.d().Caller.MinutesLeft, " 12");
  EXPECT_EQ(s.d().Caller.CallerSpeed, "Local");
  EXPECT_EQ(s.v.host.ports.opens, 0);
}

TEST(Door32Sys, ARemoteCallerGetsTheLineTheBbsHandedOver) {
  struct Case {
    std::string what;
    Door32Sys drop;
    HandedOverLine line;
    std::string port;  // the node's COMn, through which BRTR_COMn can name another line
  };
  // The default drop file has telnet, handle 5 and node 3. Blanks around the type are ignored, but
  // the handle is passed on as written, blanks included. A node that is not a whole number from 1
  // up, or does not fit an int such as 99999999999, leaves the port name empty without failing the
  // visit.
  const Case cases[] = {
      {"telnet on node 3", {}, {HandedOverLine::Kind::kTelnet, "5"}, "COM3"},
      {"serial on node 12", {.type = "1", .handle = "7", .node = "12"}, {HandedOverLine::Kind::kSerial, "7"}, "COM12"},
      {"type with blanks", {.type = " 2 ", .handle = " 9 "}, {HandedOverLine::Kind::kTelnet, " 9 "}, "COM3"},
      {"node 0", {.node = "0"}, {HandedOverLine::Kind::kTelnet, "5"}, ""},
      {"no node number", {.node = ""}, {HandedOverLine::Kind::kTelnet, "5"}, ""},
      {"node that is no number", {.node = "two"}, {HandedOverLine::Kind::kTelnet, "5"}, ""},
      {"node 2.5", {.node = "2.5"}, {HandedOverLine::Kind::kTelnet, "5"}, ""},
      {"node beyond any port", {.node = "99999999999"}, {HandedOverLine::Kind::kTelnet, "5"}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Started s(Cfg("DOOR32.SYS"), k.drop.Text());
    ASSERT_EQ(s.stopped_at, "activities");
    const CallerInfo& c = s.d().Caller;
    EXPECT_EQ(c.UserName, "Tom Door") << "the real name, not the handle";
    EXPECT_EQ(c.MinutesLeft, "45");
    EXPECT_EQ(c.CallerSpeed, "38400");
    EXPECT_EQ(c.ComPort, k.port);
    EXPECT_EQ(c.LineFormat, ",N,8,1,CS,DS,CD");
    EXPECT_EQ(c.DropLines[4], "Mystic BBS 1.12");
    EXPECT_FALSE(s.d().Term.LocalMode);
    EXPECT_TRUE(s.d().Term.SendLineFeeds);
    // A handed-over line still goes through the same opening step as a COM port, exactly once.
    EXPECT_EQ(s.v.host.ports.opens, 1);
    const LineSettings& opened = s.v.caller().settings;
    EXPECT_EQ(opened.port, k.port);
    EXPECT_EQ(opened.speed, "38400") << "PortSpeed NO takes the caller's speed";
    EXPECT_EQ(opened.format, ",N,8,1,CS,DS,CD");
    EXPECT_EQ(opened.handed_over, k.line);
    // Calling an empty function object would throw, so its presence is asserted before it is used.
    ASSERT_TRUE(s.v.host.console.describe);
    // The listing shows the COM name where there is one. Without it the kind and the handle stand
    // in, so the "node 0" case is listed as telnet:5.
    EXPECT_EQ(s.v.host.console.describe().port,
              k.port.empty() ? (k.line.kind == HandedOverLine::Kind::kTelnet ? "telnet:" : "fd:") + k.line.handle
                             : k.port);
  }
}

TEST(Door32Sys, EmulationOneOrMoreIsAnsiAndAFixedPortSpeedStays) {
  struct Case {
    std::string emulation, port_speed;
    bool ansi;
    std::string opened_speed;
  };
  // Emulation is read as a number, and colour needs at least 1. Empty text, "ANSI" and -1
  // therefore leave it off, while " 3" with its leading blank turns it on.
  const Case cases[] = {
      {"0", "NO", false, "38400"}, {"1", "no", true, "38400"},   {"2", "19200", true, "19200"},
      {"4", "NO", true, "38400"},  {"", "NO", false, "38400"},   {"ANSI", "NO", false, "38400"},
      {"-1", "NO", false, "38400"}, {" 3", "NO", true, "38400"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("emulation '" + k.emulation + "', port speed " + k.port_speed);
    Started s(Cfg("DOOR32.SYS", k.port_speed), Door32Sys{.emulation = k.emulation}.Text());
    ASSERT_EQ(s.stopped_at, "activities");
    EXPECT_EQ(s.d().Term.AnsiOn, k.ansi);
    EXPECT_EQ(s.d().Caller.CallerSpeed, "38400");
    EXPECT_EQ(s.v.caller().settings.speed, k.opened_speed);
  }
}

TEST(Door32Sys, TypeZeroIsALocalVisitWithNameAndMinutesAndNoLine) {
  // Type is compared by value, so an empty line and "0.0" are zero too. The handle "x" is no
  // usable line, and a local visit must not mind.
  for (const std::string type : {"0", "", " 0", "0.0"}) {
    SCOPED_TRACE("type '" + type + "'");
    Started s(Cfg("DOOR32.SYS"), Door32Sys{.type = type, .handle = "x", .real_name = "Sysop Sue", .minutes = "60"}.Text());
    ASSERT_EQ(s.stopped_at, "activities");
    EXPECT_TRUE(s.d().Term.LocalMode);
    EXPECT_EQ(s.d().Caller.UserName, "Sysop Sue");
    EXPECT_EQ(s.d().Caller.MinutesLeft, "60");
    EXPECT_EQ(s.d().Caller.CallerSpeed, "Local");
    EXPECT_EQ(s.v.host.ports.opens, 0);
    EXPECT_EQ(s.v.host.console.describe().port, "LOCAL");
  }
}

TEST(Door32Sys, AShortFileReadsAsEmptyLines) {
  Started s(Cfg("DOOR32.SYS"), "2\n5\n38400\nBBS\n1\nLinux User\n");
  ASSERT_EQ(s.stopped_at, "activities");
  EXPECT_EQ(s.d().Caller.UserName, "Linux User");
  EXPECT_EQ(s.d().Caller.MinutesLeft, "");
  EXPECT_FALSE(s.d().Term.AnsiOn);
  EXPECT_EQ(s.d().Caller.ComPort, "");
}

// Whether a byte of `text` is a control byte, which would act on a terminal it is shown on.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a high byte such as E1 hex is negative and would pass as less than 32.
    // The cast keeps the code page 437 characters out of the control range.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
}

// A caller's name with a title change, a bell and a clear screen in it, control bytes at both
// ends of their range, the printable ones next to them, and code page 437's high bytes.
const std::string kHostileName = std::string("Evil\x1b]0;T\x07\x1b[2J") + '\0' + "\x1f ~\x7f\x80\xe1\xff";
// Of the 22 bytes six are dropped: two escapes, the bell, the zero byte, 1F and 7F. The blank, the
// tilde and the three high bytes next to them have to stay, which leaves 16.
const std::string kNameShown = "Evil]0;T[2J ~\x80\xe1\xff";

// Each kind of drop file gets control bytes in its text fields, and the result is checked in the
// caller's details, in the kept lines and in the console listing.
TEST(DropFileText, ControlBytesAreDroppedFromEveryFieldTheDoorKeeps) {
  struct Case {
    std::string what, cfg, drop;
    std::string name, speed, minutes, port;
    std::vector<std::pair<int, std::string>> lines;  // drop-file lines as kept
  };
  // Literals such as "24\x07" "00" are split because a hex escape takes in every hex digit that
  // follows. In the record the name is padded to 25 before its control bytes go, so three blanks
  // remain behind the 16 characters shown.
  const Case cases[] = {
      {"DOOR.SYS", Cfg("DOOR.SYS"),
       DoorSysText({{1, "COM1:\x1a"}, {2, "24\x07" "00"}, {3, "8"}, {10, kHostileName}, {19, "4\x1b" "5"},
                    {20, "G\x7fR"}}),
       kNameShown, "2400", "45", "COM1", {{1, "COM1:"}, {20, "GR"}}},
      // The speed code is read after the control byte is gone: 4 is 19200.
      {"WILDCAT", Cfg("WILDCAT"),
       WildcatText({{1, kHostileName}, {2, "\x01" "4"}, {5, "3\x07" "0"}, {6, "COLOR\x1a"}, {27, "8"},
                    {29, "\x1b" "COM2"}}),
       kNameShown, "19200", "30", "COM2", {{6, "COLOR"}, {29, "COM2"}}},
      {"DOOR32.SYS", Cfg("DOOR32.SYS"),
       Door32Sys{.handle = " 5\x1a", .speed = "384\x07" "00", .software = "Mystic\x1b[2J BBS",
                 .real_name = kHostileName, .alias = "Tom\x1b]0;x\x07", .minutes = "4\x7f" "5",
                 .emulation = "\x1b" "1"}
           .Text(),
       kNameShown, "38400", "45", "COM3", {{2, " 5"}, {4, "Mystic[2J BBS"}, {7, "Tom]0;x"}, {10, "1"}}},
      {"the 128-byte record", Cfg("PCBOARD"), Record('Y', "2400", kHostileName, 45, '1'),
       kNameShown + std::string(25 - kHostileName.size(), ' '), "2400", " 45", "COM1", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Started s(k.cfg, k.drop);
    ASSERT_EQ(s.stopped_at, "activities");
    const CallerInfo& c = s.d().Caller;
    EXPECT_EQ(c.UserName, k.name);
    EXPECT_EQ(c.CallerSpeed, k.speed);
    EXPECT_EQ(c.MinutesLeft, k.minutes);
    EXPECT_EQ(c.ComPort, k.port);
    EXPECT_TRUE(s.d().Term.AnsiOn) << "the graphics field is read without its control byte";
    for (const auto& [n, text] : k.lines) EXPECT_EQ(c.DropLines.at(n), text) << "line " << n;
    // DropLines is indexed by line number, so the first line is at 1.
    for (std::size_t n = 1; n < c.DropLines.size(); ++n) EXPECT_FALSE(HasControl(c.DropLines[n])) << "line " << n;
    // Only the DOOR32.SYS case brings a line with it, and its handle ends up in text shown to
    // people, so it is checked as well.
    if (c.HandedOver) {
      EXPECT_FALSE(HasControl(c.HandedOver->handle));
    }
    // What `barterama --list` shows.
    const VisitInfo listed = s.v.host.console.describe();
    EXPECT_EQ(listed.caller, k.name);
    EXPECT_EQ(listed.speed, k.speed);
    EXPECT_EQ(listed.port, k.port);
  }
}

// A whole visit of a caller whose DOOR.SYS name holds a title change, a bell and a clear
// screen: the caller posts an ad, the sysop looks at the caller's statistics, the caller reads
// the ad back and quits. The name goes everywhere as its glyphs alone.
TEST(DropFileText, ANameWithEscapeSequencesReachesNoTerminalFileOrScreenCellAsControlBytes) {
  const std::string shown = "Evil]0;T[2J";
  // Ads are filed under the name in upper case, so the screens and the files have to be searched
  // for different spellings.
  const std::string filed = "EVIL]0;T[2J";
  // The user field has a fixed width. The expected text is fitted the same way, or the line ends
  // right behind it would not match.
  const std::string field = FitField(filed, AdRecord::kUserWidth);
  Visit v;
  v.SetUpRemote(RemoteDoorSys("Evil\x1b]0;T\x07\x1b[2J"));
  v.caller().Type("\r" + Answers({"A", "Cat", "A line", "-DONE", "Y"}));
  Screen stats;
  // The sysop's F2 brings up the statistics. The screen is copied one step later, before the next
  // key, because later output overwrites it.
  v.host.After(5, [&] { v.host.SysopSends(kF2); });
  v.host.After(6, [&] {
    stats = v.screen();
    v.host.SysopTypes("k");
  });
  // Browse without the category list, view the first ad, back to the menu, quit.
  v.host.After(7, [&] { v.caller().Type(Answers({"V", "n", "", "q", "Q"})); });
  ASSERT_EQ(v.Run("door.cfg", [](Door& d) { Ads(d).Run(); }), VisitEnd::kHandedBack);

  const std::string& received = v.Received();
  EXPECT_NE(received.find("Ad from: " + W + field + "\r\n"), std::string::npos);
  EXPECT_EQ(received.find("\x1b]"), std::string::npos) << "a title change reached the caller";
  // The door sends this sequence itself whenever it clears the screen. Equal counts mean that each
  // one found belongs to a clear of its own and none came from the name.
  EXPECT_EQ(CountOf(received, "\x1b[2J"), CountOf(received, kClearScreen)) << "a clear screen not the door's own";
  // The bell is searched for together with the T in front of it in the name, so a bell sounded
  // elsewhere in the visit does not count.
  EXPECT_EQ(received.find("T\x07"), std::string::npos);

  // The whole list is compared, so exactly one ad may have been filed, with the cleaned name in
  // it.
  EXPECT_EQ(ReadAds(v), (std::vector<AdRecord>{MakeAd(filed, kFakeToday, "Cat", {"A line"})}));
  std::string plain = v.ReadFile("bull.txt");
  EXPECT_NE(plain.find("USER: " + field + "\r\n"), std::string::npos);
  // Line ends are control bytes themselves and would always fail the check. Only whole CR LF pairs
  // are removed, so a CR or LF standing alone is still found.
  for (std::size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.erase(at, 2);
  EXPECT_FALSE(HasControl(plain));
  const std::string ansi = v.ReadFile("bull.ans");
  // The colour bulletin contains escape sequences of its own, so HasControl cannot be used on it.
  // Instead the title change is looked for by its opening bytes and the clear screens are counted.
  EXPECT_NE(ansi.find("USER: \x1b[1;37m" + field + "\r\n"), std::string::npos);
  EXPECT_EQ(ansi.find("\x1b]"), std::string::npos);
  EXPECT_EQ(CountOf(ansi, "\x1b[2J"), 1) << "one clear screen, the ad's own";

  // The statistics screen and the status row, cell by cell.
  EXPECT_EQ(Trim(stats.RowText(2)), "Displaying user statistics for " + shown);
  EXPECT_TRUE(stats.RowText(24).starts_with(" " + shown + " ")) << stats.RowText(24);
  // Screen rows are numbered from 1, and the last one is included.
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_FALSE(HasControl(stats.RowText(row))) << "row " << row << ": " << stats.RowText(row);
  }
  EXPECT_EQ(v.host.console.describe().caller, shown) << "as barterama --list shows it";
}

// Failures of startup go to the trap with stage 2, on the local screen only.
TEST(DropFileFailures, AreLoggedWithTheirNumberAtStageTwo) {
  struct Case {
    const char* name;
    std::string cfg;
    std::string drop;
    // The number the log must show. In the cases below 53 goes with a missing file, 62 with one
    // that ends too soon, 39 with a speed that is not accepted, and 64 with an empty path or a bad
    // comm type.
    int number;
  };
  // Several cases sit just beyond a limit: a record of 127 bytes instead of 128, seven
  // configuration lines instead of eight, speed code 5 after the last valid 4. Fractions such as
  // 2.5 and 1.5 must be refused, not rounded to a valid neighbour, and "9telnet" must not pass as
  // a valid type.
  const std::vector<Case> cases = {
      {"missing line-list drop file", Cfg("DOOR.SYS"), "", 53},
      {"missing record drop file", Cfg("PCBOARD"), "", 53},
      {"short record", Cfg("PCBOARD"), std::string(127, 'x'), 62},
      {"configuration of seven lines", "a\nb\nc\nd\ne\nf\ng\n", "", 62},
      {"wildcat speed code 5", Cfg("WILDCAT"), RemoteWildcat("5"), 39},
      {"wildcat speed code 2.5", Cfg("WILDCAT"), RemoteWildcat("2.5"), 39},
      {"record speed 9600", Cfg("PCBOARD"), Record('Y', "9600", "BOB", 5, '1'), 39},
      {"empty drop file path", ConfigText("BBS", "", "DOOR.SYS"), "", 64},
      {"missing DOOR32.SYS", Cfg("DOOR32.SYS"), "", 53},
      {"DOOR32.SYS comm type 3", Cfg("DOOR32.SYS"), Door32Sys{.type = "3"}.Text(), 64},
      {"DOOR32.SYS comm type -1", Cfg("DOOR32.SYS"), Door32Sys{.type = "-1"}.Text(), 64},
      {"DOOR32.SYS comm type 1.5", Cfg("DOOR32.SYS"), Door32Sys{.type = "1.5"}.Text(), 64},
      {"DOOR32.SYS comm type telnet", Cfg("DOOR32.SYS"), Door32Sys{.type = "9telnet"}.Text(), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(c.cfg, c.drop);
    EXPECT_EQ(s.end, VisitEnd::kFailure);
    // Still empty, so the visit ended before the activities were reached.
    EXPECT_EQ(s.stopped_at, "");
    const std::string log = s.v.ReadFile("door.ERR");
    // The whole file is compared, so a second entry for the same failure would be noticed. The
    // date and time can be written out because the visit runs on a fixed clock.
    EXPECT_EQ(log, "The Barterama Door ERROR " + std::to_string(c.number) + " at line 2 on 06-15-1994 at 14:03:27\r\n");
    // The caller must see nothing of the failure, even where the drop file had already named a
    // port.
    EXPECT_EQ(s.v.Received(), "");
  }
}

}  // namespace
}  // namespace brtr::test
