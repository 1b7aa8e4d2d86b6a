/*
 * Keeps the documents the simulator knows behind one mutex, so that each member call runs alone.
 * records_ holds each record by reference number, while order_ remembers first arrival for
 * Snapshot. Adding a known number again replaces its record but keeps its place. The free
 * functions make new reference numbers and fill UPO receipts.
 */
#include "tools/gateway-sim/DocumentRegistry.h"

#include <algorithm>
#include <ctime>

#include "tools/gateway-sim/Codec.h"

namespace gatewaysim {

namespace {

// Replaces the content of the first element of that name, when there is one.
void ReplaceContent(std::string& text, std::string_view name, std::string_view content) {
  // Only a bare tag such as <NumerReferencyjny> matches, not one with attributes or a prefix. For
  // example, "<A>x</A>" with content "y" becomes "<A>y</A>", and the content goes in unescaped.
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t start = text.find(open);
  if (start == std::string::npos) return;
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return;
  text.replace(start + open.size(), end - start - open.size(), content);
}

// The local time as 2016-09-24T14:33:54+02:00.
std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out = stamp;
  // %z gives +0200, and a colon before the last two characters makes it +02:00.
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

}  // namespace

void DocumentRegistry::Add(DocumentRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string reference = record.reference;
  if (records_.find(reference) == records_.end()) order_.push_back(reference);
  records_[reference] = std::move(record);
}

std::optional<QueryAnswer> DocumentRegistry::Query(const std::string& reference, Service service,
                                                   Environment environment) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = records_.find(reference);
  if (it == records_.end()) return std::nullopt;
  DocumentRecord& record = it->second;
  if (record.service != service || (record.environment && *record.environment != environment) ||
      record.statuses.empty()) {
    return std::nullopt;
  }
  // Queries walk through the statuses and then repeat the last one. With {300, 200}, the first
  // query answers 300 and the second and every later one answers 200.
  const size_t at = std::min(record.queries, record.statuses.size() - 1);
  // Only answered queries advance the counter; unknown or mismatched numbers return before it.
  ++record.queries;
  QueryAnswer answer;
  answer.status = record.statuses[at];
  if (answer.status >= 200 && answer.status < 300) answer.upo = record.upo;
  return answer;
}

int DocumentRegistry::CountSend(std::string_view payload) {
  // The digest is computed before taking the lock. The key is the raw digest, so the first send of
  // some bytes returns 1.
  const std::string key = Sha256(payload);
  std::lock_guard<std::mutex> lock(mutex_);
  return ++sends_[key];
}

std::vector<DocumentRecord> DocumentRegistry::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DocumentRecord> out;
  out.reserve(order_.size());
  for (const auto& reference : order_) out.push_back(records_.at(reference));
  return out;
}

std::string NewReferenceNumber() { return RandomHex(16); }

std::string FillUpo(std::string_view upo_template, std::string_view reference, std::string_view payload) {
  std::string upo(upo_template);
  // The clock is read once so that DataWplyniecia and StempelCzasu carry the same time, the latter
  // as the Base64 of the text.
  const std::string arrival = LocalTimestamp();
  ReplaceContent(upo, "NumerReferencyjny", XmlEscape(reference));
  ReplaceContent(upo, "DataWplyniecia", arrival);
  ReplaceContent(upo, "StempelCzasu", Base64Encode(arrival));
  // The element gets the SHA-1 and then the SHA-256 of the sent bytes, each in Base64, with the
  // second in brackets. An element the template lacks is skipped without notice.
  ReplaceContent(upo, "SkrotDokumentu", Base64Encode(Sha1(payload)) + "[" + Base64Encode(Sha256(payload)) + "]");
  return upo;
}

bool IsUpoTemplate(std::string_view text) {
  const size_t open = text.find("<NumerReferencyjny>");
  return open != std::string_view::npos && text.find("</NumerReferencyjny>", open) != std::string_view::npos;
}

}  // namespace gatewaysim
