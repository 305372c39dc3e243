// Plain-text tables: a header line and rows in columns two spaces apart,
// each as wide as its widest cell (counted in characters, not bytes), the
// last column unpadded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vtx::tools {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

  // Cells should be printable already (see Printable); a row with fewer
  // cells than the header leaves the rest empty.
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool empty() const { return rows_.empty(); }

  void Print(std::ostream& out) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace vtx::tools
