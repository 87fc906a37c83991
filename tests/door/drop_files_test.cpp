#include <filesystem>

#include <gtest/gtest.h>

#include "support/visit.h"

namespace brtr::test {
namespace {

// A WILDCAT drop file: line n is `lines[n]` where given.
std::string WildcatText(const std::vector<std::pair<int, std::string>>& lines) {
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
  std::string r(128, ' ');
  r[11] = graphics;
  r.replace(13, 5, (speed + "     ").substr(0, 5));
  r.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
  r[109] = static_cast<char>(minutes & 0xff);
  r[110] = static_cast<char>((minutes >> 8) & 0xff);
  r[125] = port;
  return r;
}

// Runs startup only: the activities end the visit at once so nothing waits for keys.
struct Started {
  Visit v;
  std::optional<VisitEnd> end;
  std::string stopped_at;
  explicit Started(const std::string& cfg, const std::string& drop, const std::string& drop_name = "drop") {
    v.WriteFile("door.cfg", cfg);
    if (!drop.empty()) v.WriteFile(drop_name, drop);
    end = v.Run("door.cfg", [&](Door&) { stopped_at = "activities"; throw EndOfVisit{VisitEnd::kHandedBack}; });
  }
  Door& d() { return *v.door; }
};

std::string Cfg(const std::string& type, const std::string& port_speed = "NO") {
  return ConfigText("Test BBS", "drop", type, port_speed);
}

TEST(ConfigurationFile, ItemsAreReadWholeAndTheKindIsChosenWithoutRegardToCase) {
  struct Case {
    std::string type;
    DropKind kind;
  };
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
  v.WriteFile("door.cfg", ConfigText("Test BBS", "node1/DOOR.SYS", "DOOR.SYS"));
  std::filesystem::create_directory(v.Path("node3"));
  v.WriteFile("node3/DOOR.SYS", RemoteDoorSys("Node Three", "30"));
  v.door->DropFileArgument = v.Path("node3/DOOR.SYS");
  EXPECT_EQ(v.Run("door.cfg", [](Door& d) {
    EXPECT_EQ(d.Caller.UserName, "Node Three");
    EXPECT_EQ(d.Caller.MinutesLeft, "30");
  }), VisitEnd::kHandedBack);
  EXPECT_FALSE(v.FileExists("door.ERR"));
}

TEST(DoorSys, ARemoteCallerGetsNameMinutesPortColourAndTheLineOpened) {
  Started s(Cfg("DOOR.SYS"), RemoteDoorSys("John Smith", "45", "GR"));
  ASSERT_EQ(s.stopped_at, "activities");
  const CallerInfo& c = s.d().Caller;
  EXPECT_EQ(c.UserName, "John Smith");
  EXPECT_EQ(c.MinutesLeft, "45");
  EXPECT_EQ(c.ComPort, "COM1");
  EXPECT_EQ(c.ModemControlPort, 1020);
  EXPECT_EQ(c.ModemStatusPort, 1022);
  EXPECT_EQ(c.CallerSpeed, "2400");
  EXPECT_EQ(c.LineFormat, ",N,8,1,CS,DS,CD");
  EXPECT_EQ(c.DropLines[11], "Springfield, IL") << "a line with commas is one entry";
  EXPECT_EQ(c.DropLines[14], "") << "the password is never kept";
  EXPECT_TRUE(s.d().Term.AnsiOn);
  EXPECT_TRUE(s.d().Term.SendLineFeeds);
  EXPECT_FALSE(s.d().Term.LocalMode);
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
  EXPECT_EQ(c.UserName, "ALICE JONES" + std::string(14, ' ')) << "trailing blanks kept";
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
  const Case cases[] = {
      {'7', "300", 0, '2', " 0", "COM2", ",E,7,1,CS,DS,CD", 766, false},
      {'N', "19200", -5, '3', "-5", "COM3", ",N,8,1,CS,DS,CD", 766, false},
      {'Y', "1200", 1000, '1', " 1000", "COM1", ",N,8,1,CS,DS,CD", 1022, true},
      {'?', "2400", 7, '2', " 7", "COM2", ",N,8,1,CS,DS,CD", 766, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(1, k.graphics) + k.speed);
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
    EXPECT_EQ(s.v.host.ports.opens, 1);
    const LineSettings& opened = s.v.caller().settings;
    EXPECT_EQ(opened.port, k.port);
    EXPECT_EQ(opened.speed, "38400") << "PortSpeed NO takes the caller's speed";
    EXPECT_EQ(opened.format, ",N,8,1,CS,DS,CD");
    EXPECT_EQ(opened.handed_over, k.line);
    ASSERT_TRUE(s.v.host.console.describe);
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

// Failures of startup go to the trap with stage 2, on the local screen only.
TEST(DropFileFailures, AreLoggedWithTheirNumberAtStageTwo) {
  struct Case {
    const char* name;
    std::string cfg;
    std::string drop;
    int number;
  };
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
    EXPECT_EQ(s.stopped_at, "");
    const std::string log = s.v.ReadFile("door.ERR");
    EXPECT_EQ(log, "The Barterama Door ERROR " + std::to_string(c.number) + " at line 2 on 06-15-1994 at 14:03:27\r\n");
    EXPECT_EQ(s.v.Received(), "");
  }
}

}  // namespace
}  // namespace brtr::test
