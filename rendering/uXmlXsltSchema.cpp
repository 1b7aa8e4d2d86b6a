/*
 * Holds one compiled schema with its source path and the stamps of the files it read, so the next
 * validation of the same form can reuse it.
 */
#include "rendering/uXmlXsltSchema.h"

#include <algorithm>

xmlSchemaPtr TKeptSchema::Find(const std::string& Path) {
  if (!FSchema || Path != FPath) return nullptr;
  if (std::all_of(FFiles.begin(), FFiles.end(), FileUnchanged)) return FSchema.get();
  Clear();
  return nullptr;
}

void TKeptSchema::Keep(const std::string& Path, rendering::Schema Schema, std::vector<TFileStamp> Files) {
  FPath = Path;
  FSchema = std::move(Schema);
  FFiles = std::move(Files);
}

void TKeptSchema::Clear() {
  FPath.clear();
  FSchema.reset();
  FFiles.clear();
}
