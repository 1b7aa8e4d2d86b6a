// A stand-in for the external signing library. FAKE_TARV_SIGN_MODE chooses how SignXML answers:
// "throw" raises an error, "null" answers nothing, anything else wraps the XML in an element that
// names the certificate position.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef FAKE_TARV_SIGN_NO_EXPORT
extern "C" __attribute__((visibility("default"))) const char* SignXML(const char* XML, int32_t CertIndex) {
  static std::string answer;
  const char* mode = std::getenv("FAKE_TARV_SIGN_MODE");
  const std::string m = mode != nullptr ? mode : "";
  if (m == "throw") throw std::runtime_error("fake failure");
  if (m == "null") return nullptr;
  answer = "<Podpisane indeks=\"" + std::to_string(CertIndex) + "\">" + XML + "</Podpisane>";
  return answer.c_str();
}
#else
extern "C" __attribute__((visibility("default"))) int NotSignXML() { return 0; }
#endif
