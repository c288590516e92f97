#include "overlay3270.h"

#include <algorithm>
#include <charconv>

namespace tzel {

namespace {

// Bits of a field attribute byte, as the 3270 data stream codes them.
constexpr int kProtected = 0x20;
constexpr int kNumeric = 0x10;
constexpr int kDisplayMask = 0x0C;
constexpr int kNonDisplay = 0x0C;
constexpr int kIntensified = 0x08;

const std::string kBlank = " ";

size_t characterLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool isFree(const std::string& cell) {
  return cell.empty() || cell == kBlank;
}

// The next number of "ROW COLUMN XX;..." (decimal, or hexadecimal for the attribute).
bool number(std::string_view& text, int& value, int base) {
  while (!text.empty() && (text.front() == ' ' || text.front() == ';')) text.remove_prefix(1);
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || stop == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(stop - text.data()));
  return true;
}

}  // namespace

void Overlay3270::load(std::string_view text, int rows, int columns, std::string_view fields,
                       int cursor) {
  rows_ = rows;
  columns_ = columns;
  cells_.assign(static_cast<size_t>(cells()), kBlank);
  attribute_.assign(static_cast<size_t>(cells()), -1);
  fieldAt_.clear();
  touched_.clear();
  touchedLow_ = 0;
  touchedHigh_ = -1;
  int row = 0, column = 0;
  for (size_t i = 0; i < text.size() && row < rows_;) {
    if (text[i] == '\n') {
      ++row;
      column = 0;
      ++i;
      continue;
    }
    const size_t length =
        std::min(characterLength(static_cast<unsigned char>(text[i])), text.size() - i);
    if (column < columns_)
      cells_[static_cast<size_t>(row * columns_ + column)] = text.substr(i, length);
    ++column;
    i += length;
  }
  int fieldRow = 0, fieldColumn = 0, byte = 0;
  while (number(fields, fieldRow, 10) && number(fields, fieldColumn, 10) &&
         number(fields, byte, 16)) {
    const int at = (fieldRow - 1) * columns_ + (fieldColumn - 1);
    if (at < 0 || at >= cells()) continue;
    attribute_[static_cast<size_t>(at)] = byte;
    fieldAt_.push_back(at);
  }
  std::sort(fieldAt_.begin(), fieldAt_.end());
  cursor_ = cells() > 0 ? wrap(cursor) : 0;
}

int Overlay3270::wrap(int address) const {
  const int n = cells();
  return ((address % n) + n) % n;
}

bool Overlay3270::isAttribute(int address) const {
  return attribute_[static_cast<size_t>(address)] >= 0;
}

int Overlay3270::fieldOf(int address) const {
  if (fieldAt_.empty()) return -1;
  auto after = std::upper_bound(fieldAt_.begin(), fieldAt_.end(), address);
  return after == fieldAt_.begin() ? fieldAt_.back() : *(after - 1);
}

int Overlay3270::firstOf(int field) const {
  return field < 0 ? 0 : wrap(field + 1);
}

int Overlay3270::lastOf(int field) const {
  if (field < 0) return cells() - 1;
  auto after = std::upper_bound(fieldAt_.begin(), fieldAt_.end(), field);
  const int next = after == fieldAt_.end() ? fieldAt_.front() : *after;
  return wrap(next - 1);
}

bool Overlay3270::isInput(int address) const {
  const int field = fieldOf(address);
  if (field < 0) return true;
  return !isAttribute(address) && (attribute_[static_cast<size_t>(field)] & kProtected) == 0;
}

bool Overlay3270::isIntensified(int address) const {
  const int field = fieldOf(address);
  return field >= 0 && (attribute_[static_cast<size_t>(field)] & kDisplayMask) == kIntensified;
}

std::string_view Overlay3270::shown(int address) const {
  if (isAttribute(address)) return kBlank;
  const int field = fieldOf(address);
  if (field >= 0 && (attribute_[static_cast<size_t>(field)] & kDisplayMask) == kNonDisplay) {
    return kBlank;
  }
  const std::string& cell = cells_[static_cast<size_t>(address)];
  return cell.empty() ? std::string_view(kBlank) : std::string_view(cell);
}

int Overlay3270::nextInput(int address) const {
  const size_t n = fieldAt_.size();
  const size_t start = static_cast<size_t>(
      std::upper_bound(fieldAt_.begin(), fieldAt_.end(), address) - fieldAt_.begin());
  for (size_t k = 0; k < n; ++k) {
    const int field = fieldAt_[(start + k) % n];
    const int first = firstOf(field);
    if ((attribute_[static_cast<size_t>(field)] & kProtected) == 0 && !isAttribute(first)) {
      return first;
    }
  }
  return -1;
}

void Overlay3270::touch(int address) {
  const int field = fieldOf(address);
  if (field < 0) {
    touchedLow_ = std::min(touchedHigh_ < touchedLow_ ? address : touchedLow_, address);
    touchedHigh_ = std::max(touchedHigh_, address);
  } else if (std::find(touched_.begin(), touched_.end(), field) == touched_.end()) {
    touched_.push_back(field);
  }
}

bool Overlay3270::type(std::string_view character, bool insert) {
  if (cells() == 0 || !isInput(cursor_)) return false;
  const int last = lastOf(fieldOf(cursor_));
  if (insert) {
    if (!isFree(cells_[static_cast<size_t>(last)])) return false;
    for (int at = last; at != cursor_;) {
      const int before = wrap(at - 1);
      cells_[static_cast<size_t>(at)] = cells_[static_cast<size_t>(before)];
      touch(at);
      at = before;
    }
  }
  cells_[static_cast<size_t>(cursor_)] = std::string(character);
  touch(cursor_);
  // Past the field's end the cursor steps over the next attribute, or on to the next input
  // field when that attribute skips (protected and numeric).
  int next = wrap(cursor_ + 1);
  if (isAttribute(next)) {
    const int byte = attribute_[static_cast<size_t>(next)];
    if ((byte & (kProtected | kNumeric)) == (kProtected | kNumeric)) {
      const int input = nextInput(next);
      next = input < 0 ? next : input;
    } else {
      next = wrap(next + 1);
    }
  }
  cursor_ = next;
  return true;
}

void Overlay3270::left() {
  if (cells() > 0) cursor_ = wrap(cursor_ - 1);
}
void Overlay3270::right() {
  if (cells() > 0) cursor_ = wrap(cursor_ + 1);
}
void Overlay3270::up() {
  if (cells() > 0) cursor_ = wrap(cursor_ - columns_);
}
void Overlay3270::down() {
  if (cells() > 0) cursor_ = wrap(cursor_ + columns_);
}

void Overlay3270::tab() {
  const int next = formatted() ? nextInput(cursor_) : -1;
  cursor_ = next < 0 ? 0 : next;
}

void Overlay3270::home() {
  const int first = formatted() ? nextInput(cells() - 1) : -1;
  cursor_ = first < 0 ? 0 : first;
}

void Overlay3270::backTab() {
  if (!formatted()) {
    cursor_ = 0;
    return;
  }
  const int field = fieldOf(cursor_);
  if (isInput(cursor_) && cursor_ != firstOf(field)) {
    cursor_ = firstOf(field);
    return;
  }
  // The input fields whose attribute stands before this field's, nearest first, wrapping.
  const size_t n = fieldAt_.size();
  const size_t here =
      static_cast<size_t>(std::find(fieldAt_.begin(), fieldAt_.end(), field) - fieldAt_.begin());
  for (size_t k = 1; k <= n; ++k) {
    const int other = fieldAt_[(here + n - k) % n];
    const int first = firstOf(other);
    if ((attribute_[static_cast<size_t>(other)] & kProtected) == 0 && !isAttribute(first)) {
      cursor_ = first;
      return;
    }
  }
}

void Overlay3270::fieldEnd() {
  if (cells() == 0 || !isInput(cursor_)) return;
  const int field = fieldOf(cursor_);
  const int first = firstOf(field), last = lastOf(field);
  int end = first;
  for (int at = first;; at = wrap(at + 1)) {
    if (!isFree(cells_[static_cast<size_t>(at)])) end = at == last ? last : wrap(at + 1);
    if (at == last) break;
  }
  cursor_ = end;
}

bool Overlay3270::deleteCharacter() {
  if (cells() == 0 || !isInput(cursor_)) return false;
  const int last = lastOf(fieldOf(cursor_));
  int at = cursor_;
  for (; at != last; at = wrap(at + 1)) {
    cells_[static_cast<size_t>(at)] = cells_[static_cast<size_t>(wrap(at + 1))];
    touch(at);
  }
  cells_[static_cast<size_t>(last)].clear();
  touch(last);
  return true;
}

bool Overlay3270::backSpace() {
  if (cells() == 0 || !isInput(cursor_) || cursor_ == firstOf(fieldOf(cursor_))) return false;
  left();
  return deleteCharacter();
}

bool Overlay3270::eraseEof() {
  if (cells() == 0 || !isInput(cursor_)) return false;
  const int last = lastOf(fieldOf(cursor_));
  for (int at = cursor_;; at = wrap(at + 1)) {
    cells_[static_cast<size_t>(at)].clear();
    touch(at);
    if (at == last) break;
  }
  return true;
}

std::vector<Overlay3270::Edit> Overlay3270::edits() const {
  std::vector<Edit> list;
  const auto place = [this](int address, Edit& edit) {
    edit.row = address / columns_ + 1;
    edit.column = address % columns_ + 1;
  };
  if (!formatted()) {
    if (touchedLow_ > touchedHigh_) return list;
    Edit edit;
    place(touchedLow_, edit);
    for (int at = touchedLow_; at <= touchedHigh_; ++at) {
      const std::string& cell = cells_[static_cast<size_t>(at)];
      edit.text += cell.empty() ? std::string(1, '\0') : cell;
    }
    list.push_back(std::move(edit));
    return list;
  }
  std::vector<int> fields = touched_;
  std::sort(fields.begin(), fields.end());
  for (int field : fields) {
    const int first = firstOf(field);
    if (isAttribute(first)) continue;
    const int last = lastOf(field);
    std::vector<int> positions;
    for (int at = first;; at = wrap(at + 1)) {
      positions.push_back(at);
      if (at == last) break;
    }
    size_t used = 0;  // positions up to the last character
    for (size_t i = 0; i < positions.size(); ++i) {
      if (!isFree(cells_[static_cast<size_t>(positions[i])])) used = i + 1;
    }
    Edit edit;
    place(first, edit);
    for (size_t i = 0; i < positions.size(); ++i) {
      const std::string& cell = cells_[static_cast<size_t>(positions[i])];
      if (i >= used) {
        edit.text.push_back('\0');
      } else {
        edit.text += cell.empty() ? kBlank : cell;
      }
    }
    list.push_back(std::move(edit));
  }
  return list;
}

}  // namespace tzel
