// dorvane-host: a small host program that loads Dorvane.dll and drives its exported functions,
// one command a line, printing key=value results and every status callback.
//
//   dorvane-host [--module PATH] [SCRIPT]
//
// Commands (arguments split at blanks; "..." quotes, with \" \\ \n \r \t inside; <null> is a nil
// text):
//   add FILE [TITLE]                       AddXML with the file's bytes
//   add2 FILE REFID STATUS [TITLE]         AddXML2
//   remove [ID]                            RemoveXML (no argument: nil, every declaration)
//   status ID [TEST [REFRESH]]             GetStatus
//   extract FILE                           ExtractDaneAutoryzujace
//   engine MODE                            SetEngineMode
//   wizard [TEST [SWNPARAM [PARENT]]]      ShowWizardNew with the printing callback
//   showwizard FILE [TEST [PARENT]]        ShowWizard
//   selftest MODE WITHOUTAUTH [PARENT]     TestEngineMode
//   echo TEXT                              prints TEXT
//   start PROGRAM [ARG...]                 starts PROGRAM (found on PATH) as a host may, with all
//                                          that the host holds open, and leaves it running
//                                          (started=1, started.pid)
//   autopilot STEP; STEP; ...              the next window-opening command (wizard, showwizard,
//                                          selftest) is driven by these steps instead of a user
//   autopilot                              no autopilot for the next one
// Output texts are escaped the same way; a nil text prints as <null>. A status callback prints
// callback.RefIdTemp, callback.RefId and callback.thread (main: the thread that runs the commands).
//
// The autopilot is the host's own (platform/qt/testing/Autopilot.h lists its steps; the module
// holds none): the host arms it with the rest of the command's line for the next window-opening
// command only, so that a script drives one window. The environment variable DORVANE_AUTOPILOT of
// the host's start gives a script for the first one. For example:
//   autopilot wait ts_XML; click b_Sign; answer ok UWAGA!; close
//   wizard
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "module/Dorvane.h"
#include "platform/Files.h"
#include "platform/qt/KeyValueText.h"
#include "platform/qt/testing/Autopilot.h"

namespace {

struct Module {
  decltype(&AddXML) add = nullptr;
  decltype(&AddXML2) add2 = nullptr;
  decltype(&RemoveXML) remove = nullptr;
  decltype(&ShowWizard) show_wizard = nullptr;
  decltype(&ShowWizardNew) show_wizard_new = nullptr;
  decltype(&GetStatus) get_status = nullptr;
  decltype(&SetEngineMode) set_engine_mode = nullptr;
  decltype(&TestEngineMode) test_engine_mode = nullptr;
  decltype(&ExtractDaneAutoryzujace) extract = nullptr;
};

std::string Escape(const char* text) { return text == nullptr ? "<null>" : platform::qt::EscapeValue(text); }

void Print(const std::string& key, const std::string& value) { std::cout << key << '=' << value << '\n'; }
void PrintText(const std::string& key, const char* text) { Print(key, Escape(text)); }

void OnChangeStatus(const char* RefIdTemp, const char* RefId) {
  PrintText("callback.RefIdTemp", RefIdTemp);
  PrintText("callback.RefId", RefId);
  // "main" when the module calls back on the thread that runs the commands.
  Print("callback.thread", gettid() == getpid() ? "main" : "other");
  std::cout.flush();
}

// An argument: nullopt stands for <null>.
using Arg = std::optional<std::string>;

std::vector<Arg> SplitArgs(const std::string& line) {
  std::vector<Arg> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '"') {
        quoted = true;
        ++i;
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            arg += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          } else {
            arg += line[i];
          }
          ++i;
        }
        ++i;
      } else {
        arg += line[i++];
      }
    }
    if (!quoted && arg == "<null>") {
      args.emplace_back(std::nullopt);
    } else {
      args.emplace_back(arg);
    }
  }
  return args;
}

const char* CStr(const Arg& a) { return a ? a->c_str() : nullptr; }

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long Number(const std::vector<Arg>& a, size_t i, long fallback) {
  if (i >= a.size() || !a[i]) return fallback;
  return std::strtol(a[i]->c_str(), nullptr, 0);
}

std::string Str(const std::vector<Arg>& a, size_t i) { return i < a.size() && a[i] ? *a[i] : std::string(); }

constexpr const char* kAutopilotVariable = "DORVANE_AUTOPILOT";
constexpr std::string_view kAutopilotCommand = "autopilot";

// The script of an "autopilot" line, taken as written (its quotes belong to the steps), or
// nullopt for any other line.
std::optional<std::string> AutopilotScript(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line.compare(start, kAutopilotCommand.size(), kAutopilotCommand) != 0) {
    return std::nullopt;
  }
  const size_t after = start + kAutopilotCommand.size();
  if (after < line.size() && line[after] != ' ' && line[after] != '\t') return std::nullopt;
  const size_t script = line.find_first_not_of(" \t", after);
  return script == std::string::npos ? std::string() : line.substr(script);
}

// The script for the next window-opening command.
std::string g_autopilot;

void SetAutopilot(const std::string& script) {
  Print("command", std::string(kAutopilotCommand));
  g_autopilot = script;
  Print("autopilot", Escape(script.c_str()));
}

// Argument i, or missing when the line has fewer arguments.
Arg ArgOr(const std::vector<Arg>& a, size_t i, Arg missing) { return i < a.size() ? a[i] : missing; }

// The declaration file that a command names first, or nullopt with the error printed.
std::optional<std::string> ReadFileArgument(const std::vector<Arg>& a) {
  auto xml = ReadFile(Str(a, 1));
  if (!xml) Print("error", "cannot read " + Str(a, 1));
  return xml;
}

// One function a command: each prints its results and returns false when the command failed.

bool AddCommand(const Module& m, const std::vector<Arg>& a) {
  const auto xml = ReadFileArgument(a);
  if (!xml) return false;
  const char* id = nullptr;
  const Arg title = ArgOr(a, 2, std::string());
  Print("result", std::to_string(m.add(xml->c_str(), CStr(title), &id)));
  PrintText("id", id);
  return true;
}

bool Add2Command(const Module& m, const std::vector<Arg>& a) {
  const auto xml = ReadFileArgument(a);
  if (!xml) return false;
  const char* id = nullptr;
  const Arg ref = ArgOr(a, 2, std::string());
  const Arg title = ArgOr(a, 4, std::string());
  Print("result", std::to_string(m.add2(xml->c_str(), CStr(ref), static_cast<int32_t>(Number(a, 3, 0)), CStr(title), &id)));
  PrintText("id", id);
  return true;
}

bool RemoveCommand(const Module& m, const std::vector<Arg>& a) {
  const Arg id = ArgOr(a, 1, std::nullopt);
  Print("result", std::to_string(m.remove(CStr(id))));
  return true;
}

bool StatusCommand(const Module& m, const std::vector<Arg>& a) {
  const char* ref = nullptr;
  const char* txt = nullptr;
  const char* upo = nullptr;
  const char* err = nullptr;
  int32_t status = 0;
  const Arg id = ArgOr(a, 1, std::string());
  const int32_t r = m.get_status(CStr(id), &ref, &status, &txt, &upo, static_cast<int32_t>(Number(a, 2, 1)),
                                 static_cast<int32_t>(Number(a, 3, 0)), &err);
  Print("result", std::to_string(r));
  PrintText("refid", ref);
  Print("status", std::to_string(status));
  PrintText("statustxt", txt);
  PrintText("upo", upo);
  PrintText("errortext", err);
  return true;
}

bool ExtractCommand(const Module& m, const std::vector<Arg>& a) {
  const auto xml = ReadFileArgument(a);
  if (!xml) return false;
  const char* out = nullptr;
  const char* auth = nullptr;
  Print("result", std::to_string(m.extract(xml->c_str(), &out, &auth)));
  PrintText("xml", out);
  PrintText("authdata", auth);
  return true;
}

bool EngineCommand(const Module& m, const std::vector<Arg>& a) {
  Print("result", std::to_string(m.set_engine_mode(static_cast<uint32_t>(Number(a, 1, 3)))));
  return true;
}

bool WizardCommand(const Module& m, const std::vector<Arg>& a) {
  Print("result", std::to_string(m.show_wizard_new(0, static_cast<uint32_t>(Number(a, 3, 0)),
                                                   static_cast<int32_t>(Number(a, 1, 1)),
                                                   static_cast<uint32_t>(Number(a, 2, 7)), &OnChangeStatus)));
  return true;
}

bool ShowWizardCommand(const Module& m, const std::vector<Arg>& a) {
  const auto xml = ReadFileArgument(a);
  if (!xml) return false;
  const char* ref = nullptr;
  const char* txt = nullptr;
  Print("result", std::to_string(m.show_wizard(0, static_cast<uint32_t>(Number(a, 3, 0)), xml->c_str(), 0, &ref, &txt,
                                               static_cast<int32_t>(Number(a, 2, 1)))));
  PrintText("refid", ref);
  PrintText("statustxt", txt);
  return true;
}

bool SelfTestCommand(const Module& m, const std::vector<Arg>& a) {
  Print("result", std::to_string(m.test_engine_mode(static_cast<uint32_t>(Number(a, 1, 3)),
                                                    static_cast<uint32_t>(Number(a, 2, 0)),
                                                    static_cast<uint32_t>(Number(a, 3, 0)))));
  return true;
}

bool EchoCommand(const Module&, const std::vector<Arg>& a) {
  std::string text;
  for (size_t i = 1; i < a.size(); ++i) text += (i > 1 ? " " : "") + Str(a, i);
  Print("echo", Escape(text.c_str()));
  return true;
}

bool StartCommand(const Module&, const std::vector<Arg>& a) {
  std::vector<std::string> words;
  for (size_t i = 1; i < a.size(); ++i) words.push_back(Str(a, i));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = !words.empty() && posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
  Print("started", started ? "1" : "0");
  Print("started.pid", std::to_string(pid));
  return true;
}

struct Command {
  std::string_view name;
  bool (*run)(const Module&, const std::vector<Arg>&);
  // The autopilot drives the window that the command opens.
  bool opens_window;
};

// The host's commands ("autopilot" and "quit" are taken before these).
constexpr Command kCommands[] = {
    {"add", AddCommand, false},
    {"add2", Add2Command, false},
    {"remove", RemoveCommand, false},
    {"status", StatusCommand, false},
    {"extract", ExtractCommand, false},
    {"engine", EngineCommand, false},
    {"wizard", WizardCommand, true},
    {"showwizard", ShowWizardCommand, true},
    {"selftest", SelfTestCommand, true},
    {"echo", EchoCommand, false},
    {"start", StartCommand, false},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool Run(const Module& m, const std::vector<Arg>& a) {
  const std::string cmd = Str(a, 0);
  const Command* command = FindCommand(cmd);
  // Armed before the command is printed: a script that does not parse is reported first.
  std::optional<platform::qt::testing::ArmedAutopilot> pilot;
  if (command != nullptr && command->opens_window) {
    pilot.emplace(g_autopilot);
    g_autopilot.clear();
  }
  Print("command", cmd);
  if (command == nullptr) {
    Print("error", "unknown command");
    return false;
  }
  return command->run(m, a);
}

std::string DefaultModulePath(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
  const std::string folder = platform::FolderOf(exe);
  return (folder.empty() ? std::string("./") : folder) + "Dorvane.dll";
}

template <class F>
bool Bind(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  if (fn == nullptr) std::cerr << "dorvane-host: " << name << " is not exported\n";
  return fn != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module_path = DefaultModulePath(argv[0]);
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module" && i + 1 < argc) {
      module_path = argv[++i];
    } else if (script.empty()) {
      script = arg;
    } else {
      std::cerr << "usage: dorvane-host [--module PATH] [SCRIPT]\n";
      return 2;
    }
  }
  if (const char* first = std::getenv(kAutopilotVariable)) g_autopilot = first;
  void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << "dorvane-host: cannot load " << module_path << ": " << dlerror() << "\n";
    return 1;
  }
  Module m;
  bool ok = Bind(handle, "AddXML", m.add) & Bind(handle, "AddXML2", m.add2) & Bind(handle, "RemoveXML", m.remove) &
            Bind(handle, "ShowWizard", m.show_wizard) & Bind(handle, "ShowWizardNew", m.show_wizard_new) &
            Bind(handle, "GetStatus", m.get_status) & Bind(handle, "SetEngineMode", m.set_engine_mode) &
            Bind(handle, "TestEngineMode", m.test_engine_mode) & Bind(handle, "ExtractDaneAutoryzujace", m.extract);
  if (!ok) return 1;

  std::ifstream file;
  std::istream* in = &std::cin;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::cerr << "dorvane-host: cannot read " << script << "\n";
      return 1;
    }
    in = &file;
  }
  int failures = 0;
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto script = AutopilotScript(line)) {
      SetAutopilot(*script);
      std::cout.flush();
      continue;
    }
    const auto args = SplitArgs(line);
    if (args.empty() || !args[0] || args[0]->empty() || (*args[0])[0] == '#') continue;
    if (*args[0] == "quit") break;
    if (!Run(m, args)) ++failures;
    std::cout.flush();
  }
  dlclose(handle);
  return failures == 0 ? 0 : 3;
}
