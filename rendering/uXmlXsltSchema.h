#pragma once

#include <string>
#include <vector>

#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltCache.h"

// A compiled schema kept for the validation of the next declaration of the same form: compiling
// one of the forms' schemas, with the dictionaries it includes, costs more than validating a small
// declaration against it. It serves while every file its compilation read is the same file,
// unchanged (TFileStamp). One thread at a time.
class TKeptSchema {
 public:
  // The schema compiled from Path, when it is the one kept and its files are unchanged; otherwise
  // null, and a schema kept for Path is dropped.
  xmlSchemaPtr Find(const std::string& Path);
  // Keeps Schema, compiled from Path after reading Files, in place of the one kept before.
  void Keep(const std::string& Path, rendering::Schema Schema, std::vector<TFileStamp> Files);
  void Clear();

 private:
  std::string FPath;
  rendering::Schema FSchema;
  std::vector<TFileStamp> FFiles;
};
