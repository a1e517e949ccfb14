/* MemDataFieldData: value transfer between record slots and the external
 * forms (TData::GetFieldData / PutFieldData), the date forms of date-time
 * slots, RoundToScale and the line-end copies; see MemDataStore.h.
 *
 * Every text copy is bounded by the field: 8-bit texts by Length bytes
 * (dtString by Size - 1 on the way in), UTF-16 texts by Length characters;
 * byte values whose length word exceeds Length are refused. */
#include <bit>
#include <cmath>
#include <cstring>

#include "core/MemDataStore.h"
#include "core/SqlTimeStamp.h"
#include "core/MemUtils.h"

namespace dbx {

namespace {

// Milliseconds in a day, used both to split and to join the dfMSecs form.
constexpr int64_t kMSecsPerDay = 86400000;
using MemUtils::kZeroDateDay;

// Units before the first zero unit, at most Max.
template <class Ch>
int32_t BoundedLen(const Ch* s, int32_t Max) {
  // Returns Max when no zero unit occurs within the first Max units, so the source need not be
  // terminated inside the field.
  int32_t n = 0;
  while (n < Max && s[n] != 0) ++n;
  return n;
}

// Copies at most Max units of the zero-terminated text s and terminates.
template <class Ch>
void CopyBoundedText(const Ch* s, int32_t Max, void* Dest) {
  // A null s copies nothing and yields an empty text. Dest must have room for Max + 1 units,
  // because the terminator goes right after the n copied units.
  const int32_t n = s ? BoundedLen(s, Max) : 0;
  if (n > 0) std::memcpy(Dest, s, static_cast<size_t>(n) * sizeof(Ch));
  const Ch zero = 0;
  std::memcpy(static_cast<Ch*>(Dest) + n, &zero, sizeof zero);
}

// Reads the 16-bit length word through memcpy, so p need not be aligned.
uint16_t ReadWord(const void* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

[[noreturn]] void RaiseInvalidDataSize() { throw EConvertError(u"Invalid data size"); }


}  // namespace

// ---------------------------------------------------------------------------
// GetFieldData / PutFieldData

void TData::GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool /*NeedConvert*/) {
  const int32_t length = Field->Length();
  switch (Field->DataType()) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString: GetTextData(Field, FieldBuf, Dest); return;
    case dtUInt32: std::memcpy(Dest, FieldBuf, 4); return;
    case dtBCD: std::memcpy(Dest, FieldBuf, sizeof(TBcd)); return;
    // All three date types hold a double in the slot and differ only in the external form;
    // HasParent is passed on but not used there.
    case dtDate: GetDateFromBuf(FieldBuf, Dest, Field->HasParent(), dfDate); return;
    case dtTime: GetDateFromBuf(FieldBuf, Dest, Field->HasParent(), dfTime); return;
    case dtDateTime: GetDateFromBuf(FieldBuf, Dest, Field->HasParent(), dfMSecs); return;
    case dtBytes: std::memcpy(Dest, FieldBuf, static_cast<size_t>(length)); return;
    // The whole Length + 2 byte area is copied whatever the stored length word says, so Dest must
    // hold Length + 2 bytes.
    case dtVarBytes: std::memcpy(Dest, FieldBuf, static_cast<size_t>(length) + 2); return;
    case dtExtVarBytes: {
      const uint8_t* buf = static_cast<const uint8_t*>(GetSlotPtr(FieldBuf));
      // An empty slot reads as length 0, and only that zero word is written to Dest.
      const uint16_t n = buf ? ReadWord(buf) : 0;
      // A stored word above Length is refused before anything reaches Dest.
      if (n > length) RaiseInvalidDataSize();
      if (buf)
        std::memcpy(Dest, buf, static_cast<size_t>(n) + 2);
      else
        std::memcpy(Dest, &n, sizeof n);
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(FieldBuf));
      Variant& dest = *static_cast<Variant*>(Dest);
      // Dest must already hold a constructed Variant. It is reset first, so an empty slot yields
      // Unassigned rather than the previous value.
      dest = Variant();
      if (obj) dest = obj->Value();
      return;
    }
    // Blob fields copy their 8-byte slot, not the blob contents; other types copy Size bytes
    // unchanged.
    default: std::memcpy(Dest, FieldBuf, Field->IsBlob() ? 8 : static_cast<size_t>(Field->Size()));
  }
}

// Codes 1-4: at most Length units of the text, line ends converted when
// the store asks for it; an external slot without text is a broken
// invariant.
void TData::GetTextData(TFieldDesc* Field, void* FieldBuf, void* Dest) {
  const int32_t length = Field->Length();
  const uint16_t dataType = Field->DataType();
  const void* text = FieldBuf;
  // External types keep a pointer in the slot, so the text is read from the heap buffer it points
  // to.
  if (MemData::IsExternalDataType(dataType)) {
    text = GetSlotPtr(FieldBuf);
    DBX_ASSERT(text != nullptr, u"No text buffer");
  }
  if (dataType == dtString || dataType == dtExtString) {
    const char* p = static_cast<const char*>(text);
    // Both paths cap the output at length units, so Dest needs room for Length + 1 units including
    // the terminator.
    if (NeedConvertEOL())
      MemData::AddCRToString(p, length, static_cast<char*>(Dest), length);
    else
      CopyBoundedText(p, length, Dest);
  } else {
    const char16_t* p = static_cast<const char16_t*>(text);
    if (NeedConvertEOL())
      MemData::AddCRToUnicode(p, length, static_cast<char16_t*>(Dest), length);
    else
      CopyBoundedText(p, length, Dest);
  }
}

void TData::PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool /*NeedConvert*/,
                         bool IsDatabaseValue) {
  const int32_t length = Field->Length();
  switch (Field->DataType()) {
    // Size - 1 leaves the last byte of the slot for the terminator.
    case dtString: CopyBoundedText(static_cast<const char*>(Source), Field->Size() - 1, FieldBuf); return;
    case dtWideString: CopyBoundedText(static_cast<const char16_t*>(Source), length, FieldBuf); return;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: PutExternalValue(Field, FieldBuf, Source); return;
    case dtFloat: {
      double value;
      std::memcpy(&value, Source, sizeof value);
      // Values from the database keep full precision; others are rounded to the field's Scale,
      // e.g. 0.125 with Scale 2 is stored as 0.13.
      if (!IsDatabaseValue) value = MemData::RoundToScale(value, Field->Scale());
      std::memcpy(FieldBuf, &value, sizeof value);
      return;
    }
    case dtDate: PutDateToBuf(FieldBuf, Source, Field->HasParent(), dfDate); return;
    case dtTime: PutDateToBuf(FieldBuf, Source, Field->HasParent(), dfTime); return;
    case dtDateTime: PutDateToBuf(FieldBuf, Source, Field->HasParent(), dfMSecs); return;
    case dtBytes: std::memcpy(FieldBuf, Source, static_cast<size_t>(length)); return;
    case dtVarBytes: {
      const uint16_t n = ReadWord(Source);
      // The length word is checked before the copy, so a refused value leaves the slot unchanged.
      if (n > length) RaiseInvalidDataSize();
      std::memcpy(FieldBuf, Source, static_cast<size_t>(n) + 2);
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(FieldBuf));
      DBX_ASSERT(obj != nullptr, u"No variant object");
      // The caller's Variant is moved into the field and left Unassigned.
      Variant& source = *static_cast<Variant*>(const_cast<void*>(Source));
      obj->SetValue(std::move(source));
      source = Variant();
      return;
    }
    default: std::memcpy(FieldBuf, Source, Field->IsBlob() ? 8 : static_cast<size_t>(Field->Size()));
  }
}

// The new heap copy is made before the old buffer is released, so a Source
// that points into the old buffer stays readable and a refused value leaves
// the slot as it was.
void TData::PutExternalValue(TFieldDesc* Field, void* FieldBuf, const void* Source) {
  const int32_t length = Field->Length();
  // Stays null when dtExtVarBytes gets no Source, which leaves the slot empty.
  void* fresh = nullptr;
  switch (Field->DataType()) {
    case dtExtString: {
      const char* text = static_cast<const char*>(Source);
      // At most Length characters are stored, even when the source text is longer.
      fresh = FStringHeap->AllocStr(text, false, BoundedLen(text, length));
      break;
    }
    case dtExtWideString: {
      const char16_t* text = static_cast<const char16_t*>(Source);
      fresh = FStringHeap->AllocWideStr(text, false, BoundedLen(text, length));
      break;
    }
    default:  // dtExtVarBytes
      if (Source) {
        const uint16_t n = ReadWord(Source);
        if (n > length) RaiseInvalidDataSize();
        // The buffer holds the 2-byte length word followed by n data bytes.
        fresh = FStringHeap->NewBuf(n + 2);
        std::memcpy(fresh, Source, static_cast<size_t>(n) + 2);
      }
  }
  FStringHeap->DisposeBuf(GetSlotPtr(FieldBuf));
  SetSlotPtr(FieldBuf, fresh);
}

// ---------------------------------------------------------------------------
// Date forms

void TData::GetDateFromBuf(const void* Buf, void* Date, bool /*HasParent*/, TDateFormat Format) {
  double value;
  std::memcpy(&value, Buf, sizeof value);
  // dfDateTime hands out the stored double unchanged; the other forms split it into a timestamp
  // first.
  if (Format == dfDateTime) {
    std::memcpy(Date, &value, sizeof value);
    return;
  }
  const TTimeStamp ts = MemUtils::DateTimeToTimeStamp(value);
  switch (Format) {
    case dfDate: std::memcpy(Date, &ts.Date, sizeof ts.Date); break;
    case dfTime: std::memcpy(Date, &ts.Time, sizeof ts.Time); break;
    case dfMSecs: {
      // Example: Date 1 with Time 3661000 gives 86400000 + 3661000 = 90061000 milliseconds.
      const double msecs = static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
      std::memcpy(Date, &msecs, sizeof msecs);
      break;
    }
    default: break;
  }
}

void TData::PutDateToBuf(void* Buf, const void* Date, bool /*HasParent*/, TDateFormat Format) {
  double value = 0.0;
  switch (Format) {
    case dfDateTime: std::memcpy(&value, Date, sizeof value); break;
    case dfDate: {
      TTimeStamp ts;
      std::memcpy(&ts.Date, Date, sizeof ts.Date);
      value = MemUtils::TimeStampToDateTime(ts);
      break;
    }
    case dfTime: {
      TTimeStamp ts;
      // Only a time of day is given, so the day part is fixed at kZeroDateDay.
      ts.Date = kZeroDateDay;
      std::memcpy(&ts.Time, Date, sizeof ts.Time);
      value = MemUtils::TimeStampToDateTime(ts);
      break;
    }
    case dfMSecs: {
      double msecs;
      std::memcpy(&msecs, Date, sizeof msecs);
      // A day number must fit 32 bits; refuse before converting.
      if (!(std::fabs(msecs) < static_cast<double>(kMSecsPerDay) * INT32_MAX))
        throw EConvertError(u"Invalid date-time value");
      // Fractions of a millisecond are truncated toward zero.
      const int64_t whole = static_cast<int64_t>(msecs);
      TTimeStamp ts;
      // Example: 90061000 gives Date 1 and Time 3661000. For a negative value, quotient and
      // remainder both take the sign of msecs, since C++ integer division truncates toward zero.
      ts.Date = static_cast<int32_t>(whole / kMSecsPerDay);
      ts.Time = static_cast<int32_t>(whole % kMSecsPerDay);
      value = MemUtils::TimeStampToDateTime(ts);
      break;
    }
  }
  std::memcpy(Buf, &value, sizeof value);
}

// ---------------------------------------------------------------------------
// Module routines

namespace MemData {

double RoundToScale(double Value, int32_t Scale) {
  const uint64_t bits = std::bit_cast<uint64_t>(Value);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  // Value is returned unchanged for Scale 0 or below, for zero and subnormal values (biased
  // exponent 0), and for magnitudes of 2^50 and above, which include infinities and NaN.
  if (Scale <= 0 || exponent == 0 || exponent - 1023 > 49) return Value;
  const double factor = std::pow(10.0, Scale);
  double t = Value * factor;
  // A product with no fraction needs no rounding, so Value is returned without a round trip
  // through the division.
  if (t == std::trunc(t)) return Value;
  // Adding or subtracting one half and then truncating rounds halves away from zero: 0.125 at
  // Scale 2 gives 12.5 + 0.5 = 13, so 0.13, and -0.125 gives -0.13.
  t = Value < 0 ? t - 0.5 : t + 0.5;
  return std::trunc(t) / factor;
}

namespace {

template <class Ch>
int32_t AddCR(const Ch* Source, int32_t SourceLen, Ch* Dest, int32_t DestLen) {
  int32_t s = 0, d = 0;
  // Stops at SourceLen, at a zero unit, or once DestLen units are written. A lone LF becomes CR
  // LF, a CR LF pair is copied as is, and a lone CR is kept, so a\nb becomes a\r\nb and 4 is
  // returned.
  while (s < SourceLen && d < DestLen) {
    const Ch c = Source[s];
    if (c == 0) break;
    if (c == '\r' && s + 1 < SourceLen && Source[s + 1] == '\n') {
      Dest[d++] = '\r';
      Dest[d++] = '\n';
      s += 2;
    } else if (c == '\n') {
      Dest[d++] = '\r';
      Dest[d++] = '\n';
      ++s;
    } else {
      Dest[d++] = c;
      ++s;
    }
  }
  if (d > DestLen) d = DestLen;  // a CR LF at the last position overshot
  // Dest needs DestLen + 1 units, as the terminator goes at Dest[d].
  Dest[d] = 0;
  return d;
}

template <class Ch>
int32_t RemoveCR(const Ch* Source, int32_t SourceLen, Ch* Dest, int32_t DestLen) {
  int32_t s = 0, d = 0;
  // Each CR LF pair collapses to LF while lone CRs stay, so a\r\nb becomes a\nb and 3 is returned.
  // Unlike AddCR, a zero unit does not end the copy; only SourceLen or DestLen does.
  while (s < SourceLen && d < DestLen) {
    if (Source[s] == '\r' && s + 1 < SourceLen && Source[s + 1] == '\n') {
      Dest[d++] = '\n';
      s += 2;
    } else {
      Dest[d++] = Source[s++];
    }
  }
  Dest[d] = 0;
  return d;
}

}  // namespace

// The four wrappers instantiate the templates for 8-bit and UTF-16 text. Each returns the number
// of units written before the terminator.
int32_t AddCRToString(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen) {
  return AddCR(Source, SourceLen, Dest, DestLen);
}
int32_t RemoveCRFromString(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen) {
  return RemoveCR(Source, SourceLen, Dest, DestLen);
}
int32_t AddCRToUnicode(const char16_t* Source, int32_t SourceLen, char16_t* Dest, int32_t DestLen) {
  return AddCR(Source, SourceLen, Dest, DestLen);
}
int32_t RemoveCRFromUnicode(const char16_t* Source, int32_t SourceLen, char16_t* Dest, int32_t DestLen) {
  return RemoveCR(Source, SourceLen, Dest, DestLen);
}

}  // namespace MemData

}  // namespace dbx
