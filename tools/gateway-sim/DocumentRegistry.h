#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gateway-sim/Operations.h"

// The documents the services know, each under its reference number, with the statuses its status
// queries answer in turn.
namespace gatewaysim {

struct DocumentRecord {
  std::string reference;
  Service service = Service::Gateway;
  std::optional<Environment> environment;  // none: known in both environments
  std::string operation;                   // the send that brought it; empty for a scripted number
  std::vector<int> statuses;               // query n answers statuses[min(n, size) - 1]
  size_t queries = 0;                      // status queries answered so far
  std::string upo;                         // the receipt, filled in for this document
  std::string payload;                     // the decoded bytes that were sent
  std::string declaration;                 // the declaration inside them
};

struct QueryAnswer {
  int status = 0;
  std::string upo;  // the receipt when the status is 2xx, else empty
};

class DocumentRegistry {
 public:
  void Add(DocumentRecord record);

  // The answer to the next status query of the number on that service and environment; none
  // when the number is not known there.
  std::optional<QueryAnswer> Query(const std::string& reference, Service service, Environment environment);

  // Counts one more send of the bytes and returns how many there were, this one included.
  int CountSend(std::string_view payload);

  std::vector<DocumentRecord> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DocumentRecord> records_;
  std::vector<std::string> order_;
  std::map<std::string, int> sends_;  // by SHA-256 of the bytes
};

// A new reference number: 32 lower-case hexadecimal digits, as the gateway writes them.
std::string NewReferenceNumber();

// The UPO template with this document's reference number, its arrival time and the digests of
// the sent bytes in place of the template's own.
std::string FillUpo(std::string_view upo_template, std::string_view reference, std::string_view payload);

// Whether the text holds a NumerReferencyjny element that FillUpo can fill.
bool IsUpoTemplate(std::string_view text);

}  // namespace gatewaysim
