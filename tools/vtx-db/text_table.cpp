/*
 * Prints in two passes: Print measures each header column over all rows, then PrintLine pads every
 * line to those widths.
 */
#include "tools/vtx-db/text_table.h"

#include <algorithm>

#include "tools/vtx-db/record_text.h"

namespace vtx::tools {
namespace {

void PrintLine(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
               std::ostream& out) {
  std::string line;
  for (size_t i = 0; i < widths.size(); ++i) {
    // A short row gives empty cells; cells beyond the header's columns are not printed.
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    if (i > 0) line += "  ";
    line += cell;
    // Print made widths[i] the maximum, so this cannot go below zero: a 2-character cell in a
    // column of 5 gets three spaces.
    if (i + 1 < widths.size()) line.append(widths[i] - TextWidth(cell), ' ');
  }
  // An empty last cell leaves no spaces at the end.
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << "\n";
}

}  // namespace

void TextTable::Print(std::ostream& out) const {
  std::vector<size_t> widths(header_.size());
  for (size_t i = 0; i < header_.size(); ++i) {
    widths[i] = TextWidth(header_[i]);
    for (const auto& row : rows_) {
      if (i < row.size()) widths[i] = std::max(widths[i], TextWidth(row[i]));
    }
  }
  PrintLine(header_, widths, out);
  for (const auto& row : rows_) PrintLine(row, widths, out);
}

}  // namespace vtx::tools
