/*
 * Loads a status table file into a lookup from code to text and answers lookups from it. Load
 * reads pipe-delimited rows, keeps those whose first cell is a three-digit code, and throws when
 * the file cannot be opened or yields no code. Text returns empty text for a code the table lacks.
 */
#include "tools/gateway-sim/StatusTexts.h"

#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace gatewaysim {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Only lines that start with '|' after trimming are rows. Each cell is the trimmed text up to the
// next bar, so "| 301 | text |" gives {"301", "text"}; text after the last bar is dropped, so "|
// 301 | text" gives only {"301"}.
std::vector<std::string_view> Cells(std::string_view line) {
  std::vector<std::string_view> cells;
  line = Trim(line);
  if (line.empty() || line.front() != '|') return cells;
  line.remove_prefix(1);
  for (size_t bar; (bar = line.find('|')) != std::string_view::npos; line.remove_prefix(bar + 1)) {
    cells.push_back(Trim(line.substr(0, bar)));
  }
  return cells;
}

bool IsCode(std::string_view s) {
  if (s.size() != 3) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

StatusTexts StatusTexts::Load(const std::filesystem::path& table) {
  std::ifstream in(table);
  if (!in) throw std::runtime_error("cannot read the status table " + table.string());
  StatusTexts texts;
  for (std::string line; std::getline(in, line);) {
    const auto cells = Cells(line);
    // Header and separator rows fail IsCode, which also ensures that stoi below cannot throw.
    // emplace keeps the first text of a code that is listed twice.
    if (cells.size() < 2 || !IsCode(cells[0])) continue;
    texts.texts_.emplace(std::stoi(std::string(cells[0])), std::string(cells[1]));
  }
  if (texts.texts_.empty()) throw std::runtime_error("no status codes in " + table.string());
  return texts;
}

std::string StatusTexts::Text(int code) const {
  const auto it = texts_.find(code);
  return it != texts_.end() ? it->second : std::string();
}

}  // namespace gatewaysim
