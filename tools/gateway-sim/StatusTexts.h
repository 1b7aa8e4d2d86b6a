#pragma once

#include <filesystem>
#include <map>
#include <string>

// The gateway's status codes and their descriptions, read from the Markdown table that lists them
// (a row "| code | description | sources |"; the first row of a code gives its description).
namespace gatewaysim {

class StatusTexts {
 public:
  // Throws std::runtime_error when the file cannot be read or holds no row.
  static StatusTexts Load(const std::filesystem::path& table);

  // The description of a code, empty for a code the table does not list.
  std::string Text(int code) const;

 private:
  std::map<int, std::string> texts_;
};

}  // namespace gatewaysim
