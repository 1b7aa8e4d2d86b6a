#include "platform/Resources.h"

#include "platform/ResourceTable.h"
#include "platform/TextCase.h"

// The table is generated per binary; a binary built without resources leaves it undefined and the
// weak reference resolves to null.
extern "C" __attribute__((weak, visibility("hidden"))) const platform::EmbeddedResource
    dorvane_embedded_resources[];

namespace platform {

std::optional<std::string_view> FindResource(std::string_view name, int type) {
  const EmbeddedResource* table = dorvane_embedded_resources;
  if (table == nullptr) return std::nullopt;
  for (const EmbeddedResource* r = table; r->name != nullptr; ++r) {
    if (r->type == type && EqualsIgnoringAsciiCase(r->name, name)) {
      return std::string_view(reinterpret_cast<const char*>(r->begin),
                              static_cast<size_t>(r->end - r->begin));
    }
  }
  return std::nullopt;
}

}  // namespace platform
