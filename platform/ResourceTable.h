#pragma once

// One row of the table of data resources that the build compiles into a binary
// (cmake/DorvaneResources.cmake writes the table; the last row has a null name).
namespace platform {

struct EmbeddedResource {
  const char* name;  // upper case
  int type;          // Windows resource type number; RCDATA is 10
  const unsigned char* begin;
  const unsigned char* end;
};

}  // namespace platform
