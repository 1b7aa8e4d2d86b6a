#pragma once

#include <string>
#include <string_view>

#include "tools/gateway-sim/Operations.h"
#include "tools/gateway-sim/XadesVerifier.h"

// What the services check in a document they receive, by operation: the Base64 text, the XAdES
// signature of signed kinds, the ZIP form of collective ones, the authorization data of unsigned
// ones and the MD5 digest of the authorization-data wrapper.
namespace gatewaysim {

struct CheckOutcome {
  int status = 0;           // 0: accepted; otherwise the gateway's rejection status
  std::string detail;       // why it was rejected, for the request log
  std::string payload;      // the decoded bytes that were sent
  std::string declaration;  // the declaration inside them
};

// The largest declaration a ZIP entry may unpack to.
inline constexpr size_t kMaxUnpackedSize = 64u << 20;

// `document` is the Base64 text of a send request.
CheckOutcome CheckDocument(Operation operation, std::string_view document, const XadesVerifier& verifier);

}  // namespace gatewaysim
