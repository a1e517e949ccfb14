// Encodings, Marshal, Buffer, the string builders, MemoryStream and the
// cancellation token; every range is checked against its buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/CLRClasses.h"

namespace dbx {
namespace {

// Every comparison here is by pointer, so each accessor must hand out one shared instance. ASCII
// and ANSI both resolve to Default. GetEncoding maps the known code pages to their instances and
// sends anything else, 1252 and 0 included, to Default.
TEST(Encoding, InstancesByCodePage) {
  EXPECT_EQ(Encoding::ASCII(), Encoding::Default());
  EXPECT_EQ(Encoding::ANSI(), Encoding::Default());
  struct Case {
    int codepage;
    const Encoding* expected;
  } cases[] = {{1200, Encoding::Unicode()},
               {1201, Encoding::BigEndianUnicode()},
               {65001, Encoding::UTF8()},
               {1252, Encoding::Default()},
               {0, Encoding::Default()}};
  // The code page is streamed into the failure message so that a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(Encoding::GetEncoding(c.codepage), c.expected) << c.codepage;
}

TEST(Encoding, Utf8RoundTripAndTooShortArray) {
  const Encoding* utf8 = Encoding::UTF8();
  // "A" takes one UTF-8 byte and U+00E9 takes two, which gives three bytes in all.
  const TBytes bytes = utf8->GetBytes(u"A\u00e9");
  EXPECT_EQ(bytes, (TBytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(utf8->GetString(bytes), u"A\u00e9");
  EXPECT_EQ(utf8->GetAnsiString(bytes), "A\xC3\xA9");

  TBytes one{0x55};
  try {
    utf8->GetBytes(u"A\u00e9", 2, 1, one, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid buffer length");
  }
  EXPECT_EQ(one, TBytes{0x55});
  TBytes three(3, 0);
  // The same character is written from byteIndex 1 into bytes 1..2 of a three-byte array. The
  // return value is the number of bytes written.
  EXPECT_EQ(utf8->GetBytes(u"A\u00e9", 2, 1, three, 1), 2);
  EXPECT_EQ(three, (TBytes{0, 0xC3, 0xA9}));
  // The 8-bit form copies bytes unchanged.
  EXPECT_EQ(utf8->GetBytes(std::string_view("xyz"), 2, 2, three, 0), 2);
  EXPECT_EQ(three, (TBytes{'y', 'z', 0xA9}));
}

TEST(Encoding, Utf16BothByteOrders) {
  EXPECT_EQ(Encoding::Unicode()->GetBytes(u"AB"), (TBytes{0x41, 0, 0x42, 0}));
  // Five bytes hold two whole little-endian units, and the trailing byte is ignored.
  EXPECT_EQ(Encoding::Unicode()->GetString(TBytes{0x41, 0, 0x42, 0, 0x43}), u"AB");  // odd byte dropped
  // The units 0xE9 0x00 decode to U+00E9, which is then re-encoded as its two UTF-8 bytes.
  EXPECT_EQ(Encoding::Unicode()->GetAnsiString(TBytes{0xE9, 0}), "\xC3\xA9");
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"AB"), (TBytes{0, 0x41, 0, 0x42}));
  // The 8-bit input is read as UTF-8 first and then written as a single big-endian unit.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(std::string_view("\xC3\xA9")), (TBytes{0, 0xE9}));
  // Regression: the big-endian decode used to turn every unit after a
  // U+0000 into zeros.
  const TBytes be{0, 0x41, 0, 0, 0, 0x42, 0xD8, 0x3D, 0xDE, 0x00};
  // Ten bytes give five units: A, U+0000, B and the two surrogate units. The explicit length 5 is
  // needed because the literal alone would stop at the zero.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetString(be), std::u16string(u"A\0B\U0001F600", 5));
  // The byte range 2..5 covers exactly the zero unit and B.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetString(be, 2, 4), std::u16string(u"\0B", 2));
}

// The same out-of-range arguments are tried on three encodings, and any partial write would show
// up in out at the end.
TEST(Encoding, RangesOutsideTheirBuffersRaise) {
  const Encoding* encodings[] = {Encoding::Default(), Encoding::Unicode(), Encoding::UTF8()};
  const TBytes data{1, 2, 3, 4};
  TBytes out(16);
  for (const Encoding* e : encodings) {
    // The range 3 + 2 runs past the four bytes.
    EXPECT_THROW(e->GetString(data, 3, 2), ArgumentException);
    EXPECT_THROW(e->GetString(data, -1, 1), ArgumentException);
    // A zero count returns empty before the index is looked at.
    EXPECT_EQ(e->GetString(data, 99, 0), u"");                           // nothing asked, nothing read
    EXPECT_THROW(e->GetBytes(u"abc", 0, 1, out, 0), ArgumentException);  // charIndex counts from 1
    // Characters 3..4 of a three-character text do not exist.
    EXPECT_THROW(e->GetBytes(u"abc", 3, 2, out, 0), ArgumentException);
    EXPECT_THROW(e->GetBytes(u"abc", 1, 1, out, -1), ArgumentException);
    // Three characters need at least three bytes, but only one byte is left after index 15 of 16.
    // Only the base Exception type is required here.
    EXPECT_THROW(e->GetBytes(u"abc", 1, 3, out, 15), Exception);
    // Zero characters at an index past the text write nothing and return 0.
    EXPECT_EQ(e->GetBytes(u"abc", 7, 0, out, 0), 0);
  }
  // No rejected call wrote into the output array.
  EXPECT_EQ(out, TBytes(16, 0));
}

TEST(Encoding, ConvertCopiesOrTranscodesTheRange) {
  const TBytes src{0x41, 0xC3, 0xA9, 0x42};
  // Convert counts from 0, so src[1..2] is copied; with the same encoding on both sides the bytes
  // are copied unchanged.
  TBytes copy = Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), src, 1, 2);
  EXPECT_EQ(copy, (TBytes{0xC3, 0xA9}));
  // Changing the result must leave the source as it was.
  copy[0] = 0;
  EXPECT_EQ(src[1], 0xC3);  // independent
  // The whole-array overload turns "A", U+00E9 and "B" into two little-endian bytes each.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), src), (TBytes{0x41, 0, 0xE9, 0, 0x42, 0}));
  EXPECT_THROW(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), src, 3, 2), ArgumentException);
}

// The ANSI encoding follows the locale's code set.
class ScopedLocaleEnv {
 public:
  // FHad tells an unset LC_ALL apart from one set to any value, so that the destructor can restore
  // the exact previous state.
  explicit ScopedLocaleEnv(const char* value) {
    const char* old = std::getenv("LC_ALL");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    setenv("LC_ALL", value, 1);
  }
  // The variable is either restored or removed, so later tests see the environment they started
  // with.
  ~ScopedLocaleEnv() {
    if (FHad)
      setenv("LC_ALL", FOld.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  bool FHad;
  std::string FOld;
};

// ANSIEncoding reads the locale when it is built, so each instance is created inside its own
// ScopedLocaleEnv scope.
TEST(ANSIEncoding, CodePageFromTheLocale) {
  {
    ScopedLocaleEnv env("de_DE.ISO-8859-1");
    ANSIEncoding latin1;
    EXPECT_FALSE(latin1.IsUtf8());
    // Latin-1 maps U+00E9 to the byte 0xE9. The euro sign has no Latin-1 byte and becomes '?'.
    EXPECT_EQ(latin1.GetBytes(u"\u00e9\u20acx"), (TBytes{0xE9, '?', 'x'}));  // euro not in Latin-1
    // The 8-bit input is UTF-8, so the two bytes of U+00E9 become a single Latin-1 byte.
    EXPECT_EQ(latin1.GetBytes(std::string_view("\xC3\xA9")), TBytes{0xE9});
    EXPECT_EQ(latin1.GetString(TBytes{0x41, 0xE9}), u"A\u00e9");
    EXPECT_EQ(latin1.GetAnsiString(TBytes{0xE9}), "\xC3\xA9");  // 8-bit text is UTF-8
  }
  {
    // glibc's CP1255 holds a letter back for a combining mark that may
    // follow: a text ends with what it holds.
    ScopedLocaleEnv env("he_IL.CP1255");
    ANSIEncoding hebrew;
    // Both the UTF-16 and the UTF-8 decode must emit the final letter, not just the first one.
    EXPECT_EQ(hebrew.GetString(TBytes{0xE0, 0xE1}), u"\u05D0\u05D1");
    EXPECT_EQ(hebrew.GetAnsiString(TBytes{0xE0, 0xE1}), "\xD7\x90\xD7\x91");
  }
  struct Case {
    const char* env;
    bool utf8;
  } cases[] = {
      {"C", true}, {"de_DE", true}, {"en_US.UTF-8", true}, {"xx_XX.NO-SUCH-SET", true}, {"ru_RU.KOI8-R@x", false}};
  // A locale with no code set, and one whose code set is unknown, both count as UTF-8. Only the
  // named KOI8-R set, even with an @ modifier after it, does not.
  for (const auto& c : cases) {
    ScopedLocaleEnv env(c.env);
    EXPECT_EQ(ANSIEncoding().IsUtf8(), c.utf8) << c.env;
  }
  ScopedLocaleEnv env("C.UTF-8");
  ANSIEncoding utf8;
  EXPECT_EQ(utf8.GetBytes(u"\u00e9"), (TBytes{0xC3, 0xA9}));
  // In a UTF-8 locale the maximum is three bytes per character, so two characters give 6.
  EXPECT_EQ(utf8.GetMaxByteCount(2), 6);
}

TEST(Marshal, ValuesAtOffsetsWithinTheBuffer) {
  TBytes buf(16, 0);
  // Without an offset the read starts at 0, and 0xFFFF read as a signed value is -1.
  EXPECT_EQ(Marshal::ReadInt16(TBytes{0xFF, 0xFF}), -1);
  // Offset 1 is not aligned, so the value must be written and read byte by byte.
  Marshal::WriteInt32(buf, 1, -2);  // unaligned
  EXPECT_EQ(Marshal::ReadInt32(buf, 1), -2);
  // The round trip through Int64BitsToDouble gives 1.5, which shows that the double's bit pattern
  // is stored rather than a truncated integer.
  Marshal::WriteInt64(buf, 8, 1.5);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(Marshal::ReadInt64(buf, 8)), 1.5);
  int target = 0;
  // The pointer value itself is stored in the bytes and read back unchanged.
  Marshal::WriteIntPtr(buf, 0, &target);
  EXPECT_EQ(Marshal::ReadIntPtr(buf, 0), &target);

  const TBytes before = buf;
  EXPECT_THROW(Marshal::WriteInt64(buf, 9, int64_t{1}), ArgumentException);
  EXPECT_THROW(Marshal::WriteByte(buf, -1, 1), ArgumentException);
  EXPECT_THROW(Marshal::ReadInt32(buf, 13), ArgumentException);
  EXPECT_EQ(buf, before);
}

TEST(Marshal, StringsStopAtZeroOrTheBufferEnd) {
  const TBytes ab{0x41, 0, 0x42};
  // With length 3 the read goes past the zero. With -1 it stops at the first zero. With no length
  // it stops at the buffer end. A length of 4 exceeds the three bytes and throws.
  EXPECT_EQ(Marshal::PtrToStringAnsi(ab, 3), std::string("A\0B", 3));
  EXPECT_EQ(Marshal::PtrToStringAnsi(ab, -1), "A");
  EXPECT_EQ(Marshal::PtrToStringAnsi(TBytes{0x41, 0x42}), "AB");  // no terminator: bounded
  EXPECT_THROW(Marshal::PtrToStringAnsi(ab, 4), ArgumentException);
  const char16_t units[] = {u'x', u'y', 0, u'z'};
  // With no length the read stops at the zero unit. With length 4 the zero is kept inside the
  // result.
  EXPECT_EQ(Marshal::PtrToStringUni(units), u"xy");
  EXPECT_EQ(Marshal::PtrToStringUni(units, 4), std::u16string(u"xy\0z", 4));
  const std::string s = "abc";
  EXPECT_STREQ(Marshal::StringToHGlobalAnsi(s), "abc");
  // The returned pointer is s.c_str() itself, so it is valid only while s lives unchanged.
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(s), s.c_str());  // not a copy
}

TEST(Marshal, CopyAndHeapBlocks) {
  const TBytes src{1, 2, 3, 4};
  // THGlobalPtr owns the block, and wrapping the block in a span gives Copy a bound it can check.
  Marshal::THGlobalPtr block(Marshal::AllocHGlobal(4));
  TByteSpan mem(static_cast<uint8_t*>(block.get()), 4);
  // This copies src[1..3], that is 2, 3 and 4, into mem[0..2]. mem[3] is never written.
  Marshal::Copy(src, 1, mem, 3);
  EXPECT_EQ(mem[0], 2);
  EXPECT_EQ(mem[2], 4);
  TBytes dest(4, 0);
  // This overload's index is on the destination: src[0..1] lands in dest[2..3].
  Marshal::Copy(src, dest, 2, 2);
  EXPECT_EQ(dest, (TBytes{0, 0, 1, 2}));
  EXPECT_THROW(Marshal::Copy(src, 2, mem, 3), ArgumentException);
  EXPECT_THROW(Marshal::Copy(src, dest, 3, 2), ArgumentException);
  Marshal::Copy(src, dest, 99, 0);  // length 0 copies nothing

  // The block is released before the realloc so that the unique pointer never frees a block
  // realloc may already have moved. The grown block is then adopted again, and it keeps the
  // earlier contents: mem[1] was 3.
  void* grown = Marshal::ReallocHGlobal(block.release(), 64);
  block.reset(grown);
  EXPECT_EQ(static_cast<uint8_t*>(grown)[1], 3);
}

TEST(Buffer, BlockCopyBetweenByteAndIntegerArrays) {
  int32_t ints[2] = {0, 0};
  const TBytes src{0x78, 0x56, 0x34, 0x12, 0xFF};
  // Four bytes land at byte offset 4, which is ints[1]. Read in host order, which this test takes
  // to be little-endian, they make 0x12345678.
  Buffer::BlockCopy(src, 0, TByteSpan(reinterpret_cast<uint8_t*>(ints), sizeof ints), 4, 4);
  EXPECT_EQ(ints[1], 0x12345678);
  TBytes dst(3, 0);
  EXPECT_THROW(Buffer::BlockCopy(src, 2, dst, 0, 4), ArgumentException);
  EXPECT_THROW(Buffer::BlockCopy(src, 0, dst, 1, 3), ArgumentException);
  EXPECT_EQ(dst, TBytes(3, 0));
  EXPECT_EQ(Buffer::GetByte(src, 4), 0xFF);
  EXPECT_THROW(Buffer::GetByte(src, 5), ArgumentException);
  // BitConverter works low byte first: the uint16 0x0102 becomes {2, 1}. ToInt64 needs eight
  // bytes, and only five exist.
  EXPECT_EQ(BitConverter::ToUInt32(src, 0), 0x12345678u);
  EXPECT_EQ(BitConverter::GetBytes(uint16_t{0x0102}), (TBytes{2, 1}));
  EXPECT_THROW(BitConverter::ToInt64(src, 0), ArgumentException);
}

// Starting from capacity 0, appending 10 units grows the capacity to exactly 10. One more unit
// then takes it to 16, not 11.
TEST(WideStringBuilder, GrowsByHalfTheOldCapacity) {
  WideStringBuilder sb(0);
  sb.Append(u"0123456789");
  EXPECT_EQ(sb.Capacity(), 10);
  sb.Append(u'!');
  EXPECT_EQ(sb.Capacity(), 16);
  // Append returns the builder, so calls chain. The range form counts from 0 here: index 1 with
  // count 3 takes "abc".
  sb.Append(u'-', 3).Append(u"xabcx", 1, 3);
  EXPECT_EQ(sb.ToString(), u"0123456789!---abc");
  // Appending the builder to itself must read its 17 units as they were before the append, which
  // gives 34.
  sb.Append(&sb);  // itself
  EXPECT_EQ(sb.Length(), 34);
  // A null builder appends nothing.
  sb.Append(static_cast<const WideStringBuilder*>(nullptr));
  EXPECT_EQ(sb.Length(), 34);
}

TEST(WideStringBuilder, InsertReplaceAndLength) {
  struct Case {
    std::u16string text, oldValue, newValue, result;
  } cases[] = {
      {u"aaaa", u"aa", u"a", u"aa"},  {u"aba", u"a", u"aa", u"aabaa"}, {u"abc", u"", u"x", u"abc"},
      {u"abcb", u"b", u"X", u"aXcX"}, {u"xyz", u"q", u"Q", u"xyz"},    {u"a.b.", u".", u"::", u"a::b::"},
  };
  // Matches are replaced left to right without overlap, and the inserted text is never scanned
  // again. So "aaaa" yields two "a" and "aba" yields "aabaa". An empty or absent old value leaves
  // the text as it is.
  for (const auto& c : cases) {
    WideStringBuilder sb(c.text, 0);
    EXPECT_EQ(sb.Replace(c.oldValue, c.newValue).ToString(), c.result) << int(c.text.size());
  }
  WideStringBuilder sb(u"ad", 2);
  sb.Insert(1, u"bc");
  EXPECT_EQ(sb.ToString(), u"abcd");
  // An index equal to the length appends. Index 6 is past length 5 and is rejected.
  sb.Insert(4, u"e");
  EXPECT_EQ(sb.ToString(), u"abcde");
  EXPECT_THROW(sb.Insert(6, u"x"), ArgumentException);
  // 2 + 2 exceeds the three source units.
  EXPECT_THROW(sb.Append(u"abc", 2, 2), ArgumentException);
  EXPECT_EQ(sb.GetChar(0), u'a');
  // Indexes outside the text give a zero unit instead of throwing.
  EXPECT_EQ(sb.GetChar(-1), u'\0');
  EXPECT_EQ(sb.GetChar(sb.Capacity()), u'\0');
  // Shortening does not clear the buffer. Growing again to 40 shows the old units at 2..4 and
  // zeros at the end.
  sb.SetLength(2);
  EXPECT_EQ(sb.ToString(), u"ab");
  sb.SetLength(40);
  EXPECT_GE(sb.Capacity(), 40);
  EXPECT_EQ(sb.ToString().substr(0, 5), u"abcde");  // old units stay in the buffer
  EXPECT_EQ(sb.ToString()[39], u'\0');
  EXPECT_THROW(sb.SetLength(-1), ArgumentException);
  EXPECT_THROW(WideStringBuilder(-1), ArgumentException);
}

TEST(AnsiStringBuilder, AppendsByteRanges) {
  AnsiStringBuilder sb(4);
  const TBytes bytes{'a', 'b', 'c'};
  sb.Append(bytes, 1, 2).Append("!");
  EXPECT_EQ(sb.ToString(), "bc!");
  EXPECT_THROW(sb.Append(bytes, 2, 2), ArgumentException);
}

TEST(MemoryStream, WriteSeekRead) {
  // An initial capacity of 2 must grow to take the four-byte write of data[1..4].
  MemoryStream ms(2);
  const TBytes data{1, 2, 3, 4, 5};
  ms.Write(data, 1, 4);
  EXPECT_EQ(ms.Length(), 4);
  EXPECT_EQ(ms.Position(), 4);
  EXPECT_EQ(ms.ToArray(), (TBytes{2, 3, 4, 5}));
  // With origin 0 the stream moves to byte 1, so the read returns 3 and 4 and leaves the position
  // at 3.
  EXPECT_EQ(ms.Seek(1, 0), 1);
  TBytes out(8, 0);
  EXPECT_EQ(ms.Read(out, 0, 2), 2);
  EXPECT_EQ(out[1], 4);
  // With origin 1, 3 - 100 = -97, and the position is clamped to 0.
  EXPECT_EQ(ms.Seek(-100, 1), 0);  // clamped
  EXPECT_EQ(ms.ReadByte(), 2);
  // 7 + 2 exceeds the eight bytes of out, and 4 + 2 exceeds the five bytes of data.
  EXPECT_THROW(ms.Read(out, 7, 2), ArgumentException);
  EXPECT_THROW(ms.Write(data, 4, 2), ArgumentException);
  // Origin 2 moves to the end, position 4. ReadByte there throws rather than returning a marker
  // value.
  ms.Seek(0, 2);
  EXPECT_THROW(ms.ReadByte(), ArgumentException);  // past the array
}

// Order records the sequence in which the callbacks run. Second and Third throw different
// exception kinds so that the aggregation of both can be checked.
struct Calls {
  std::vector<int> Order;
};

void First(void* p) { static_cast<Calls*>(p)->Order.push_back(1); }
void Second(void* p) {
  static_cast<Calls*>(p)->Order.push_back(2);
  throw InvalidOperationException(u"second failed");
}
void Third(void* p) {
  static_cast<Calls*>(p)->Order.push_back(3);
  throw std::runtime_error("third failed");
}

TEST(TQvCancellationToken, CancelRunsCallbacksOnceAndAggregatesErrors) {
  Calls calls;
  TQvCancellationToken token;
  token.Register({First, &calls});
  // The same function and context pair registered twice is kept once.
  token.Register({First, &calls});  // same method: once
  token.Register({Second, &calls});
  token.Register({Third, &calls});
  // Unregistering and registering Third again keeps it once, still after Second.
  token.Unregister({Third, &calls});
  token.Register({Third, &calls});
  try {
    // Cancel keeps running the callbacks after one throws. It then raises a single
    // AggregateException whose text joins the messages with CRLF in run order, the
    // std::runtime_error's what() included.
    token.Cancel();
    FAIL();
  } catch (const AggregateException& e) {
    EXPECT_EQ(e.Message(), u"second failed\r\nthird failed");
    ASSERT_EQ(e.Exceptions().size(), 2u);
    // The first stored exception keeps its original type when rethrown.
    EXPECT_THROW(std::rethrow_exception(e.Exceptions()[0]), InvalidOperationException);
  }
  EXPECT_EQ(calls.Order, (std::vector<int>{1, 2, 3}));
  token.Cancel();  // already cancelled: nothing runs
  EXPECT_EQ(calls.Order.size(), 3u);

  // A callback registered on a cancelled token is invoked at once.
  token.Register({First, &calls});  // after cancellation: runs at once
  EXPECT_EQ(calls.Order.back(), 1);
  try {
    // Even an infinite delay on a cancelled token throws at once instead of waiting.
    token.Delay(TEvent::INFINITE);
    FAIL();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message(), u"Operation canceled");
  }
  // ReInit clears the cancelled state, so Delay(1) only times out.
  token.ReInit();
  EXPECT_FALSE(token.IsCancellationRequested());
  token.Delay(1);  // times out quietly
}

}  // namespace
}  // namespace dbx
