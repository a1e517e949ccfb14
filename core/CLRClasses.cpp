/* CLRClasses: encodings, Marshal, Buffer, BitConverter, the string
 * builders, MemoryStream and the cancellation token (see CLRClasses.h).
 * Range checks go through CheckRange / CheckOutput; the system code page is
 * converted with one iconv descriptor per call, so the ANSI instance holds
 * no shared conversion state. */
#include "core/CLRClasses.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "core/TextConv.h"
#include "core/Unaligned.h"

namespace dbx {

namespace {

// Throws ArgumentException unless index..index+count lies in 0..size.
void CheckRange(int64_t index, int64_t count, size_t size, const char16_t* what) {
  // Both bounds are checked in 64 bits, and the end may equal size. For a size of 5, index 2 with
  // count 3 passes, while index 3 with count 3 (end 6) throws. With count 0, any index from 0 to
  // size passes, so an append position at the very end is accepted.
  if (index < 0 || count < 0 || index + count > static_cast<int64_t>(size)) {
    throw ArgumentException(std::u16string(u"Index and count must refer to a location within the ") + what);
  }
}

// The last word of CheckRange's message, naming what the index refers to: "…within the buffer" or
// "…within the string".
constexpr const char16_t* kBuffer = u"buffer";
constexpr const char16_t* kString = u"string";

// Copies data into bytes[byteIndex..]; a negative byteIndex is an argument
// error, too little room raises "Invalid buffer length" before writing.
int CopyOut(TConstBytes data, TByteSpan bytes, int byteIndex) {
  // A negative byteIndex goes through CheckRange with count 0. Since the index is below 0, that
  // call always throws ArgumentException, never the length error below.
  if (byteIndex < 0) CheckRange(byteIndex, 0, bytes.size(), kBuffer);
  // The end is summed in 64 bits, so a byteIndex near INT_MAX cannot wrap. For example, 5 bytes
  // into an 8-byte span at byteIndex 4 ends at 9, which is past 8, so it throws and nothing is
  // written.
  if (static_cast<int64_t>(byteIndex) + static_cast<int64_t>(data.size()) > static_cast<int64_t>(bytes.size()))
    throw Exception(u"Invalid buffer length");
  // An empty data span may have a null data pointer, so memcpy is only called when there is
  // something to copy.
  if (!data.empty()) std::memcpy(bytes.data() + byteIndex, data.data(), data.size());
  return static_cast<int>(data.size());
}

// A byte view of the string's own storage, with no copy. It stays usable only as long as the
// string does, which for a temporary means the end of the full expression.
TConstBytes AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The charCount units of text from the 1-based charIndex.
template <class Ch>
std::basic_string_view<Ch> Slice(std::basic_string_view<Ch> text, int charIndex, int charCount) {
  // charIndex is 1-based. For "abcde", charIndex 1 with charCount 3 gives "abc", while charIndex 0
  // becomes index -1 and throws ArgumentException.
  CheckRange(static_cast<int64_t>(charIndex) - 1, charCount, text.size(), kString);
  return text.substr(static_cast<size_t>(charIndex - 1), static_cast<size_t>(charCount));
}

// Unlike Slice, index is 0-based here.
TConstBytes ByteRange(TConstBytes bytes, int index, int count) {
  CheckRange(index, count, bytes.size(), kBuffer);
  return bytes.subspan(static_cast<size_t>(index), static_cast<size_t>(count));
}

// ---- the system code page ----

std::string LocaleCodeset() {
  // The variables are read in POSIX precedence order. The first one that is set and non-empty
  // decides, even when it names no code set. For example, "de_DE.ISO-8859-1@euro" gives
  // "ISO-8859-1", and "C" gives "UTF-8".
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) continue;
    const std::string s(v);
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return "UTF-8";  // no code set named
    const size_t at = s.find('@', dot);
    // Takes the text between the dot and an '@' modifier, or up to the end when there is no '@'.
    // For example, "en_US.UTF-8" gives "UTF-8".
    return s.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
  }
  return "UTF-8";
}

// Lower-cases the name and drops '-' and '_', so "UTF-8", "utf8" and "Utf_8" all match.
bool IsUtf8Name(std::string name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n == "utf8";
}

// Owns one iconv descriptor for a single conversion. iconv_open reports failure as (iconv_t)-1,
// which Valid tests for and which the destructor never closes. Copying is deleted so the
// descriptor is closed exactly once.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Valid()) iconv_close(FCd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in; an input unit that does not convert (inStep bytes)
  // is skipped and `replacement` written instead. Ends with iconv's flush:
  // a stateful converter (glibc's CP1255, CP1258) gives back the letter it
  // holds for a combining mark that may follow.
  std::string Run(TConstBytes in, size_t inStep, std::string_view replacement) {
    // The first guess is twice the input plus 16 bytes. An E2BIG result doubles the buffer and the
    // loop continues from where iconv stopped.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    size_t srcLeft = in.size();
    size_t done = 0;
    // Each pass either converts the remaining input or, once none is left, makes the flush call.
    // Any failed call clears flushed, so the loop only ends after a flush succeeds or a flush
    // fails for a reason other than E2BIG.
    for (bool flushed = false; !flushed;) {
      char* dst = out.data() + done;
      size_t dstLeft = out.size() - done;
      flushed = srcLeft == 0;
      const size_t r =
          flushed ? iconv(FCd, nullptr, nullptr, &dst, &dstLeft) : iconv(FCd, &src, &srcLeft, &dst, &dstLeft);
      // dst is rebuilt from done at the top of every pass, because a resize may move out's
      // storage. done is read back from dstLeft because iconv advances the output even on a call
      // that fails part-way.
      done = out.size() - dstLeft;
      if (r != static_cast<size_t>(-1)) continue;
      flushed = false;
      // The output is full. The buffer is grown and the same input position is retried.
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
      } else if (srcLeft == 0) {
        break;  // a flush that failed otherwise: nothing more to give
      } else {  // EILSEQ, or EINVAL for a cut sequence at the end
        // Skips one input unit: 2 bytes for UTF-16 input and 1 for byte input. The min keeps a cut
        // tail, such as one odd byte of UTF-16, from stepping past the end.
        const size_t skip = std::min(inStep, srcLeft);
        src += skip;
        srcLeft -= skip;
        // Inserts the replacement at the write point. It then makes sure at least 16 spare bytes
        // follow it, so the next iconv call has room to write.
        out.replace(done, 0, replacement);
        done += replacement.size();
        if (out.size() < done + 16) out.resize(done + 16);
      }
    }
    // Drops the unwritten spare space, leaving only the converted bytes.
    out.resize(done);
    return out;
  }

 private:
  iconv_t FCd;
};

}  // namespace

// ---- Exceptions ----

namespace {
// Joins the messages with CRLF, rethrowing each one to read its text. An exception of a type not
// derived from std::exception adds no text of its own.
std::u16string JoinMessages(const std::vector<std::exception_ptr>& list) {
  std::u16string msg;
  for (const std::exception_ptr& p : list) {
    if (!msg.empty()) msg += u"\r\n";
    try {
      std::rethrow_exception(p);
    } catch (const Exception& e) {
      msg += e.Message();
    } catch (const std::exception& e) {
      msg += FromUtf8(e.what());
    } catch (...) {
    }
  }
  return msg;
}
}  // namespace

// The base Exception is built before FExceptions. JoinMessages therefore reads the vector before
// it is moved into the member.
AggregateException::AggregateException(std::vector<std::exception_ptr> exceptions)
    : Exception(JoinMessages(exceptions)), FExceptions(std::move(exceptions)) {}

// ---- Encoding ----

std::string Encoding::GetAnsiString(TConstBytes bytes) const {
  // The whole-array forms forward to the ranged overloads with index 0 and the full size.
  return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

std::u16string Encoding::GetWideString(TConstBytes bytes) const {
  return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

// Each instance is built once, on the first call, and shared afterwards. ANSIEncoding reads the
// locale environment only in its constructor, so a later change to LC_ALL, LC_CTYPE or LANG is not
// seen.
const Encoding* Encoding::Default() {
  static const ANSIEncoding instance;
  return &instance;
}

const Encoding* Encoding::Unicode() {
  static const UnicodeEncoding instance;
  return &instance;
}

const Encoding* Encoding::BigEndianUnicode() {
  static const BigEndianUnicodeEncoding instance;
  return &instance;
}

const Encoding* Encoding::UTF8() {
  static const UTF8Encoding instance;
  return &instance;
}

// 1200, 1201 and 65001 select UTF-16LE, UTF-16BE and UTF-8. Every other number, including other
// real code pages, gives the system code page encoding.
const Encoding* Encoding::GetEncoding(int codepage) {
  switch (codepage) {
    case 1200: return Unicode();
    case 1201: return BigEndianUnicode();
    case 65001: return UTF8();
    default: return Default();
  }
}

TBytes Encoding::Convert(const Encoding* src, const Encoding* dst, TConstBytes bytes) {
  return Convert(src, dst, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::Convert(const Encoding* src, const Encoding* dst, TConstBytes bytes, int index, int count) {
  DBX_ASSERT(src != nullptr && dst != nullptr, u"Encoding::Convert: no encoding");
  // The same encoding on both sides means a plain byte copy. A negative count is treated as 0, but
  // the index is still range-checked.
  if (src == dst) {
    const TConstBytes range = ByteRange(bytes, index, std::max(count, 0));
    return TBytes(range.begin(), range.end());
  }
  // Otherwise the bytes are decoded to UTF-16 and re-encoded, so anything the target cannot hold
  // becomes whatever dst's GetBytes writes for it.
  return dst->GetBytes(std::u16string_view(src->GetWideString(bytes, index, count)));
}

// ---- ANSIEncoding ----

namespace {

// A fresh converter is opened for every call. If it fails to open, the text is written as UTF-8.
// UTF-16 units that do not convert become "?", one 2-byte step at a time.
std::string EncodeCodePage(const std::string& codePage, bool utf8, std::u16string_view text) {
  if (utf8) return ToUtf8(text);
  Iconv cv(codePage.c_str(), "UTF-16LE");
  if (!cv.Valid()) return ToUtf8(text);
  // The char16_t storage is handed to iconv labelled as UTF-16LE, which matches its in-memory
  // layout on a little-endian host.
  return cv.Run({reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2}, 2, "?");
}

std::u16string DecodeCodePage(const std::string& codePage, bool utf8, TConstBytes bytes) {
  if (utf8) return FromUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  Iconv cv("UTF-16LE", codePage.c_str());
  if (!cv.Valid()) return FromUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // Each byte that does not decode becomes U+FFFD (the replacement character), written as its two
  // UTF-16LE bytes.
  const std::string out = cv.Run(bytes, 1, std::string_view("\xFD\xFF", 2));
  // The converter writes UTF-16LE, two bytes per unit. The byte count is halved to get the number
  // of units.
  std::u16string text(out.size() / 2, u'\0');
  std::memcpy(text.data(), out.data(), text.size() * 2);
  return text;
}

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

ANSIEncoding::ANSIEncoding() : FCodePage(LocaleCodeset()), FIsUtf8(IsUtf8Name(FCodePage)) {
  // Opens a temporary converter only to test whether iconv knows the code page. A name it rejects
  // switches this instance to UTF-8 for its whole life.
  if (!FIsUtf8 && !Iconv(FCodePage.c_str(), "UTF-16LE").Valid()) {
    FCodePage = "UTF-8";  // a code page iconv does not know: keep UTF-8
    FIsUtf8 = true;
  }
}

// Narrow input is read as UTF-8 and then re-encoded into the system code page.
TBytes ANSIEncoding::GetBytes(std::string_view chars) const {
  return GetBytes(std::u16string_view(FromUtf8(chars)));
}

int ANSIEncoding::GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
                           int byteIndex) const {
  // A count of 0 or less returns before the slice, so charIndex is not checked in that case.
  if (charCount <= 0) return 0;
  // charIndex and charCount count UTF-16 units of the decoded text, not bytes of the UTF-8 input.
  return GetBytes(std::u16string_view(FromUtf8(chars)), charIndex, charCount, bytes, byteIndex);
}

TBytes ANSIEncoding::GetBytes(std::u16string_view chars) const {
  return ToBytes(EncodeCodePage(FCodePage, FIsUtf8, chars));
}

int ANSIEncoding::GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
                           int byteIndex) const {
  if (charCount <= 0) return 0;
  // The slice is encoded in full before CopyOut checks for room. Too little room therefore throws
  // without writing any part of it.
  const std::string encoded = EncodeCodePage(FCodePage, FIsUtf8, Slice(chars, charIndex, charCount));
  return CopyOut(AsBytes(encoded), bytes, byteIndex);
}

std::string ANSIEncoding::GetAnsiString(TConstBytes bytes, int index, int count) const {
  if (count <= 0) return {};
  // Decodes from the code page to UTF-16, then gives the text back as UTF-8.
  return ToUtf8(DecodeCodePage(FCodePage, FIsUtf8, ByteRange(bytes, index, count)));
}

std::u16string ANSIEncoding::GetWideString(TConstBytes bytes, int index, int count) const {
  if (count <= 0) return {};
  return DecodeCodePage(FCodePage, FIsUtf8, ByteRange(bytes, index, count));
}

// The result is a worst-case byte count. For example, 10 units allow 30 bytes in UTF-8 and 40
// otherwise.
int ANSIEncoding::GetMaxByteCount(int charCount) const {
  // One UTF-16 unit takes up to 3 bytes in UTF-8, up to 4 in other
  // multi-byte code pages.
  return charCount * (FIsUtf8 ? 3 : 4);
}

// ---- UnicodeEncoding ----

TBytes UnicodeEncoding::GetBytes(std::string_view chars) const {
  return GetBytes(std::u16string_view(FromUtf8(chars)));
}

int UnicodeEncoding::GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
                              int byteIndex) const {
  if (charCount <= 0) return 0;
  return GetBytes(std::u16string_view(FromUtf8(chars)), charIndex, charCount, bytes, byteIndex);
}

// The output is pre-sized at two bytes per unit. Empty input passes charCount 0 and writes
// nothing.
TBytes UnicodeEncoding::GetBytes(std::u16string_view chars) const {
  TBytes out(chars.size() * 2);
  GetBytes(chars, 1, static_cast<int>(chars.size()), out, 0);
  return out;
}

int UnicodeEncoding::GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
                              int byteIndex) const {
  if (charCount <= 0) return 0;
  const std::u16string_view units = Slice(chars, charIndex, charCount);
  TBytes data(units.size() * 2);
  // Each unit is split into a low and a high byte and ordered by FBigEndian. For example, 'A'
  // (0x0041) becomes 41 00 little-endian and 00 41 big-endian.
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t lo = static_cast<uint8_t>(units[i] & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(units[i] >> 8);
    data[2 * i] = FBigEndian ? hi : lo;
    data[2 * i + 1] = FBigEndian ? lo : hi;
  }
  return CopyOut(data, bytes, byteIndex);
}

std::string UnicodeEncoding::GetAnsiString(TConstBytes bytes, int index, int count) const {
  return ToUtf8(GetWideString(bytes, index, count));
}

// index and count are in bytes, and an odd count drops the last byte. For example, count 5 gives 2
// units.
std::u16string UnicodeEncoding::GetWideString(TConstBytes bytes, int index, int count) const {
  if (count <= 0) return {};
  const TConstBytes range = ByteRange(bytes, index, count);
  std::u16string text(range.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t a = range[2 * i], b = range[2 * i + 1];
    text[i] = FBigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  }
  return text;
}

// ---- UTF8Encoding ----

TBytes UTF8Encoding::GetBytes(std::string_view chars) const { return TBytes(chars.begin(), chars.end()); }

// For narrow input, charIndex and charCount are byte positions in the UTF-8 text, so a slice can
// cut through a multi-byte sequence.
int UTF8Encoding::GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
                           int byteIndex) const {
  if (charCount <= 0) return 0;
  return CopyOut(AsBytes(Slice(chars, charIndex, charCount)), bytes, byteIndex);
}

TBytes UTF8Encoding::GetBytes(std::u16string_view chars) const { return ToBytes(ToUtf8(chars)); }

int UTF8Encoding::GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
                           int byteIndex) const {
  if (charCount <= 0) return 0;
  return CopyOut(AsBytes(ToUtf8(Slice(chars, charIndex, charCount))), bytes, byteIndex);
}

// The bytes are returned as they are, with no UTF-8 validation.
std::string UTF8Encoding::GetAnsiString(TConstBytes bytes, int index, int count) const {
  if (count <= 0) return {};
  const TConstBytes range = ByteRange(bytes, index, count);
  return std::string(reinterpret_cast<const char*>(range.data()), range.size());
}

std::u16string UTF8Encoding::GetWideString(TConstBytes bytes, int index, int count) const {
  if (count <= 0) return {};
  const TConstBytes range = ByteRange(bytes, index, count);
  return FromUtf8({reinterpret_cast<const char*>(range.data()), range.size()});
}

// ---- Marshal ----

namespace Marshal {

// A request for 0 bytes allocates 1. Every successful call therefore returns a non-null block for
// FreeHGlobal.
void* AllocHGlobal(size_t cb) {
  void* p = std::malloc(cb == 0 ? 1 : cb);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* ReallocHGlobal(void* pv, size_t cb) {
  // A size of 0 is raised to 1 so realloc always returns a block rather than possibly freeing pv.
  void* p = std::realloc(pv, cb == 0 ? 1 : cb);
  if (p == nullptr) throw std::bad_alloc();  // pv is still valid
  return p;
}

void FreeHGlobal(void* hglobal) noexcept { std::free(hglobal); }

namespace {
template <class T>
T ReadAt(TConstBytes buf, int ofs) {
  CheckRange(ofs, sizeof(T), buf.size(), kBuffer);
  return Load<T>(buf.data() + ofs);
}

template <class T>
void WriteAt(TByteSpan buf, int ofs, T v) {
  CheckRange(ofs, sizeof(T), buf.size(), kBuffer);
  Store(buf.data() + ofs, v);
}

template <class Ch>
std::basic_string<Ch> StringAt(std::span<const Ch> buf, int len) {
  // A negative len reads up to the first zero unit, or the whole span when there is none.
  if (len < 0) {
    const auto end = std::find(buf.begin(), buf.end(), Ch(0));
    return std::basic_string<Ch>(buf.begin(), end);
  }
  // A len of 0 or more takes exactly len units, keeping any zero units inside them.
  CheckRange(0, len, buf.size(), kBuffer);
  return std::basic_string<Ch>(buf.data(), static_cast<size_t>(len));
}
}  // namespace

uint8_t ReadByte(TConstBytes buf, int ofs) { return ReadAt<uint8_t>(buf, ofs); }
int16_t ReadInt16(TConstBytes buf, int ofs) { return ReadAt<int16_t>(buf, ofs); }
int32_t ReadInt32(TConstBytes buf, int ofs) { return ReadAt<int32_t>(buf, ofs); }
int64_t ReadInt64(TConstBytes buf, int ofs) { return ReadAt<int64_t>(buf, ofs); }
// The native integer is 64 bits here.
int64_t ReadNativeInt(TConstBytes buf, int ofs) { return ReadAt<int64_t>(buf, ofs); }
void* ReadIntPtr(TConstBytes buf, int ofs) { return ReadAt<void*>(buf, ofs); }

void WriteByte(TByteSpan buf, int ofs, uint8_t val) { WriteAt(buf, ofs, val); }
void WriteInt16(TByteSpan buf, int ofs, int16_t val) { WriteAt(buf, ofs, val); }
void WriteInt32(TByteSpan buf, int ofs, int32_t val) { WriteAt(buf, ofs, val); }
void WriteInt64(TByteSpan buf, int ofs, int64_t val) { WriteAt(buf, ofs, val); }
// Stores the double's own 8 bytes, not its value converted to an integer.
void WriteInt64(TByteSpan buf, int ofs, double val) { WriteAt(buf, ofs, val); }
void WriteNativeInt(TByteSpan buf, int ofs, int64_t val) { WriteAt(buf, ofs, val); }
void WriteIntPtr(TByteSpan buf, int ofs, const void* val) { WriteAt(buf, ofs, val); }

std::string PtrToStringAnsi(TConstBytes buf, int len) {
  return StringAt(std::span<const char>(reinterpret_cast<const char*>(buf.data()), buf.size()), len);
}

std::u16string PtrToStringUni(std::span<const char16_t> buf, int len) { return StringAt(buf, len); }

// Copies from source[startIndex..] to the start of destination. memmove keeps overlapping ranges
// correct.
void Copy(TConstBytes source, int startIndex, TByteSpan destination, int length) {
  if (length <= 0) return;
  CheckRange(startIndex, length, source.size(), kBuffer);
  CheckRange(0, length, destination.size(), kBuffer);
  std::memmove(destination.data(), source.data() + startIndex, static_cast<size_t>(length));
}

// The argument order tells the overloads apart. Here the offset applies to the destination, and
// the copy starts at source[0].
void Copy(TConstBytes source, TByteSpan destination, int startIndex, int length) {
  if (length <= 0) return;
  CheckRange(0, length, source.size(), kBuffer);
  CheckRange(startIndex, length, destination.size(), kBuffer);
  std::memmove(destination.data() + startIndex, source.data(), static_cast<size_t>(length));
}

}  // namespace Marshal

// ---- Buffer and BitConverter ----

namespace Buffer {

// Both ranges are checked before any byte moves. A count of 0 or less returns without checking the
// offsets.
void BlockCopy(TConstBytes src, int srcOffset, TByteSpan dst, int dstOffset, int count) {
  if (count <= 0) return;
  CheckRange(srcOffset, count, src.size(), kBuffer);
  CheckRange(dstOffset, count, dst.size(), kBuffer);
  std::memmove(dst.data() + dstOffset, src.data() + srcOffset, static_cast<size_t>(count));
}

uint8_t GetByte(TConstBytes src, int index) { return Marshal::ReadByte(src, index); }

void SetByte(TByteSpan src, int index, uint8_t value) { Marshal::WriteByte(src, index, value); }

}  // namespace Buffer

namespace BitConverter {

namespace {
template <class T>
TBytes Bytes(T v) {
  TBytes out(sizeof(T));
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}
}  // namespace

TBytes GetBytes(uint16_t value) { return Bytes(value); }
TBytes GetBytes(uint32_t value) { return Bytes(value); }
TBytes GetBytes(int64_t value) { return Bytes(value); }
TBytes GetBytes(double value) { return Bytes(value); }
TBytes GetBytes(float value) { return Bytes(value); }

double Int64BitsToDouble(int64_t value) noexcept { return std::bit_cast<double>(value); }

int64_t DoubleToInt64Bits(double value) noexcept { return std::bit_cast<int64_t>(value); }

double ToDouble(TConstBytes value, int startIndex) { return Marshal::ReadAt<double>(value, startIndex); }
float ToSingle(TConstBytes value, int startIndex) { return Marshal::ReadAt<float>(value, startIndex); }
int16_t ToInt16(TConstBytes value, int startIndex) { return Marshal::ReadInt16(value, startIndex); }
uint16_t ToUInt16(TConstBytes value, int startIndex) { return Marshal::ReadAt<uint16_t>(value, startIndex); }
int32_t ToInt32(TConstBytes value, int startIndex) { return Marshal::ReadInt32(value, startIndex); }
uint32_t ToUInt32(TConstBytes value, int startIndex) { return Marshal::ReadAt<uint32_t>(value, startIndex); }
int64_t ToInt64(TConstBytes value, int startIndex) { return Marshal::ReadInt64(value, startIndex); }

}  // namespace BitConverter

// ---- TStringBuilder ----

template <class Ch>
TStringBuilder<Ch>::TStringBuilder(int capacity) {
  // FString.size() is the capacity and FActualLength is the used prefix. The buffer starts with
  // capacity zero characters.
  if (capacity < 0) throw ArgumentException(u"Capacity must not be negative");
  FString.resize(static_cast<size_t>(capacity));
}

template <class Ch>
TStringBuilder<Ch>::TStringBuilder(View value, int capacity) : TStringBuilder(capacity) {
  Append(value);
}

template <class Ch>
void TStringBuilder<Ch>::Grow(int needed) {
  // needed is counted from the current length. Growth adds half the old capacity, so with capacity
  // 16, length 10 and needed 10, the new capacity is 10+10+8=28. A needed value of 0 or less
  // returns at once.
  const int64_t cap = Capacity();
  if (needed <= cap - FActualLength) return;
  const int64_t newCap = FActualLength + static_cast<int64_t>(needed) + cap / 2;
  if (newCap > INT_MAX) throw ArgumentException(u"String builder capacity exceeded");
  FString.resize(static_cast<size_t>(newCap));  // zero-filled
}

template <class Ch>
void TStringBuilder<Ch>::SetLength(int value) {
  if (value < 0) throw ArgumentException(u"Length must not be negative");
  // A shrink makes Grow's argument negative, so Grow does nothing. Only the length drops.
  Grow(value - FActualLength);
  FActualLength = value;
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(View value) {
  // The size is checked before the narrowing cast to int, so a view longer than INT_MAX cannot
  // wrap to a small count.
  if (value.size() > static_cast<size_t>(INT_MAX)) throw ArgumentException(u"String builder capacity exceeded");
  const int n = static_cast<int>(value.size());
  Grow(n);
  std::copy(value.begin(), value.end(), FString.begin() + FActualLength);
  FActualLength += n;
  return *this;
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(View value, int startIndex, int count) {
  // startIndex is 0-based here. A count of 0 returns before startIndex is checked.
  if (count == 0) return *this;
  CheckRange(startIndex, count, value.size(), kString);
  return Append(value.substr(static_cast<size_t>(startIndex), static_cast<size_t>(count)));
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(Ch value) {
  return Append(View(&value, 1));
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(Ch value, int repeatCount) {
  if (repeatCount <= 0) return *this;
  return Append(String(static_cast<size_t>(repeatCount), value));
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(const TStringBuilder* value) {
  if (value == nullptr || value->FActualLength == 0) return *this;
  return Append(View(value->ToString()));  // a copy: value may be this builder
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Append(TConstBytes value, int startIndex,
                                               int count) requires std::same_as<Ch, char> {
  if (count == 0) return *this;
  const TConstBytes range = ByteRange(value, startIndex, count);
  const String bytes(range.begin(), range.end());
  return Append(View(bytes));
}

template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Insert(int index, View value) {
  // index may equal the length, which appends. Grow runs before any iterator is taken, because the
  // resize can move the buffer.
  CheckRange(index, 0, static_cast<size_t>(FActualLength), kString);
  const int n = static_cast<int>(value.size());
  Grow(n);
  const auto at = FString.begin() + index;
  // Shifts the tail right by n into the room Grow made, then writes value into the gap.
  std::copy_backward(at, FString.begin() + FActualLength, FString.begin() + FActualLength + n);
  std::copy(value.begin(), value.end(), at);
  FActualLength += n;
  return *this;
}

// Each search resumes just past the text it wrote. Replacing "a" with "aa" in "aa" therefore gives
// "aaaa" and ends, rather than matching its own output.
template <class Ch>
TStringBuilder<Ch>& TStringBuilder<Ch>::Replace(View oldValue, View newValue) {
  if (oldValue.empty()) return *this;
  const int oldLen = static_cast<int>(oldValue.size());
  const int newLen = static_cast<int>(newValue.size());
  int start = 0;
  for (;;) {
    const auto used = FString.begin() + FActualLength;
    const auto hit = std::search(FString.begin() + start, used, oldValue.begin(), oldValue.end());
    if (hit == used) break;
    const int p = static_cast<int>(hit - FString.begin());
    // The shorter new text is written in place and the tail is moved left over the leftover
    // characters.
    if (newLen < oldLen) {
      std::copy(newValue.begin(), newValue.end(), hit);
      std::copy(hit + oldLen, used, hit + newLen);
      FActualLength -= oldLen - newLen;
    } else if (newLen > oldLen) {
      std::copy(newValue.begin(), newValue.begin() + oldLen, hit);
      Insert(p + oldLen, newValue.substr(static_cast<size_t>(oldLen)));
    } else {
      std::copy(newValue.begin(), newValue.end(), hit);
    }
    start = p + newLen;
  }
  return *this;
}

template <class Ch>
Ch TStringBuilder<Ch>::GetChar(int index) const noexcept {
  // Reads anywhere below the capacity, not only below the length. An index outside that gives a
  // zero character.
  return (index >= 0 && index < Capacity()) ? FString[static_cast<size_t>(index)] : Ch(0);
}

// Explicit instantiations: the member definitions here serve both character types.
template class TStringBuilder<char16_t>;
template class TStringBuilder<char>;

// ---- MemoryStream ----

MemoryStream::MemoryStream(int capacity) {
  if (capacity < 0) throw ArgumentException(u"Capacity must not be negative");
  // FData.size() is the capacity, FLength the logical length, and FPosition the cursor.
  FData.resize(static_cast<size_t>(capacity));
}

void MemoryStream::SetLength(int value) {
  if (value < 0) throw ArgumentException(u"Length must not be negative");
  // Grows to at least one and a half times the old capacity. For example, a capacity of 100 asked
  // for 110 becomes 150.
  if (static_cast<size_t>(value) > FData.size())
    FData.resize(std::max<size_t>(static_cast<size_t>(value), FData.size() + FData.size() / 2));
  FLength = value;
}

void MemoryStream::SetPosition(int value) {
  if (value < 0) throw ArgumentException(u"Position must not be negative");
  // A position past the length extends the length to reach it.
  if (value > FLength) SetLength(value);
  FPosition = value;
}

// An origin of 0 counts from the start, 1 from the cursor, and 2 back from the capacity (not from
// FLength). The result is clamped to 0..capacity, so with a capacity of 100, Seek(10, 2) gives 90.
int MemoryStream::Seek(int offset, int origin) {
  const int64_t cap = static_cast<int64_t>(FData.size());
  int64_t pos = offset;
  if (origin == 1) pos = static_cast<int64_t>(FPosition) + offset;
  if (origin == 2) pos = cap - offset;
  FPosition = static_cast<int>(std::clamp<int64_t>(pos, 0, cap));
  return FPosition;
}

int MemoryStream::Read(TByteSpan buffer, int offset, int count) {
  if (count <= 0 || FPosition < 0) return 0;
  CheckRange(offset, count, buffer.size(), kBuffer);
  // The data that can be read is bounded by the capacity, not by FLength.
  const int available = std::max(0, static_cast<int>(FData.size()) - FPosition);
  const int n = std::min(count, available);
  if (n > 0) std::memcpy(buffer.data() + offset, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

void MemoryStream::Write(TConstBytes buffer, int offset, int count) {
  if (count <= 0 || FPosition < 0) return;
  CheckRange(offset, count, buffer.size(), kBuffer);
  // The end is computed in 64 bits so a write past INT_MAX is caught before the cast to int.
  const int64_t end = static_cast<int64_t>(FPosition) + count;
  if (end > INT_MAX) throw ArgumentException(u"Stream too long");
  if (end > FLength) SetLength(static_cast<int>(end));
  std::memcpy(FData.data() + FPosition, buffer.data() + offset, static_cast<size_t>(count));
  FPosition += count;
}

void MemoryStream::WriteByte(uint8_t value) { Write(TConstBytes(&value, 1), 0, 1); }

uint8_t MemoryStream::ReadByte() {
  if (FPosition < 0 || static_cast<size_t>(FPosition) >= FData.size())
    throw ArgumentException(u"Read beyond the end of the stream");
  return FData[static_cast<size_t>(FPosition++)];
}

// Returns the bytes before the cursor, not before FLength. For example, writing 10 bytes and then
// seeking to 4 gives 4 bytes.
TBytes MemoryStream::ToArray() const {
  const size_t n = std::min(FData.size(), static_cast<size_t>(std::max(FPosition, 0)));
  return TBytes(FData.begin(), FData.begin() + static_cast<ptrdiff_t>(n));
}

// Releases the buffer and resets both the length and the position to 0.
void MemoryStream::Close() noexcept {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
  FLength = 0;
}

// ---- TQvCancellationToken ----

namespace {

// A copy of the exception being handled: the same class when it is one of
// this module's, else Exception, with the same message.
std::exception_ptr CopyCurrentException() {
  // Must run inside a catch handler, because the bare `throw` rethrows the exception being
  // handled. Types are matched exactly by typeid, so a class derived from a listed one comes out
  // as a plain Exception.
  try {
    throw;
  } catch (const Exception& e) {
    const std::type_info& t = typeid(e);
    if (t == typeid(ArgumentException)) return std::make_exception_ptr(ArgumentException(e.Message()));
    if (t == typeid(InvalidDataException)) return std::make_exception_ptr(InvalidDataException(e.Message()));
    if (t == typeid(InvalidOperationException))
      return std::make_exception_ptr(InvalidOperationException(e.Message()));
    if (t == typeid(JSONException)) return std::make_exception_ptr(JSONException(e.Message()));
    if (t == typeid(OperationCanceledException))
      return std::make_exception_ptr(OperationCanceledException(e.Message()));
    return std::make_exception_ptr(Exception(e.Message()));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(Exception(FromUtf8(e.what())));
  } catch (...) {
    return std::make_exception_ptr(Exception(u"Unknown exception"));
  }
}

}  // namespace

TQvCancellationToken::TQvCancellationToken() : FWaiter(CRFunctions::CreateEvent(false)) {}

// Sets the waiter on destruction.
TQvCancellationToken::~TQvCancellationToken() { FWaiter->SetEvent(); }

// A handler already in the list (by SameMethod) is not added again. Once cancellation has begun
// (notifying or canceled), the handler is also called immediately.
void TQvCancellationToken::Register(const TMethod& event) {
  if (!event) return;
  bool callNow;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const bool known = std::any_of(FOnCancelEventList.begin(), FOnCancelEventList.end(),
                                   [&](const TMethod& m) { return CRFunctions::SameMethod(m, event); });
    if (!known) FOnCancelEventList.push_back(event);
    callNow = FState != TQvCancellationTokenState::ctsInited;
  }
  // The call happens outside the lock, so the handler can call back into the token without
  // blocking on FLock.
  if (callNow) event();
}

void TQvCancellationToken::Unregister(const TMethod& event) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = std::find_if(FOnCancelEventList.begin(), FOnCancelEventList.end(),
                               [&](const TMethod& m) { return CRFunctions::SameMethod(m, event); });
  if (it != FOnCancelEventList.end()) FOnCancelEventList.erase(it);
}

// Only the first call out of ctsInited goes on. The handler list is swapped out under the lock and
// run outside it. A Register made during ctsNotifying is called immediately and is not run again
// here.
void TQvCancellationToken::Cancel() {
  std::vector<TMethod> events;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FState != TQvCancellationTokenState::ctsInited) return;
    // The waiter is set before the handlers run, so a Delay in progress wakes without waiting for
    // them.
    FWaiter->SetEvent();
    FState = TQvCancellationTokenState::ctsNotifying;
    events.swap(FOnCancelEventList);
  }
  std::vector<std::exception_ptr> errors;
  // Every handler runs even if an earlier one throws. Copies of the errors are thrown together as
  // one AggregateException only after the state reaches ctsCanceled.
  for (const TMethod& m : events) {
    try {
      m();
    } catch (...) {
      errors.push_back(CopyCurrentException());
    }
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FState = TQvCancellationTokenState::ctsCanceled;
  }
  if (!errors.empty()) throw AggregateException(std::move(errors));
}

bool TQvCancellationToken::IsCancellationRequested() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FState != TQvCancellationTokenState::ctsInited;
}

void TQvCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(u"Operation canceled");
}

// Throws if cancellation was already requested. A timeout returns normally. A wake-up throws if
// cancellation has been requested, or otherwise clears the event so the next Delay waits again.
void TQvCancellationToken::Delay(uint32_t timeoutMs) {
  ThrowIfCancellationRequested();
  if (FWaiter->WaitFor(timeoutMs) == TWaitResult::wrSignaled) {
    ThrowIfCancellationRequested();
    FWaiter->ResetEvent();
  }
}

// Returns the token to ctsInited, drops every registered handler, and then clears the waiter
// outside the lock.
void TQvCancellationToken::ReInit() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FState = TQvCancellationTokenState::ctsInited;
    FOnCancelEventList.clear();
  }
  FWaiter->ResetEvent();
}

}  // namespace dbx
