/* TextConv: the UTF-8 <-> UTF-16 codec (see TextConv.h). */
#include "core/TextConv.h"

#include "core/Exceptions.h"

namespace dbx {

namespace {

using TextConv::CombineSurrogates;
using TextConv::IsHighSurrogate;
using TextConv::IsLowSurrogate;
using TextConv::IsSurrogate;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx, that is 0x80..0xBF.
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// A low surrogate written as three bytes at P (N bytes available), or 0.
char32_t EncodedLowSurrogate(const uint8_t* P, size_t N) {
  // Only lead 0xED with a second byte 0xB0..0xBF encodes U+DC00..U+DFFF, so this test matches
  // exactly a three-byte low surrogate. 0 can serve as "none" because it is never a surrogate. For
  // example, ED B0 80 gives 0xD000 | 0x30 << 6 | 0 = U+DC00.
  if (N < 3 || P[0] != 0xED || (P[1] & 0xF0) != 0xB0 || !IsContinuation(P[2])) return 0;
  return 0xD000 | (char32_t(P[1] & 0x3F) << 6) | (P[2] & 0x3F);
}

// The number of bytes needed to encode C. For example, U+20AC is at least 0x800 and below 0x10000,
// so it takes 3.
size_t Utf8Length(char32_t C) { return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4; }

// Length must equal Utf8Length(C). The lead byte takes the top bits and each following byte takes
// six lower bits, so any other length would lose bits.
void PutUtf8(char* Dest, char32_t C, size_t Length) {
  switch (Length) {
    case 1: Dest[0] = static_cast<char>(C); return;
    case 2:
      Dest[0] = static_cast<char>(0xC0 | (C >> 6));
      Dest[1] = static_cast<char>(0x80 | (C & 0x3F));
      return;
    case 3:
      Dest[0] = static_cast<char>(0xE0 | (C >> 12));
      Dest[1] = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Dest[2] = static_cast<char>(0x80 | (C & 0x3F));
      return;
    default:
      Dest[0] = static_cast<char>(0xF0 | (C >> 18));
      Dest[1] = static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Dest[2] = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Dest[3] = static_cast<char>(0x80 | (C & 0x3F));
  }
}

const char16_t* FaultText(TTextFault Fault) {
  switch (Fault) {
    case TTextFault::BadLead: return u"invalid lead byte";
    case TTextFault::Truncated: return u"incomplete character";
    case TTextFault::BadTrail: return u"invalid continuation byte";
    case TTextFault::OutOfRange: return u"overlong or out-of-range character";
    default: return u"unpaired surrogate";
  }
}

}  // namespace

namespace TextConv {

// kMin[want] is the smallest code point that needs want bytes, and checking it rejects overlong
// forms. C0 80 decodes to 0, which is below kMin[2] = 0x80, so it is OutOfRange with Len 2.
char32_t DecodeChar(const uint8_t* S, size_t N, size_t& Len, TTextFault& Fault) noexcept {
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  const uint8_t b = S[0];
  Len = 1;
  Fault = TTextFault::None;
  if (b < 0x80) return b;
  size_t want;
  char32_t cp;
  if (b >= 0xC0 && b < 0xE0) {
    want = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    want = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF8) {
    want = 4, cp = b & 0x07;
  } else {
    Fault = TTextFault::BadLead;
    return kReplacement;
  }
  size_t k = 1;
  // Len ends as the number of bytes read. With E2 82 and N = 2 the loop stops at k = 2 at the end
  // of the input, which is Truncated. E2 41 stops at k = 1 inside the input, which is BadTrail
  // with Len 1.
  for (; k < want && k < N && IsContinuation(S[k]); ++k) cp = (cp << 6) | (S[k] & 0x3F);
  Len = k;
  if (k < want) {
    Fault = k < N ? TTextFault::BadTrail : TTextFault::Truncated;
    return kReplacement;
  }
  if (cp < kMin[want] || cp > 0x10FFFF) {
    Fault = TTextFault::OutOfRange;
    return kReplacement;
  }
  if (!IsSurrogate(cp)) return cp;
  if (IsHighSurrogate(cp)) {
    // A high surrogate needed exactly three bytes, so N - 3 cannot wrap. ED A0 BD ED B8 80 gives
    // U+D83D and U+DE00, which combine into U+1F600 with Len 6.
    if (const char32_t low = EncodedLowSurrogate(S + 3, N - 3)) {
      Len = 6;
      return CombineSurrogates(cp, low);
    }
  }
  // Len stays 3. A low surrogate alone, or a high one not followed by an encoded low one, is
  // consumed as one fault.
  Fault = TTextFault::LoneSurrogate;
  return kReplacement;
}

namespace {

// The bulk conversions; without Write they only measure and check.
template <bool Write>
TTextResult DecodeUtf8Text(std::string_view Source, char16_t* Dest, size_t DestUnits, TTextErrors Errors,
                           size_t MaxChars, bool StopAtZero) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(Source.data());
  const size_t n = Source.size();
  TTextResult r;
  size_t s = 0, d = 0, chars = 0;
  while (s < n && chars < MaxChars) {
    const uint8_t b = p[s];
    if (b < 0x80) {
      // Under StopAtZero, a zero byte ends the loop before it, so it is neither counted in Read
      // nor written.
      if ((b == 0 && StopAtZero) || d >= DestUnits) break;
      if constexpr (Write) Dest[d] = b;
      ++d, ++s, ++chars;
      continue;
    }
    size_t len;
    char32_t cp;
    // Well-formed two- and three-byte characters inline; everything else
    // through the code-point decoder.
    if (b >= 0xC2 && b < 0xE0 && s + 1 < n && IsContinuation(p[s + 1])) {
      // The lower bound 0xC2 keeps the overlong leads C0 and C1 out of this fast path. The
      // three-byte path also rejects results below 0x800 and surrogates, so overlong forms,
      // encoded pairs and faults all reach DecodeChar.
      cp = char32_t(b & 0x1F) << 6 | (p[s + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && s + 2 < n && IsContinuation(p[s + 1]) && IsContinuation(p[s + 2]) &&
               (cp = char32_t(b & 0x0F) << 12 | char32_t(p[s + 1] & 0x3F) << 6 | (p[s + 2] & 0x3F)) >= 0x800 &&
               !IsSurrogate(cp)) {
      len = 3;
    } else {
      TTextFault fault;
      cp = DecodeChar(p + s, n - s, len, fault);
      // With Replace, a fault simply yields U+FFFD, and the loop then skips the len bytes
      // DecodeChar grouped.
      if (fault != TTextFault::None && Errors == TTextErrors::Refuse) {
        r.Fault = fault;
        break;
      }
    }
    if (cp >= 0x10000) {
      // A supplementary character becomes a pair, so U+1F600 gives D83D DE00. Both units must fit,
      // so a pair is never split between two calls.
      if (d + 2 > DestUnits) break;
      if constexpr (Write) {
        Dest[d] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        Dest[d + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      d += 2;
    } else {
      if (d >= DestUnits) break;
      if constexpr (Write) Dest[d] = static_cast<char16_t>(cp);
      ++d;
    }
    s += len, ++chars;
  }
  // s is never advanced past a refused sequence, so Read is that sequence's offset.
  r.Read = s, r.Written = d, r.Chars = chars;
  return r;
}

template <bool Write>
TTextResult EncodeUtf8Text(std::u16string_view Source, char* Dest, size_t DestBytes, TTextErrors Errors) noexcept {
  TTextResult r;
  size_t i = 0, d = 0, chars = 0;
  while (i < Source.size()) {
    char32_t c = Source[i];
    size_t units = 1;
    if (c < 0x80) {
      if (d >= DestBytes) break;
      if constexpr (Write) Dest[d] = static_cast<char>(c);
      ++d, ++i, ++chars;
      continue;
    }
    if (IsSurrogate(c)) {
      if (IsHighSurrogate(c) && i + 1 < Source.size() && IsLowSurrogate(Source[i + 1])) {
        c = CombineSurrogates(c, Source[i + 1]);
        units = 2;
      } else if (Errors == TTextErrors::Refuse) {
        // Under Refuse, a lone surrogate stops the loop with i at its unit offset. Under Replace
        // it is encoded as U+FFFD, which takes three bytes.
        r.Fault = TTextFault::LoneSurrogate;
        break;
      } else {
        c = TextConv::kReplacement;
      }
    }
    // One unit needs at most 3 bytes and a pair of two units needs 4, so 3 bytes per unit always
    // suffice.
    const size_t need = Utf8Length(c);
    if (d + need > DestBytes) break;
    if constexpr (Write) PutUtf8(Dest + d, c, need);
    d += need, i += units, ++chars;
  }
  r.Read = i, r.Written = d, r.Chars = chars;
  return r;
}

}  // namespace

TTextResult Utf8ToUtf16(std::string_view Source, char16_t* Dest, size_t DestUnits, TTextErrors Errors,
                        size_t MaxChars, bool StopAtZero) noexcept {
  return DecodeUtf8Text<true>(Source, Dest, DestUnits, Errors, MaxChars, StopAtZero);
}

TTextResult Utf16ToUtf8(std::u16string_view Source, char* Dest, size_t DestBytes, TTextErrors Errors) noexcept {
  return EncodeUtf8Text<true>(Source, Dest, DestBytes, Errors);
}

TTextResult MeasureUtf8(std::string_view Source, TTextErrors Errors) noexcept {
  // With SIZE_MAX room and no character limit, only a refused fault or the end of Source stops the
  // measurement.
  return DecodeUtf8Text<false>(Source, nullptr, SIZE_MAX, Errors, SIZE_MAX, false);
}

TTextResult MeasureUtf16(std::u16string_view Source, TTextErrors Errors) noexcept {
  return EncodeUtf8Text<false>(Source, nullptr, SIZE_MAX, Errors);
}

void RaiseFault(const TTextResult& Result, bool FromUtf16) {
  throw EConvertError(std::u16string(FromUtf16 ? u"Malformed UTF-16 text: " : u"Malformed UTF-8 text: ") +
                      FaultText(Result.Fault) + (FromUtf16 ? u" at unit offset " : u" at byte offset ") +
                      Widen(std::to_string(Result.Read)));
}

}  // namespace TextConv

std::string ToUtf8(std::u16string_view s, TTextErrors Errors) {
  std::string out;
  out.reserve(s.size());
  char chunk[1024];
  for (size_t done = 0; done < s.size();) {
    // Each pass converts as much as fits in the 1024-byte chunk. One character takes at most 4
    // bytes, so every pass advances. A refused offset is relative to the slice, so done is added
    // to make it an offset into s.
    const TTextResult r = TextConv::Utf16ToUtf8(s.substr(done), chunk, sizeof chunk, Errors);
    if (r.Fault != TTextFault::None) TextConv::RaiseFault({done + r.Read, 0, 0, r.Fault}, true);
    out.append(chunk, r.Written);
    done += r.Read;
  }
  return out;
}

std::u16string FromUtf8(std::string_view s, TTextErrors Errors) {
  // Never more units than bytes.
  std::u16string out(s.size(), u'\0');
  // One unit per byte is always enough. A 4- or 6-byte character yields two units, and every fault
  // consumes at least one byte for its single U+FFFD.
  const TTextResult r = TextConv::Utf8ToUtf16(s, out.data(), out.size(), Errors);
  if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, false);
  out.resize(r.Written);
  return out;
}

char32_t DecodeUtf8(std::string_view s, size_t& bytes) noexcept {
  TTextFault fault;
  // DecodeChar reads S[0] without checking, so s must not be empty.
  return TextConv::DecodeChar(reinterpret_cast<const uint8_t*>(s.data()), s.size(), bytes, fault);
}

std::u16string Widen(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // Going through unsigned char maps bytes 0x80..0xFF to U+0080..U+00FF instead of sign-extended
  // values.
  for (char c : ascii) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace dbx
