/* LexerStreamFuzz: libFuzzer target for the SQL lexer reading a stream
 * block by block.
 *
 * Input: a byte of switches (see LexerFuzz.h), a byte of modes, a byte
 * that sets the block size to 6 to 516 bytes (so that short inputs cross
 * many block boundaries: lexemes, UTF-8 sequences, CR LF pairs and quoted
 * texts are cut there), then the stream's bytes. Modes: bit 0 the stream is
 * UTF-16LE (else UTF-8, taken as it comes, invalid sequences included);
 * bit 1 junk bytes stand in front of the stream's position; bit 2 the
 * parser takes all but the last (modes >> 4) bytes; bit 3 (with bit 2 off)
 * every lexeme is stepped back over and scanned again.
 *
 * Checked: the stream gives the same lexemes, positions, lines, columns
 * and errors as the same bytes decoded whole and given as a text; a
 * rescan after Back gives the same lexeme. Any violation aborts. */
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "core/CLRClasses.h"
#include "tests/fuzz/LexerFuzz.h"

namespace dbx {
namespace {

using lexerfuzz::MakeParser;
using lexerfuzz::ScanAll;

constexpr char kTarget[] = "LexerStreamFuzz";

// The lexemes of a stream, each stepped back over and scanned again.
std::vector<lexerfuzz::TScan> ScanWithBack(TParser& p, std::string& error) {
  std::vector<lexerfuzz::TScan> out;
  try {
    for (int code; (code = p.GetNextToken()) != lkEnd;) {
      const std::u16string lexem = p.Lexem();
      const int64_t pos = p.CurrPos();
      p.Back();
      if (p.GetNextToken() != code || p.Lexem() != lexem || p.CurrPos() != pos)
        lexerfuzz::Fail(kTarget, "Back and rescan differ in a stream");
      out.push_back({code, lexem, pos, p.CurrLine(), p.CurrCol()});
    }
  } catch (const EAssertionFailed& e) {
    lexerfuzz::Fail(kTarget, e.what());
  } catch (const Exception& e) {
    error = e.what();
  }
  return out;
}

void Compare(uint8_t sw, uint8_t mode, int32_t blockBytes, std::string_view bytes) {
  const bool utf16 = mode & 1;
  const bool cut = mode & 4;
  const size_t size = cut ? bytes.size() - std::min<size_t>(mode >> 4, bytes.size()) : bytes.size();
  const Encoding* enc = utf16 ? Encoding::Unicode() : Encoding::UTF8();

  std::u16string text;
  if (utf16) {
    text.resize(size / 2);
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
  } else {
    text = enc->GetString(TConstBytes(reinterpret_cast<const uint8_t*>(bytes.data()), size), 0, int(size));
  }
  std::string textError, streamError;
  const auto expected = ScanAll(kTarget, *MakeParser(sw, std::move(text)), textError);

  const std::string junk = mode & 2 ? "\xEF\xBB\xBF--" : "";
  std::istringstream in(junk + std::string(bytes));
  in.seekg(std::streamoff(junk.size()));
  auto p = MakeParser(sw, {}, &in, cut ? int64_t(size) : -1, enc);
  p->SetStreamBlockBytes(blockBytes);
  const auto got = (mode & 8) && !cut ? ScanWithBack(*p, streamError) : ScanAll(kTarget, *p, streamError);
  if (got != expected || textError != streamError) lexerfuzz::Fail(kTarget, "stream and text input disagree");
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  dbx::Compare(data[0], data[1], (data[2] + 3) * 2,
               std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));
  return 0;
}
