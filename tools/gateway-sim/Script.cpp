/*
 * Turns script text into a Script. Each line is split into words, and the first word picks the
 * document, reference or fault parser, which appends one rule to the matching vector in line
 * order. Settings are key=value words checked against fixed ranges and names. Status lists are
 * parsed and UPO template files are read during parsing, so a bad value or an unreadable file
 * fails the whole script. Any ScriptError raised inside a line is rethrown with that line's
 * number, and no partial Script is returned.
 */
#include "tools/gateway-sim/Script.h"

#include <map>
#include <sstream>

#include "tools/gateway-sim/Codec.h"

namespace gatewaysim {

namespace {

// key is the text before '=' and value the text after it; has_value tells a `key=` with an empty
// value apart from a bare key.
struct Word {
  std::string key;
  std::string value;
  bool has_value = false;
};

// Splits a line into words; a value may be written in double quotes to hold blanks.
std::vector<Word> SplitWords(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A '#' ends the line only where a word would start, so `a#b` stays one word while `a #b`
    // gives one word and a comment.
    if (i >= line.size() || line[i] == '#') break;
    Word w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '=') {
      w.key.push_back(line[i++]);
    }
    if (i < line.size() && line[i] == '=') {
      w.has_value = true;
      ++i;
      // A quoted value runs to the next '"' with no escapes, so it cannot hold a quote. Text right
      // after the closing quote starts a new word, e.g. `a="x y"z` gives a=`x y` and a bare z.
      if (i < line.size() && line[i] == '"') {
        const size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) throw ScriptError("unclosed quote");
        w.value = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.value.push_back(line[i++]);
      }
    }
    words.push_back(std::move(w));
  }
  return words;
}

// std::stoi throws when there are no digits or the value is out of int range; both cases leave
// used at 0 and end in the range error. Requiring used == text.size() rejects trailing text such
// as "5ms", while leading blanks and a sign are still taken by stoi, e.g. " 5" passes.
int ParseNumber(const std::string& text, int low, int high, const std::string& what) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw ScriptError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

std::vector<int> ParseStatuses(const std::string& text) {
  std::vector<int> out;
  std::stringstream ss(text);
  // Each comma-separated item must be 1..999. "301,200" gives {301, 200} and "301,,200" fails on
  // the empty item. A trailing comma adds nothing, because getline yields no final empty item.
  for (std::string item; std::getline(ss, item, ',');) out.push_back(ParseNumber(item, 1, 999, "a status"));
  // Reached for an empty value, e.g. `status=`.
  if (out.empty()) throw ScriptError("an empty status list");
  return out;
}

std::string ReadTemplate(const std::string& name, const std::filesystem::path& base_dir) {
  std::filesystem::path path(name);
  // Relative names are joined to base_dir; absolute ones are kept as given.
  if (path.is_relative()) path = base_dir / path;
  auto text = ReadFileBytes(path);
  if (!text) throw ScriptError("cannot read the UPO template " + path.string());
  return *text;
}

// endpoint=gateway-test | gateway-production | document-test | document-production | gateway | document
void ParseEndpointFilter(const std::string& text, std::optional<Service>& service,
                         std::optional<Environment>& environment) {
  // The four named service endpoints set both service and environment; forms never matches here
  // and ends in the unknown-endpoint error.
  for (Endpoint e : kAllEndpoints) {
    if (e != Endpoint::Forms && text == EndpointName(e)) {
      service = ServiceOf(e);
      environment = EnvironmentOf(e);
      return;
    }
  }
  // A bare service name sets only the service and leaves environment as it was, so the fault
  // covers both environments unless an earlier endpoint= word set one.
  if (text == "gateway" || text == "document") {
    service = text == "gateway" ? Service::Gateway : Service::Document;
    return;
  }
  throw ScriptError("unknown endpoint " + text);
}

Environment ParseEnvironment(const std::string& text) {
  if (text == "test") return Environment::Test;
  if (text == "production") return Environment::Production;
  throw ScriptError("env must be test or production");
}

const std::map<std::string, MalformedStatus>& MalformedNames() {
  static const std::map<std::string, MalformedStatus> names = {
      {"nan", MalformedStatus::NotANumber},     {"zero", MalformedStatus::Zero},
      {"empty", MalformedStatus::Empty},        {"missing", MalformedStatus::Missing},
      {"twice", MalformedStatus::Twice},        {"closing-first", MalformedStatus::ClosingFirst},
      {"control-bytes", MalformedStatus::ControlBytes}};
  return names;
}

// The word after `fault` gives the kind and an optional value. delay requires 0..kMaxDelayMs ms.
// trickle takes 1..60000 ms, default kDefaultTrickleMs. oversize takes 1..kMaxOversizeBytes bytes,
// default kDefaultOversizeBytes. html takes an HTTP status 200..599, otherwise FaultRule's 502
// stays. malformed takes a variant name, otherwise NotANumber stays. drop, empty and http500
// refuse any value.
void ParseFaultKind(const Word& w, FaultRule& rule) {
  static const std::map<std::string, FaultKind> kinds = {
      {"delay", FaultKind::Delay}, {"drop", FaultKind::Drop},   {"empty", FaultKind::Empty},
      {"http500", FaultKind::Http500}, {"html", FaultKind::Html}, {"malformed", FaultKind::Malformed},
      {"trickle", FaultKind::Trickle}, {"oversize", FaultKind::Oversize}};
  const auto kind = kinds.find(w.key);
  if (kind == kinds.end()) throw ScriptError("unknown fault " + w.key);
  rule.kind = kind->second;
  if (rule.kind == FaultKind::Delay) {
    if (!w.has_value) throw ScriptError("delay needs milliseconds: delay=MS");
    rule.delay_ms = ParseNumber(w.value, 0, kMaxDelayMs, "delay");
  } else if (rule.kind == FaultKind::Trickle) {
    rule.delay_ms = w.has_value ? ParseNumber(w.value, 1, 60000, "the pause of trickle") : kDefaultTrickleMs;
  } else if (rule.kind == FaultKind::Oversize) {
    // kMaxOversizeBytes is 1<<30, which fits in an int, so the cast keeps ParseNumber's upper
    // bound exact.
    constexpr int kMaxBytes = static_cast<int>(kMaxOversizeBytes);
    rule.bytes = w.has_value ? static_cast<size_t>(ParseNumber(w.value, 1, kMaxBytes, "the length of oversize"))
                             : kDefaultOversizeBytes;
  } else if (rule.kind == FaultKind::Html && w.has_value) {
    rule.http_status = ParseNumber(w.value, 200, 599, "the HTTP status of html");
  } else if (rule.kind == FaultKind::Malformed && w.has_value) {
    const auto variant = MalformedNames().find(w.value);
    if (variant == MalformedNames().end()) throw ScriptError("unknown malformed answer " + w.value);
    rule.malformed = variant->second;
  } else if (w.has_value) {
    throw ScriptError(w.key + " takes no value");
  }
}

// The settings that document and reference rules share: status= and upo=.
bool ParseStatusSetting(const Word& w, const std::filesystem::path& base_dir, std::vector<int>& status,
                        std::string& upo_template) {
  // A bare `status` or `upo` returns false here, so the caller reports it as an unknown setting;
  // true means the word was consumed.
  if (!w.has_value) return false;
  if (w.key == "status") {
    status = ParseStatuses(w.value);
  } else if (w.key == "upo") {
    upo_template = ReadTemplate(w.value, base_dir);
  } else {
    return false;
  }
  return true;
}

void ParseDocument(const std::vector<Word>& words, const std::filesystem::path& base_dir, Script& script) {
  DocumentRule rule;
  // Index 0 is the word `document` itself. A setting given twice keeps the last value; unset ones
  // keep DocumentRule's defaults, send {301} and status {301, 200}.
  for (size_t i = 1; i < words.size(); ++i) {
    const Word& w = words[i];
    if (ParseStatusSetting(w, base_dir, rule.status, rule.upo_template)) continue;
    // An empty match= value does not take this branch and falls through to the unknown-setting
    // error.
    if (w.key == "match" && w.has_value && !w.value.empty()) {
      rule.match = w.value;
    } else if (w.key == "send" && w.has_value) {
      rule.send = ParseStatuses(w.value);
    } else {
      throw ScriptError("unknown document setting " + w.key);
    }
  }
  script.documents.push_back(std::move(rule));
}

void ParseReference(const std::vector<Word>& words, const std::filesystem::path& base_dir, Script& script) {
  // The number must be a bare second word. It is stored as text and not checked to be numeric, so
  // `reference ABC` is accepted.
  if (words.size() < 2 || words[1].has_value || words[1].key.empty()) {
    throw ScriptError("reference needs a number: reference NUMBER ...");
  }
  ReferenceRule rule;
  rule.number = words[1].key;
  for (size_t i = 2; i < words.size(); ++i) {
    const Word& w = words[i];
    if (ParseStatusSetting(w, base_dir, rule.status, rule.upo_template)) continue;
    // service= takes only gateway or document; any other value, or none, falls through to the
    // unknown-setting error.
    if (w.key == "service" && (w.value == "gateway" || w.value == "document")) {
      rule.service = w.value == "gateway" ? Service::Gateway : Service::Document;
    } else if (w.key == "env" && w.has_value) {
      rule.environment = ParseEnvironment(w.value);
    } else {
      throw ScriptError("unknown reference setting " + w.key);
    }
  }
  script.references.push_back(std::move(rule));
}

void ParseFault(const std::vector<Word>& words, Script& script) {
  if (words.size() < 2) throw ScriptError("fault needs a kind: fault KIND ...");
  FaultRule rule;
  ParseFaultKind(words[1], rule);
  for (size_t i = 2; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.key == "endpoint" && w.has_value) {
      ParseEndpointFilter(w.value, rule.service, rule.environment);
    } else if (w.key == "op" && w.has_value) {
      // The lookup spans both services. The service match is checked after the loop, so endpoint=
      // may come before or after op=.
      const OperationInfo* info = FindOperation(w.value);
      if (info == nullptr) throw ScriptError("unknown operation " + w.value);
      rule.operation = info->operation;
    } else if (w.key == "after" && w.has_value) {
      // after and times both take 0..1000000; times=0 means every matching request gets the fault.
      rule.after = ParseNumber(w.value, 0, 1000000, "after");
    } else if (w.key == "times" && w.has_value) {
      rule.times = ParseNumber(w.value, 0, 1000000, "times");
    } else {
      throw ScriptError("unknown fault setting " + w.key);
    }
  }
  // Checked only when both were given, e.g. `op=requestUPO endpoint=document-test` fails because
  // requestUPO is a gateway operation.
  if (rule.operation && rule.service && InfoOf(*rule.operation).service != *rule.service) {
    throw ScriptError("the operation is not one of that endpoint");
  }
  script.faults.push_back(rule);
}

}  // namespace

Script ParseScript(std::string_view text, const std::filesystem::path& base_dir) {
  Script script;
  size_t number = 0;
  // Using `<=` lets a last line without '\n' be parsed; text ending in '\n' yields one empty final
  // line, which SplitWords turns into no words. The loop's ++number also runs after `continue`, so
  // blank and comment-only lines still count toward the reported line number.
  for (size_t start = 0; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    try {
      const std::vector<Word> words = SplitWords(line);
      if (words.empty()) continue;
      // A first word such as `document=x` is refused, since the rule name must be a bare word.
      if (words[0].has_value) throw ScriptError("a rule begins with document, reference or fault");
      if (words[0].key == "document") {
        ParseDocument(words, base_dir, script);
      } else if (words[0].key == "reference") {
        ParseReference(words, base_dir, script);
      } else if (words[0].key == "fault") {
        ParseFault(words, script);
      } else {
        throw ScriptError("unknown rule " + words[0].key);
      }
    } catch (const ScriptError& e) {
      throw ScriptError("script line " + std::to_string(number + 1) + ": " + e.what());
    }
  }
  return script;
}

}  // namespace gatewaysim
