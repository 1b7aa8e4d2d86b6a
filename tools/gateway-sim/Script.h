#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gateway-sim/Operations.h"

// The simulator's script: what documents go through, reference numbers known before any send, and
// the faults to inject. One rule a line; the format is described in README.md.
namespace gatewaysim {

// What a document goes through. The first rule whose match text occurs in the declaration applies.
struct DocumentRule {
  std::string match;                   // empty: every document
  std::vector<int> send = {301};       // the answers to successive sends of the same bytes
  std::vector<int> status = {301, 200};  // the answers to successive status queries
  std::string upo_template;            // the UPO template's text; empty: the simulator's own
};

// A reference number that the service knows from the start.
struct ReferenceRule {
  std::string number;
  Service service = Service::Gateway;
  std::optional<Environment> environment;  // none: both environments
  std::vector<int> status = {301, 200};
  std::string upo_template;
};

enum class FaultKind { Delay, Drop, Empty, Http500, Html, Malformed, Trickle, Oversize };

// The ways a malformed answer can be wrong.
enum class MalformedStatus {
  NotANumber,    // <status>abc</status>
  Zero,          // <status>0</status>
  Empty,         // <status></status>
  Missing,       // no status element at all
  Twice,         // two status elements
  ClosingFirst,  // the closing tag stands before the opening one
  ControlBytes,  // bytes 0x00-0x02 and malformed UTF-8 in the description
};

struct FaultRule {
  FaultKind kind = FaultKind::Drop;
  int delay_ms = 0;       // Delay; Trickle: the pause before each byte
  size_t bytes = 0;       // Oversize: the length of the body
  int http_status = 502;  // Html
  MalformedStatus malformed = MalformedStatus::NotANumber;
  std::optional<Service> service;          // none: both services
  std::optional<Environment> environment;  // none: both environments
  std::optional<Operation> operation;      // none: every request
  int after = 0;  // matching requests let through before the fault starts
  int times = 1;  // matching requests that get the fault; 0: all of them
};

struct Script {
  std::vector<DocumentRule> documents;
  std::vector<ReferenceRule> references;
  std::vector<FaultRule> faults;
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses script text; files named by upo= are read from base_dir when relative. Throws ScriptError
// naming the line for anything it does not understand.
Script ParseScript(std::string_view text, const std::filesystem::path& base_dir);

// The longest delay a rule may ask for.
inline constexpr int kMaxDelayMs = 600000;
// A trickling answer: a byte every this many milliseconds unless the rule says otherwise, and the
// length it announces.
inline constexpr int kDefaultTrickleMs = 500;
inline constexpr size_t kTrickleAnnouncedBytes = 1u << 20;
// The largest body an oversized answer may have, and its default length (32 MiB and one byte).
inline constexpr size_t kMaxOversizeBytes = 1u << 30;
inline constexpr size_t kDefaultOversizeBytes = (32u << 20) + 1;

}  // namespace gatewaysim
