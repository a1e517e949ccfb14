/* IBCCharScan: how the characters of a text in a character set of several
 * bytes a character are told apart. The character-set table (IBCCall.h)
 * names each set's scan for each server kind; CharScanBytes tells one
 * character's bytes (IBCClasses::FixedCharBytes counts characters with it,
 * the code-page converters find corrected codes with it). Shows no
 * client-API type, so the driver layer's headers may include it. */
#pragma once

#include <cstdint>

namespace dbx {

// Each character is told by the byte that starts it (GB18030: and the one
// after it). Below 0x80 every byte is a character of its own in each scan.
enum class TCharScan : uint8_t {
  None,        // a byte a character, or a set whose characters are not told apart here
  Utf8,        // UTF8, UNICODE_FSS: 0xC0-0xDF start 2 bytes, 0xE0-0xEF 3, 0xF0-0xFF 4
  ShiftJis,    // SJIS_0208, CP943C: 0x81-0x9F and 0xE0-0xFC start 2 bytes (0xA1-0xDF are kana of one)
  EucJp,       // EUCJ_0208: 0x8F starts 3 bytes, 0x8E and 0xA1-0xFE 2
  DoubleByte,  // KSC_5601, BIG_5, GB_2312, GBK: 0x81-0xFE start 2 bytes
  Gb18030,     // GB18030: 0x81-0xFE start 4 bytes where the next byte is 0x30-0x39, else 2
};

// The bytes of the character that starts at At, Left bytes before the end
// (at least 1); a GB18030 lead at the end counts as two. The count may
// pass the end when the text ends inside a character.
constexpr int32_t CharScanBytes(TCharScan Scan, const uint8_t* At, int64_t Left) noexcept {
  const uint8_t lead = At[0];
  switch (Scan) {
    case TCharScan::Utf8: return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    case TCharScan::ShiftJis: return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case TCharScan::EucJp: return lead == 0x8F ? 3 : lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE) ? 2 : 1;
    case TCharScan::DoubleByte: return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    case TCharScan::Gb18030:
      if (lead < 0x81 || lead > 0xFE) return 1;
      return Left >= 2 && At[1] >= 0x30 && At[1] <= 0x39 ? 4 : 2;
    case TCharScan::None: break;
  }
  return 1;
}

}  // namespace dbx
