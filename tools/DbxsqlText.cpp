/* DbxsqlText: statement splitting, result printing and value texts for
 * dbxsql; see DbxsqlText.h. */
#include "DbxsqlText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>

namespace dbxsql {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The words of a statement split at blanks.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const size_t b = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

}  // namespace

/* ---- StatementSplitter ----------------------------------------------------- */

std::vector<std::string> StatementSplitter::Add(std::string_view Text) {
  std::vector<std::string> out;
  for (const char c : Text) {
    // Blanks and comments before a statement are not kept with it.
    if (FState == State::Code && FCodeChars == 0) FText.clear();
    const char prev = FText.empty() ? '\0' : FText.back();
    FText += c;
    switch (FState) {
      case State::String:
        if (c == '\'') FState = State::Code;  // a doubled quote re-enters at once
        continue;
      case State::Name:
        if (c == '"') FState = State::Code;
        continue;
      case State::LineComment:
        if (c == '\n') FState = State::Code;
        continue;
      case State::BlockComment:
        // Not the '*' of the opening pair: "/*/" stays open.
        if (prev == '*' && c == '/' && FText.size() >= FCommentStart + 2) FState = State::Code;
        continue;
      case State::Code:
        break;
    }
    if ((prev == '-' && c == '-') || (prev == '/' && c == '*')) {
      FState = c == '-' ? State::LineComment : State::BlockComment;
      FCommentStart = FText.size();
      --FCodeChars;  // the first of the pair was taken for code
      continue;
    }
    if (c == '\'') FState = State::String;
    if (c == '"') FState = State::Name;
    if (!IsBlank(c)) ++FCodeChars;
    if (FText.size() >= FTerminator.size() &&
        FText.compare(FText.size() - FTerminator.size(), FTerminator.size(), FTerminator) == 0) {
      FText.resize(FText.size() - FTerminator.size());
      Finish(out);
    }
  }
  return out;
}

void StatementSplitter::Finish(std::vector<std::string>& Out) {
  std::string statement = Trim(FText);
  const bool code = FCodeChars > FTerminator.size();  // the terminator was counted too
  FText.clear();
  FCodeChars = 0;
  if (!code || statement.empty()) return;
  const std::vector<std::string_view> words = Words(statement);
  if (words.size() == 2 && EqualsNoCase(words[0], "SET") && EqualsNoCase(words[1], "TERM")) return;
  if (words.size() == 3 && EqualsNoCase(words[0], "SET") && EqualsNoCase(words[1], "TERM")) {
    FTerminator = std::string(words[2]);
    return;
  }
  Out.push_back(std::move(statement));
}

std::string StatementSplitter::TakeRest() {
  std::string rest = Pending() ? Trim(FText) : std::string();
  FText.clear();
  FCodeChars = 0;
  FState = State::Code;
  return rest;
}

/* ---- ResultPrinter ----------------------------------------------------------- */

ResultPrinter::ResultPrinter(std::ostream& Out, Style How, std::vector<ColumnInfo> Columns)
    : FOut(Out), FStyle(How), FColumns(std::move(Columns)) {
  if (FStyle == Style::Csv) {
    std::vector<Cell> names;
    for (const ColumnInfo& c : FColumns) names.emplace_back(c.Name);
    WriteCsvLine(names);
  }
}

void ResultPrinter::Row(std::vector<Cell> Row) {
  Row.resize(FColumns.size());
  ++FCount;
  if (FStyle == Style::Csv)
    WriteCsvLine(Row);
  else
    FRows.push_back(std::move(Row));
}

void ResultPrinter::Finish() {
  if (FStyle == Style::Table) WriteTable();
  FRows.clear();
  FOut.flush();
}

namespace {

// A cell as the table shows it: NULL as <null>, line breaks and tabs as
// their escapes so that a row stays one line.
std::string TableText(const Cell& c) {
  if (!c) return "<null>";
  std::string out;
  out.reserve(c->size());
  for (char ch : *c) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else if (ch == '\t')
      out += "\\t";
    else
      out += ch;
  }
  return out;
}

void Pad(std::ostream& out, size_t n) {
  for (size_t i = 0; i < n; ++i) out << ' ';
}

}  // namespace

void ResultPrinter::WriteTable() {
  const size_t n = FColumns.size();
  std::vector<size_t> width(n);
  std::vector<std::vector<std::string>> texts;
  texts.reserve(FRows.size());
  for (size_t i = 0; i < n; ++i) width[i] = DisplayWidth(FColumns[i].Name);
  for (const auto& row : FRows) {
    std::vector<std::string>& line = texts.emplace_back();
    for (size_t i = 0; i < n; ++i) {
      line.push_back(TableText(row[i]));
      width[i] = std::max(width[i], DisplayWidth(line.back()));
    }
  }
  auto writeLine = [&](const std::vector<std::string>& cells, bool header) {
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) FOut << " | ";
      const size_t pad = width[i] - DisplayWidth(cells[i]);
      const bool right = !header && FColumns[i].Numeric;
      if (right) Pad(FOut, pad);
      FOut << cells[i];
      if (!right && i + 1 < n) Pad(FOut, pad);
    }
    FOut << '\n';
  };
  std::vector<std::string> names;
  for (const ColumnInfo& c : FColumns) names.push_back(c.Name);
  writeLine(names, true);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) FOut << "-+-";
    FOut << std::string(width[i], '-');
  }
  FOut << '\n';
  for (const auto& line : texts) writeLine(line, false);
  FOut << '(' << FCount << (FCount == 1 ? " row)\n" : " rows)\n");
}

void ResultPrinter::WriteCsvLine(const std::vector<Cell>& Cells) {
  for (size_t i = 0; i < Cells.size(); ++i) {
    if (i > 0) FOut << ',';
    if (!Cells[i]) continue;  // NULL: nothing between the commas
    const std::string& v = *Cells[i];
    const bool quote = v.empty() || v.find_first_of(",\"\r\n") != std::string::npos || IsBlank(v.front()) ||
                       IsBlank(v.back());
    if (!quote) {
      FOut << v;
      continue;
    }
    FOut << '"';
    for (char ch : v) {
      if (ch == '"') FOut << '"';
      FOut << ch;
    }
    FOut << '"';
  }
  FOut << "\r\n";
}

/* ---- Bind values ------------------------------------------------------------------- */

std::optional<std::vector<Cell>> ParseBindValues(std::string_view Line) {
  std::vector<Cell> values;
  size_t i = 0;
  while (true) {
    while (i < Line.size() && IsBlank(Line[i])) ++i;
    if (i >= Line.size()) return values;
    if (Line[i] != '\'') {
      const size_t b = i;
      while (i < Line.size() && !IsBlank(Line[i])) ++i;
      const std::string_view word = Line.substr(b, i - b);
      if (EqualsNoCase(word, "NULL"))
        values.emplace_back(std::nullopt);
      else
        values.emplace_back(std::string(word));
      continue;
    }
    std::string text;
    for (++i;; ++i) {
      if (i >= Line.size()) return std::nullopt;
      if (Line[i] == '\'') {
        if (i + 1 < Line.size() && Line[i + 1] == '\'') {
          text += '\'';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      text += Line[i];
    }
    values.emplace_back(std::move(text));
  }
}

/* ---- Value texts ---------------------------------------------------------------- */

size_t DisplayWidth(std::string_view Utf8) {
  return static_cast<size_t>(
      std::count_if(Utf8.begin(), Utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FormatDate(int32_t Day) {
  // Days from 0001-01-01 to the civil date (proleptic Gregorian).
  const int64_t z = int64_t{Day} + 305;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

std::string FormatTime(int32_t Millis) {
  const int64_t ms = Millis;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                        static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  if (ms % 1000 != 0) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03lld", static_cast<long long>(ms % 1000));
  return buf;
}

std::string FormatTimeStamp(const dbxhost::SQLTimeStamp& Ts) {
  char buf[80];
  const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{Ts.Year}, unsigned{Ts.Month},
                              unsigned{Ts.Day}, unsigned{Ts.Hour}, unsigned{Ts.Minute}, unsigned{Ts.Second});
  if (Ts.Fractions != 0)
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03u", static_cast<unsigned>(Ts.Fractions));
  return buf;
}

std::string FormatBcd(const dbxhost::Bcd& Value) {
  const unsigned precision = Value.Precision;
  const unsigned places = Value.SignSpecialPlaces & 0x3F;
  if (precision > 64 || places > precision) return "?";
  std::string digits;
  for (unsigned i = 0; i < precision; ++i) {
    const uint8_t byte = Value.Fraction[i / 2];
    const unsigned nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) return "?";
    digits += static_cast<char>('0' + nibble);
  }
  std::string whole = digits.substr(0, precision - places);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  std::string text = whole;
  if (places > 0) text += "." + digits.substr(precision - places);
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if ((Value.SignSpecialPlaces & 0x80) != 0 && !zero) text.insert(0, "-");
  return text;
}

std::string FormatHex(const uint8_t* Bytes, size_t Count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Count * 2);
  for (size_t i = 0; i < Count; ++i) {
    out += kDigits[Bytes[i] >> 4];
    out += kDigits[Bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace dbxsql
