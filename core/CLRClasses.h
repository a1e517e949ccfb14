/* CLRClasses: the core's toolkit for bytes and text.
 *
 *   Encoding            byte arrays <-> 8-bit strings <-> UTF-16 strings, through
 *                       four process-wide instances (ANSI = the system code
 *                       page, UTF-16 LE, UTF-16 BE, UTF-8)
 *   Marshal             integers, pointers and strings at a buffer + offset;
 *                       raw heap blocks for client-library buffers
 *   Buffer, BitConverter  byte copies and machine-order value bytes
 *   WideStringBuilder,  growable UTF-16 / 8-bit string buffers
 *   AnsiStringBuilder
 *   MemoryStream        a byte-array stream
 *   TQvCancellationToken  a cancellation flag with callbacks and a waiter
 *   ArgumentException ... OperationCanceledException  the module's exceptions
 *
 * An 8-bit string that holds text holds UTF-8. Character indexes into
 * strings (charIndex) count from 1; byte indexes into arrays count from 0.
 *
 * Every access is bounded by the buffer it is given: a range that leaves a
 * string, array or buffer raises ArgumentException and writes nothing; an
 * output array too short for what is to be written raises Exception
 * "Invalid buffer length" and is left unchanged. A count of 0 or less
 * reads and writes nothing. The encoding instances are made on first use,
 * are immutable and may be used from any thread; callers never free them.
 * Marshal, Buffer and BitConverter keep no state; a builder or stream
 * belongs to one thread at a time. */
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRFunctions.h"
#include "core/Exceptions.h"
#include "core/SyncObjs.h"

namespace dbx {

using TBytes = std::vector<uint8_t>;
using TConstBytes = std::span<const uint8_t>;
using TByteSpan = std::span<uint8_t>;

// ---- Exceptions ----

class ArgumentException : public Exception {
 public:
  ArgumentException() : Exception(u"") {}
  explicit ArgumentException(std::u16string msg) : Exception(std::move(msg)) {}
};

class NotSupportedException : public Exception {
 public:
  NotSupportedException() : Exception(u"") {}
  explicit NotSupportedException(std::u16string msg) : Exception(std::move(msg)) {}
};

class InvalidDataException : public Exception {
 public:
  using Exception::Exception;
};

class InvalidOperationException : public Exception {
 public:
  using Exception::Exception;
};

class JSONException : public Exception {
 public:
  using Exception::Exception;
};

class OperationCanceledException : public Exception {
 public:
  using Exception::Exception;
};

// Holds several exceptions; its message is theirs joined by CR LF.
class AggregateException : public Exception {
 public:
  explicit AggregateException(std::vector<std::exception_ptr> exceptions);
  explicit AggregateException(std::u16string msg) : Exception(std::move(msg)) {}
  const std::vector<std::exception_ptr>& Exceptions() const noexcept { return FExceptions; }

 private:
  std::vector<std::exception_ptr> FExceptions;
};

// ---- Encoding ----

class Encoding {
 public:
  Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  virtual ~Encoding() = default;

  // 8-bit (UTF-8) text to bytes: all, or charCount bytes' worth of
  // characters from charIndex written to bytes[byteIndex..]; returns the
  // number of bytes written.
  virtual TBytes GetBytes(std::string_view chars) const = 0;
  virtual int GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
                       int byteIndex) const = 0;
  // UTF-16 text to bytes, likewise (charIndex, charCount in UTF-16 units).
  virtual TBytes GetBytes(std::u16string_view chars) const = 0;
  virtual int GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
                       int byteIndex) const = 0;
  // Bytes to an 8-bit (UTF-8) string: all, or count bytes from index.
  std::string GetAnsiString(TConstBytes bytes) const;
  virtual std::string GetAnsiString(TConstBytes bytes, int index, int count) const = 0;
  // Bytes to a UTF-16 string: all, or count bytes from index.
  std::u16string GetWideString(TConstBytes bytes) const;
  virtual std::u16string GetWideString(TConstBytes bytes, int index, int count) const = 0;
  virtual int GetMaxByteCount(int charCount) const { return charCount; }
  virtual int GetMaxCharCount(int byteCount) const { return byteCount; }

  std::u16string GetString(TConstBytes bytes) const { return GetWideString(bytes); }
  std::u16string GetString(TConstBytes bytes, int index, int count) const {
    return GetWideString(bytes, index, count);
  }

  // The process-wide instances. Default, ASCII and ANSI are the same object.
  static const Encoding* Default();
  static const Encoding* ASCII() { return Default(); }
  static const Encoding* ANSI() { return Default(); }
  static const Encoding* Unicode();
  static const Encoding* BigEndianUnicode();
  static const Encoding* UTF8();
  // 1200 Unicode, 1201 BigEndianUnicode, 65001 UTF8, anything else Default.
  static const Encoding* GetEncoding(int codepage);

  // The same encoding: a copy of the range; otherwise dst's bytes of src's
  // text of the range.
  static TBytes Convert(const Encoding* src, const Encoding* dst, TConstBytes bytes);
  static TBytes Convert(const Encoding* src, const Encoding* dst, TConstBytes bytes, int index, int count);
};

// The system code page (from LC_ALL / LC_CTYPE / LANG; UTF-8 when the
// locale names none), converted through iconv. Characters the code page
// cannot hold become "?", undecodable bytes U+FFFD.
class ANSIEncoding : public Encoding {
 public:
  ANSIEncoding();
  // The iconv name of the code page, e.g. "UTF-8" or "ISO-8859-1".
  const std::string& CodePageName() const noexcept { return FCodePage; }
  bool IsUtf8() const noexcept { return FIsUtf8; }

  using Encoding::GetAnsiString;
  using Encoding::GetBytes;
  using Encoding::GetWideString;
  TBytes GetBytes(std::string_view chars) const override;
  int GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  std::string GetAnsiString(TConstBytes bytes, int index, int count) const override;
  std::u16string GetWideString(TConstBytes bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override;

 private:
  std::string FCodePage;
  bool FIsUtf8;
};

// UTF-16, little endian (or big endian through BigEndianUnicodeEncoding).
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() : UnicodeEncoding(false) {}

  using Encoding::GetAnsiString;
  using Encoding::GetBytes;
  using Encoding::GetWideString;
  TBytes GetBytes(std::string_view chars) const override;
  int GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  std::string GetAnsiString(TConstBytes bytes, int index, int count) const override;
  // count div 2 units; a trailing odd byte is dropped.
  std::u16string GetWideString(TConstBytes bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return charCount * 2; }
  int GetMaxCharCount(int byteCount) const override { return byteCount / 2; }

 protected:
  explicit UnicodeEncoding(bool bigEndian) : FBigEndian(bigEndian) {}

 private:
  bool FBigEndian;
};

class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  BigEndianUnicodeEncoding() : UnicodeEncoding(true) {}
};

class UTF8Encoding : public Encoding {
 public:
  using Encoding::GetAnsiString;
  using Encoding::GetBytes;
  using Encoding::GetWideString;
  // The 8-bit string's bytes unchanged (charIndex, charCount in bytes).
  TBytes GetBytes(std::string_view chars) const override;
  int GetBytes(std::string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  TBytes GetBytes(std::u16string_view chars) const override;
  int GetBytes(std::u16string_view chars, int charIndex, int charCount, TByteSpan bytes,
               int byteIndex) const override;
  std::string GetAnsiString(TConstBytes bytes, int index, int count) const override;
  std::u16string GetWideString(TConstBytes bytes, int index, int count) const override;
  int GetMaxByteCount(int charCount) const override { return charCount * 3; }
};

// ---- Marshal ----

// Values at buffer[ofs], machine byte order (little endian), no alignment
// needed. Every access is checked against the buffer's extent; a caller
// holding a raw address states the extent it owns: std::span(p, size).
namespace Marshal {

// Heap blocks for client-library buffers. AllocHGlobal raises
// std::bad_alloc when the heap is exhausted; cb 0 gives a valid block.
void* AllocHGlobal(size_t cb);
void* ReallocHGlobal(void* pv, size_t cb);
void FreeHGlobal(void* hglobal) noexcept;
// Does nothing: the addresses passed belong to strings their callers own.
inline void FreeCoTaskMem(const void*) noexcept {}

struct HGlobalDeleter {
  void operator()(void* p) const noexcept { FreeHGlobal(p); }
};
// An owned heap block.
using THGlobalPtr = std::unique_ptr<void, HGlobalDeleter>;

uint8_t ReadByte(TConstBytes buf, int ofs = 0);
int16_t ReadInt16(TConstBytes buf, int ofs = 0);
int32_t ReadInt32(TConstBytes buf, int ofs = 0);
int64_t ReadInt64(TConstBytes buf, int ofs = 0);
int64_t ReadNativeInt(TConstBytes buf, int ofs = 0);
void* ReadIntPtr(TConstBytes buf, int ofs = 0);

void WriteByte(TByteSpan buf, int ofs, uint8_t val);
void WriteInt16(TByteSpan buf, int ofs, int16_t val);
void WriteInt32(TByteSpan buf, int ofs, int32_t val);
void WriteInt64(TByteSpan buf, int ofs, int64_t val);
// The double's 8 bytes unchanged.
void WriteInt64(TByteSpan buf, int ofs, double val);
void WriteNativeInt(TByteSpan buf, int ofs, int64_t val);
void WriteIntPtr(TByteSpan buf, int ofs, const void* val);

// len < 0: the bytes up to the first zero byte (or the buffer's end);
// otherwise exactly len bytes, zeros included.
std::string PtrToStringAnsi(TConstBytes buf, int len = -1);
// The same in UTF-16 units; buf holds the units.
std::u16string PtrToStringUni(std::span<const char16_t> buf, int len = -1);

// The address of the string's own characters (zero-terminated); nothing is
// copied, so the address lives as long as the string is unchanged.
inline const char* StringToHGlobalAnsi(const std::string& s) noexcept { return s.c_str(); }
inline const char16_t* StringToHGlobalUni(const std::u16string& s) noexcept { return s.c_str(); }

// length bytes from source[startIndex] to the start of destination.
void Copy(TConstBytes source, int startIndex, TByteSpan destination, int length);
// length bytes from the start of source to destination[startIndex].
void Copy(TConstBytes source, TByteSpan destination, int startIndex, int length);

}  // namespace Marshal

// ---- Buffer and BitConverter ----

namespace Buffer {
// count bytes from src[srcOffset] to dst[dstOffset]; both checked. An array
// of 32-bit values or a single one is passed as its bytes (std::as_bytes).
void BlockCopy(TConstBytes src, int srcOffset, TByteSpan dst, int dstOffset, int count);
uint8_t GetByte(TConstBytes src, int index);
void SetByte(TByteSpan src, int index, uint8_t value);
}  // namespace Buffer

namespace BitConverter {
TBytes GetBytes(uint16_t value);
TBytes GetBytes(uint32_t value);
TBytes GetBytes(int64_t value);
TBytes GetBytes(double value);
TBytes GetBytes(float value);
double Int64BitsToDouble(int64_t value) noexcept;
int64_t DoubleToInt64Bits(double value) noexcept;
double ToDouble(TConstBytes value, int startIndex);
float ToSingle(TConstBytes value, int startIndex);
int16_t ToInt16(TConstBytes value, int startIndex);
uint16_t ToUInt16(TConstBytes value, int startIndex);
int32_t ToInt32(TConstBytes value, int startIndex);
uint32_t ToUInt32(TConstBytes value, int startIndex);
int64_t ToInt64(TConstBytes value, int startIndex);
constexpr bool IsLittleEndian = true;
}  // namespace BitConverter

// ---- String builders ----

// A growable buffer of units (char16_t or char). Capacity is the buffer's
// size; Length the units in use. When an operation needs n units more than
// the capacity leaves free, the capacity becomes Length + n + capacity / 2;
// new room is zero-filled. Indexes count from 0 and are checked
// (ArgumentException).
template <class Ch>
class TStringBuilder {
 public:
  using String = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;

  explicit TStringBuilder(int capacity = 16);
  TStringBuilder(View value, int capacity);

  int Length() const noexcept { return FActualLength; }
  // Ensures room for `value` units, then sets the length; units between the
  // old and the new length are whatever the buffer holds (zero in room never
  // written).
  void SetLength(int value);
  int Capacity() const noexcept { return static_cast<int>(FString.size()); }

  TStringBuilder& Append(View value);
  // count units of value from startIndex; count 0 appends nothing.
  TStringBuilder& Append(View value, int startIndex, int count);
  TStringBuilder& Append(Ch value);
  TStringBuilder& Append(Ch value, int repeatCount);
  // The used part of another builder; null appends nothing.
  TStringBuilder& Append(const TStringBuilder* value);
  // count bytes of value from startIndex (8-bit builder only).
  TStringBuilder& Append(TConstBytes value, int startIndex, int count) requires std::same_as<Ch, char>;

  // Makes room at index (0..Length) and copies value there.
  TStringBuilder& Insert(int index, View value);
  // Replaces each occurrence of oldValue, scanning on after each inserted
  // newValue; an empty oldValue changes nothing.
  TStringBuilder& Replace(View oldValue, View newValue);

  String ToString() const { return String(FString.data(), static_cast<size_t>(FActualLength)); }
  // The unit at index when 0 <= index < Capacity, else the zero unit.
  Ch GetChar(int index) const noexcept;

 private:
  void Grow(int needed);

  std::vector<Ch> FString;
  int FActualLength = 0;
};

extern template class TStringBuilder<char16_t>;
extern template class TStringBuilder<char>;
using WideStringBuilder = TStringBuilder<char16_t>;
using AnsiStringBuilder = TStringBuilder<char>;

// ---- MemoryStream ----

// A stream over a byte array whose size is the capacity. Position and
// Length start at 0; reads are bounded by the capacity.
class MemoryStream {
 public:
  explicit MemoryStream(int capacity = 0);

  int Length() const noexcept { return FLength; }
  // Grows the array to max(value, 1.5 * capacity) when too short.
  void SetLength(int value);
  int Position() const noexcept { return FPosition; }
  // Raises the length to value when larger.
  void SetPosition(int value);

  // origin 0: from the start; 1: from the position; 2: back from the end of
  // the array. The position is clamped into 0..capacity and returned.
  int Seek(int offset, int origin);
  // Up to count bytes from the position into buffer[offset..]; returns the
  // number read.
  int Read(TByteSpan buffer, int offset, int count);
  // count bytes of buffer[offset..] at the position, growing the length.
  void Write(TConstBytes buffer, int offset, int count);
  void WriteByte(uint8_t value);
  // The byte at the position, then advances; past the array raises.
  uint8_t ReadByte();
  uint8_t* GetBuffer() noexcept { return FData.data(); }
  // The bytes from the start up to the position.
  TBytes ToArray() const;
  void Close() noexcept;

 private:
  TBytes FData;
  int FPosition = 0;
  int FLength = 0;
};

// ---- TQvCancellationToken ----

enum class TQvCancellationTokenState { ctsInited, ctsNotifying, ctsCanceled };

// States: ctsInited --Cancel--> ctsNotifying --callbacks run--> ctsCanceled;
// ReInit returns to ctsInited. Registered callbacks run once, outside the
// lock, in registration order; one registered after cancellation runs at
// once.
class TQvCancellationToken {
 public:
  TQvCancellationToken();
  ~TQvCancellationToken();
  TQvCancellationToken(const TQvCancellationToken&) = delete;
  TQvCancellationToken& operator=(const TQvCancellationToken&) = delete;

  void Register(const TMethod& event);
  void Unregister(const TMethod& event);
  // Runs the callbacks; exceptions they raise are collected (same class
  // among this module's, else Exception) and raised as one
  // AggregateException after all have run.
  void Cancel();
  bool IsCancellationRequested() const;
  // Raises OperationCanceledException "Operation canceled" once cancelled.
  void ThrowIfCancellationRequested() const;
  bool CanBeCanceled() const noexcept { return true; }
  // Waits up to timeoutMs for cancellation; raises when it comes.
  void Delay(uint32_t timeoutMs);
  void ReInit();

 private:
  TQvCancellationTokenState FState = TQvCancellationTokenState::ctsInited;
  std::unique_ptr<TEvent> FWaiter;
  mutable std::mutex FLock;
  std::vector<TMethod> FOnCancelEventList;
};

}  // namespace dbx
