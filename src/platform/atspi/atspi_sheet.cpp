// A spreadsheet's cells, read without asking for its children. The sheet
// reports every cell of the sheet as a child (2 147 483 647 in Calc), and
// the application builds any list of them it is asked for; what a person
// sees is the few hundred cells of the visible range, and what matters of
// those is the part in use. Each cell asked for by row and column is made
// anew, and the application keeps it (about 6 kB each in Calc 7.4, never
// given back): a cell is asked for once and its object used from then on,
// while it still says it is the same cell.
#include <algorithm>
#include <array>

#include "platform/atspi/atspi_tree.h"

namespace vanu::platform::atspi {

namespace {

const char* const TABLE = "org.a11y.atspi.Table";

// More columns than a screen shows at the smallest zoom; the rest of a
// wider visible range is left out.
constexpr std::int32_t MAX_SHEET_COLUMNS = 64;
// The most cells one read goes through: a whole screen at the default zoom
// is under a thousand.
constexpr std::int32_t MAX_SHEET_CELLS = 2400;
// Rows read at a time.
constexpr std::int32_t ROWS_PER_BATCH = 8;
// Empty rows after the last filled one that end the part in use: a gap of
// a few rows between two blocks of a roster stays inside it.
constexpr std::int32_t EMPTY_ROWS_ENDING = 5;
// Cells remembered, over all sheets; past it the memory starts again.
constexpr size_t MAX_CELLS_KEPT = 50000;

// A cell remembered, by its sheet and index.
std::string cellKey(const Ref& sheet, std::int64_t index) { return sheet.key() + '#' + std::to_string(index); }

std::optional<std::int32_t> int32Of(const Message& reply) { return Reader(reply).int32(); }

}  // namespace

std::vector<Ref> Tree::visibleCells(const Ref& sheet) {
  // Where the sheet stands, as the application measures it: the cells in
  // its corners are asked at points in the same measure.
  Message placed = call(std::move(Message::call(sheet, COMPONENT, "GetExtents").add(std::uint32_t{0})));
  Reader placedReader(placed);
  auto box = placedReader.enter();
  if (!box) return {};
  const auto x = box->int32(), y = box->int32(), w = box->int32(), h = box->int32();
  if (!x || !y || !w || !h || *w < 4 || *h < 4) return {};
  Batch corners(*connection_);
  auto at = [&](std::int32_t px, std::int32_t py) {
    return corners.add(std::move(Message::call(sheet, COMPONENT, "GetAccessibleAtPoint")
                                     .add(px)
                                     .add(py)
                                     .add(static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN))));
  };
  const size_t topLeft = at(*x + 1, *y + 1), bottomRight = at(*x + *w - 2, *y + *h - 2);
  const auto first = Reader(corners.reply(topLeft)).ref();
  const auto last = Reader(corners.reply(bottomRight)).ref();
  if (!first || !last || first->null() || last->null()) return {};
  sheets_.insert(sheet.key());

  Batch indices(*connection_);
  const size_t firstIndex = indices.add(Message::call(*first, ACCESSIBLE, "GetIndexInParent"));
  const size_t lastIndex = indices.add(Message::call(*last, ACCESSIBLE, "GetIndexInParent"));
  const auto i0 = int32Of(indices.reply(firstIndex)), i1 = int32Of(indices.reply(lastIndex));
  if (!i0 || !i1) return {};
  Batch places(*connection_);
  std::array<size_t, 4> asked{};
  asked[0] = places.add(std::move(Message::call(sheet, TABLE, "GetRowAtIndex").add(*i0)));
  asked[1] = places.add(std::move(Message::call(sheet, TABLE, "GetColumnAtIndex").add(*i0)));
  asked[2] = places.add(std::move(Message::call(sheet, TABLE, "GetRowAtIndex").add(*i1)));
  asked[3] = places.add(std::move(Message::call(sheet, TABLE, "GetColumnAtIndex").add(*i1)));
  const auto r0 = int32Of(places.reply(asked[0])), c0 = int32Of(places.reply(asked[1]));
  const auto r1 = int32Of(places.reply(asked[2])), c1 = int32Of(places.reply(asked[3]));
  if (!r0 || !c0 || !r1 || !c1 || *r0 < 0 || *c0 < 0 || *r1 < *r0 || *c1 < *c0) return {};

  // A cell's index from its row and column: the sheet numbers its cells
  // row by row, which the corners confirm.
  Batch strides(*connection_);
  auto indexAt = [&](std::int32_t row, std::int32_t column) {
    return strides.add(std::move(Message::call(sheet, TABLE, "GetIndexAt").add(row).add(column)));
  };
  const size_t nextColumn = indexAt(*r0, *c0 + 1), nextRow = indexAt(*r0 + 1, *c0);
  const auto acrossIndex = int32Of(strides.reply(nextColumn)), downIndex = int32Of(strides.reply(nextRow));
  if (!acrossIndex || !downIndex) return {};
  const std::int64_t across = std::int64_t{*acrossIndex} - *i0, down = std::int64_t{*downIndex} - *i0;
  auto indexOf = [&](std::int32_t row, std::int32_t column) {
    return std::int64_t{*i0} + (row - *r0) * down + (column - *c0) * across;
  };
  if (across <= 0 || down <= 0 || indexOf(*r1, *c1) != *i1) return {};

  const std::int32_t columns = std::min(*c1 - *c0 + 1, MAX_SHEET_COLUMNS);
  const std::int32_t rows = std::min(*r1 - *r0 + 1, std::max<std::int32_t>(1, MAX_SHEET_CELLS / columns));
  if (cells_.size() > MAX_CELLS_KEPT) cells_.clear();

  // Row by row until the part in use has ended: each cell's object (the
  // one kept, while it still answers its own index), and whether it holds
  // text.
  struct Cell {
    std::int32_t row, column;  // from the first visible ones
    std::int64_t index;
    Ref ref;
  };
  std::vector<std::vector<Ref>> read;
  std::int32_t lastFilledRow = -1, lastFilledColumn = -1;
  for (std::int32_t top = 0; top < rows; top += ROWS_PER_BATCH) {
    const std::int32_t bottom = std::min(rows, top + ROWS_PER_BATCH);
    std::vector<Cell> chunk;
    for (std::int32_t row = top; row < bottom; ++row)
      for (std::int32_t column = 0; column < columns; ++column)
        chunk.push_back({row, column, indexOf(*r0 + row, *c0 + column), {}});
    Batch kept(*connection_);
    std::vector<std::pair<Cell*, size_t>> checked;
    for (Cell& c : chunk)
      if (const auto it = cells_.find(cellKey(sheet, c.index)); it != cells_.end()) {
        c.ref = it->second;
        checked.emplace_back(&c, kept.add(Message::call(c.ref, ACCESSIBLE, "GetIndexInParent")));
      }
    for (auto [c, call] : checked)
      if (int32Of(kept.reply(call)) != c->index) c->ref = Ref{};
    Batch made(*connection_);
    std::vector<std::pair<Cell*, size_t>> asking;
    for (Cell& c : chunk)
      if (c.ref.null())
        asking.emplace_back(
            &c, made.add(std::move(Message::call(sheet, TABLE, "GetAccessibleAt").add(*r0 + c.row).add(*c0 + c.column))));
    for (auto [c, call] : asking) {
      const auto ref = Reader(made.reply(call)).ref();
      if (!ref || ref->null()) return {};
      c->ref = cells_[cellKey(sheet, c->index)] = *ref;
    }
    Batch texts(*connection_);
    std::vector<size_t> textCalls;
    for (const Cell& c : chunk)
      textCalls.push_back(
          texts.add(std::move(Message::call(c.ref, TEXT, "GetText").add(std::int32_t{0}).add(std::int32_t{-1}))));
    for (size_t i = 0; i < chunk.size(); ++i)
      if (!Reader(texts.reply(textCalls[i])).string().value_or("").empty()) {
        lastFilledRow = std::max(lastFilledRow, chunk[i].row);
        lastFilledColumn = std::max(lastFilledColumn, chunk[i].column);
      }
    for (const Cell& c : chunk) {
      if (c.column == 0) read.emplace_back();
      read.back().push_back(c.ref);
    }
    if (lastFilledRow >= 0 && bottom - 1 - lastFilledRow >= EMPTY_ROWS_ENDING) break;
  }

  // The part in use and one empty row and column beyond it, to type into;
  // the first visible cell of a sheet with nothing showing.
  const auto usedRows = std::min<std::int32_t>(lastFilledRow + 2, static_cast<std::int32_t>(read.size()));
  const auto usedColumns = std::min(lastFilledColumn + 2, columns);
  std::vector<Ref> cells;
  for (std::int32_t row = 0; row < std::max(usedRows, 1); ++row)
    for (std::int32_t column = 0; column < std::max(usedColumns, 1); ++column)
      cells.push_back(read[static_cast<size_t>(row)][static_cast<size_t>(column)]);
  // The cells stand where the sheet does, below the same menu bar.
  const double drop = dropOf(sheet);
  for (const Ref& cell : cells) drops_[cell.key()] = drop;
  return cells;
}

Ref Tree::sameCell(const Ref& sheet, const Ref& cell) {
  const auto index = Reader(call(Message::call(cell, ACCESSIBLE, "GetIndexInParent"))).int32();
  if (!index) return cell;
  const std::string key = cellKey(sheet, *index);
  if (const auto it = cells_.find(key);
      it != cells_.end() && Reader(call(Message::call(it->second, ACCESSIBLE, "GetIndexInParent"))).int32() == index)
    return it->second;
  cells_[key] = cell;
  return cell;
}

}  // namespace vanu::platform::atspi
