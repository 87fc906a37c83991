// The Linux host assembled: the sysop's terminal, keyboard, console, line, clock and shell behind one poll().
#include "host/linux_platform.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "console/console_server.h"
#include "host/poll_wait.h"
#include "host/shell_handover.h"
#include "host/signals.h"
#include "host/sysop_terminal.h"
#include "host/sysop_view.h"

namespace brtr {
namespace {

// BRTR_COM1 to BRTR_COM99 are looked at for a caller on stdio.
constexpr int kHighestComPort = 99;

// A BBS that puts its caller on the door's standard input and output says so with
// BRTR_COMn=stdio: that terminal is the caller's, and no local screen is ever drawn on it,
// not even a failure report from before the line is open.
bool CallerOnStdio(const EnvLookup& lookup) {
  if (!lookup) return false;
  for (int n = 1; n <= kHighestComPort; ++n) {
    const char* value = lookup(("BRTR_COM" + std::to_string(n)).c_str());
    if (value != nullptr && std::string_view(value) == "stdio") return true;
  }
  return false;
}

}  // namespace

struct LinuxPlatform::Impl {
  // What the door tells the sysop's console of the visit.
  class AttachableConsole final : public Console {
   public:
    explicit AttachableConsole(std::optional<ConsoleServer>& server) : server_(server) {}
    void Describe(std::function<VisitInfo()> describe) override {
      if (server_) server_->Describe(std::move(describe));
    }

   private:
    std::optional<ConsoleServer>& server_;
  };

  // A caller on stdio takes the sysop's terminal away before the line is opened.
  class ConsoleAwarePorts final : public SerialPorts {
   public:
    explicit ConsoleAwarePorts(Impl& impl) : impl_(impl), ports_(impl.options.lookup, impl.options.open_at_start) {}
    std::unique_ptr<SerialLine> Open(const LineSettings& settings) override {
      if (ResolveLine(settings, impl_.options.lookup).kind == LineEndpoint::Kind::kStdio) {
        impl_.terminal.Detach();
      }
      return ports_.Open(settings);
    }

   private:
    Impl& impl_;
    LinuxSerialPorts ports_;
  };

  explicit Impl(LinuxOptions opts);
  ~Impl();
  void OfferConsole();

  LinuxOptions options;
  SysopTerminal terminal;
  SignalHandlers signals;
  // The console a sysop attaches with `barterama --attach`, when one is offered.
  std::optional<ConsoleServer> console_server;
  Screen screen;
  SysopView view{terminal, console_server, screen};
  ConsoleAwarePorts ports{*this};
  SystemClock clock;
  PollWait waiter{terminal, view, signals, console_server};
  ShellHandover shell{terminal, view, console_server, screen, options.lookup};
  AttachableConsole console{console_server};
  Platform platform{screen, view, view, ports, clock, waiter, shell, console};
};

LinuxPlatform::Impl::Impl(LinuxOptions opts)
    : options(std::move(opts)),
      terminal(options.in_fd, options.out_fd, CallerOnStdio(options.lookup)),
      signals(options.in_fd, options.out_fd) {
  if (options.offer_console) OfferConsole();
}

// A directory that is not the user's alone leaves the visit without a console, said on
// standard error (the BBS's log), as tmux refuses such a socket directory.
void LinuxPlatform::Impl::OfferConsole() {
  const std::string dir = console::Directory(options.lookup);
  std::optional<std::string> problem = console::CheckDirectory(dir, /*create=*/true);
  if (!problem) {
    console_server.emplace(dir, view.Keys(), [this] { view.ConsoleHotKey(); });
    if (!console_server->Listening()) {
      problem = console_server->Problem();
      console_server.reset();
    }
  }
  if (problem) {
    const std::string text = "barterama: no sysop's console for this visit: " + *problem + "\n";
    const ssize_t written = ::write(2, text.data(), text.size());
    (void)written;
    return;
  }
  SignalHandlers::SetConsoleSocket(console_server->Path());
}

// The signal handlers go last, once the terminal is back and the console's socket is gone.
LinuxPlatform::Impl::~Impl() {
  if (terminal.Started() && !terminal.Detached()) {
    view.FlushLast();
    terminal.Restore();
  }
  console_server.reset();
  SignalHandlers::SetConsoleSocket("");
}

LinuxPlatform::LinuxPlatform(LinuxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LinuxPlatform::~LinuxPlatform() = default;

Platform& LinuxPlatform::platform() { return impl_->platform; }

void LinuxPlatform::DetachLocalConsole() { impl_->terminal.Detach(); }

}  // namespace brtr
