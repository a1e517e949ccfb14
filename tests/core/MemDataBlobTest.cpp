// Blob storage: the piece chain (write, read, truncate, defrag, copy),
// line-end conversion, UTF-8/UTF-16 sizes and positions across pieces,
// rollback, the whole-value accessors and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemDataBlob.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

using Bytes = std::vector<uint8_t>;

// A store or blob held for the test's duration.
template <class T>
using Ref = TSharedRef<T>;

Ref<TCRBlobData> NewStore() { return Ref<TCRBlobData>::Adopt(new TCRBlobData()); }
Ref<TBlob> NewBlob(bool unicode = false) { return Ref<TBlob>::Adopt(new TCompressedBlob(unicode)); }

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

Bytes ReadAll(TCRBlobData& s) {
  Bytes b(s.GetSize());
  if (!b.empty()) {
    EXPECT_EQ(s.Read(0, 0, b.data()), b.size());
  }
  return b;
}

// (capacity, used) of every piece in chain order.
std::vector<std::pair<int32_t, int32_t>> Pieces(TCRBlobData& s) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (TPieceHeader* p = s.FirstPiece(); p; p = p->Next) {
    EXPECT_EQ(+p->Blob, s.OwnerTag());
    if (p->Next) {
      EXPECT_EQ(+p->Next->Prev, p);
    } else {
      // The chain's last piece is where the next append goes.
      TPieceHeader* extra;
      TCRBlobData::AllocPiece(extra, 1);
      s.AppendPiece(extra);
      EXPECT_EQ(+p->Next, extra);
      EXPECT_EQ(+extra->Prev, p);
      s.FreePiece(extra);
      EXPECT_EQ(+p->Next, nullptr);
    }
    out.emplace_back(+p->Size, +p->Used);  // copies: packed members
  }
  return out;
}

// Appends one full piece per string (empty strings give empty pieces of
// capacity 4), so tests choose exactly where pieces split.
void AppendPieces(TCRBlobData& s, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    TPieceHeader* p;
    TCRBlobData::AllocPiece(p, part.empty() ? 4 : static_cast<int32_t>(part.size()));
    std::memcpy(TCRBlobData::PieceData(p), part.data(), part.size());
    p->Used = static_cast<int32_t>(part.size());
    s.AppendPiece(p);
  }
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string U16Bytes(std::u16string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// ---------------------------------------------------------------------------
// The piece chain

TEST(BlobData, WritesFillPiecesOfTheDefaultSizeAndTheSpareRoom) {
  EXPECT_EQ(DefaultPieceSize, 65506);
  auto s = NewStore();
  EXPECT_TRUE(s->IsNull());
  const Bytes data = Pattern(100000);
  s->Write(0, 100000, data.data());
  EXPECT_FALSE(s->IsNull());
  using PV = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Pieces(*s), (PV{{65506, 65506}, {65506, 34494}}));
  const Bytes more = Pattern(10);
  s->Write(100000, 10, more.data());  // into the second piece's spare room
  EXPECT_EQ(Pieces(*s), (PV{{65506, 65506}, {65506, 34504}}));
  s->Write(5000000, 3, more.data());  // past the end: appended at the end
  EXPECT_EQ(s->GetSize(), 100013u);
  Bytes expected = data;
  expected.insert(expected.end(), more.begin(), more.end());
  expected.insert(expected.end(), more.begin(), more.begin() + 3);
  EXPECT_EQ(ReadAll(*s), expected);
  // Overwrite across the piece boundary.
  const Bytes patch(20, 0xEE);
  s->Write(65500, 20, patch.data());
  std::copy(patch.begin(), patch.end(), expected.begin() + 65500);
  EXPECT_EQ(ReadAll(*s), expected);
  EXPECT_EQ(s->GetSize(), 100013u);
}

TEST(BlobData, AWriteIntoAPieceWithSpareRoomStaysWithinItsUsedBytes) {
  // Two pieces of capacity 8 holding "abc" and "defg": a piece followed by
  // another holds exactly its used bytes, so a write there overwrites and
  // moves on; only the last piece's spare room takes new bytes.
  struct Case {
    uint32_t Position;
    std::string Data, Expected;
  };
  const Case cases[] = {
      {1, "WXYZ", "aWXYZfg"},    // across into the second piece
      {3, "WX", "abcWXfg"},      // at the first piece's end: into the second
      {0, "WXY", "WXYdefg"},     // the whole first piece
      {5, "WXYZ", "abcdeWXYZ"},  // into the last piece's spare room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Data + " at " + std::to_string(c.Position));
    auto s = NewStore();
    for (const char* part : {"abc", "defg"}) {
      TPieceHeader* p;
      TCRBlobData::AllocPiece(p, 8);
      std::memcpy(TCRBlobData::PieceData(p), part, std::strlen(part));
      p->Used = static_cast<int32_t>(std::strlen(part));
      s->AppendPiece(p);
    }
    s->Write(c.Position, static_cast<uint32_t>(c.Data.size()), c.Data.data());
    EXPECT_EQ(AsText(ReadAll(*s)), c.Expected);
    EXPECT_EQ(s->GetSize(), c.Expected.size());
  }
}

TEST(BlobData, ReadBoundaries) {
  auto s = NewStore();
  uint8_t out[64] = {};
  EXPECT_EQ(s->Read(0, 10, out), 0u);  // no pieces
  AppendPieces(*s, {"abc", "", "defg", "hi"});
  struct Case {
    uint32_t pos, count;
    std::string expected;
  };
  const Case cases[] = {{0, 0, "abcdefghi"}, {2, 0, "cdefghi"}, {2, 3, "cde"}, {3, 4, "defg"},
                        {6, 100, "ghi"},     {9, 0, ""},        {9, 5, ""},    {10, 1, ""}};
  for (const Case& c : cases) {
    std::memset(out, 0, sizeof out);
    const uint32_t n = s->Read(c.pos, c.count, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.expected) << c.pos << "," << c.count;
  }
}

TEST(BlobData, TruncateKeepsCapacitySetSizeAppendsZeros) {
  auto s = NewStore();
  s->Write(0, 10, "0123456789");
  s->Truncate(5);
  using PV = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Pieces(*s), (PV{{10, 5}}));
  s->SetSize(8);
  EXPECT_EQ(Pieces(*s), (PV{{10, 5}, {3, 3}}));
  EXPECT_EQ(ReadAll(*s), (Bytes{'0', '1', '2', '3', '4', 0, 0, 0}));
  s->SetSize(2);
  EXPECT_EQ(Pieces(*s), (PV{{10, 2}, {3, 0}}));
  s->Clear();
  EXPECT_EQ(s->FirstPiece(), nullptr);
  EXPECT_TRUE(s->IsNull());
}

TEST(BlobData, IsEmptyMeansSizeZero) {
  // Regression: only the first piece was looked at, so a value behind an
  // empty first piece counted as empty (and as null).
  auto s = NewStore();
  AppendPieces(*s, {"", "x"});
  EXPECT_FALSE(s->IsEmpty());
  s->Truncate(0);
  AppendPieces(*s, {"", ""});
  EXPECT_TRUE(s->IsEmpty());
}

TEST(BlobData, CompressAndDefrag) {
  auto s = NewStore();
  AppendPieces(*s, {"0123456789", "", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"});
  const Bytes before = ReadAll(*s);
  s->Defrag(0);
  using PV = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Pieces(*s), (PV{{60, 60}}));
  EXPECT_EQ(ReadAll(*s), before);

  // Merging into pieces of 25, the destination catching up with the source.
  auto t = NewStore();
  AppendPieces(*t, {"0123456789", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "vwxyz"});
  const Bytes all = ReadAll(*t);
  t->Defrag(25);
  EXPECT_EQ(Pieces(*t), (PV{{25, 25}, {25, 25}, {30, 15}}));
  EXPECT_EQ(ReadAll(*t), all);
  t->Compress();
  EXPECT_EQ(Pieces(*t), (PV{{25, 25}, {25, 25}, {15, 15}}));
  t->Defrag(-1);  // nothing to merge
  EXPECT_EQ(ReadAll(*t), all);
}

TEST(BlobData, OwnerTagsComeFromACounterAndGuardDeletePiece) {
  auto a = NewStore();
  auto b = NewStore();
  EXPECT_NE(a->OwnerTag(), 0);
  EXPECT_NE(a->OwnerTag(), b->OwnerTag());
  AppendPieces(*a, {"abc"});
  try {
    b->DeletePiece(a->FirstPiece());
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.Module(), "MemData");
  }
  TPieceHeader* none = nullptr;
  EXPECT_THROW(TCRBlobData::AllocPiece(none, 0), EAssertionFailed);
  a->CopyTo(b.get());  // b takes the pieces, a keeps a one-piece copy
  EXPECT_EQ(Pieces(*b).size(), 1u);
  EXPECT_EQ(AsText(ReadAll(*b)), "abc");
  EXPECT_EQ(AsText(ReadAll(*a)), "abc");
  EXPECT_NE(a->FirstPiece(), b->FirstPiece());
}

TEST(BlobData, CopyOfEmptyPiecesAllocatesNoZeroSizedPiece) {
  // Regression: the copy of a chain of empty pieces asked for a piece of
  // 0 bytes, a failed assertion on the first write of a rollback blob.
  auto blob = NewBlob();
  blob->EnableRollback();
  AppendPieces(*blob->GetData(), {"", ""});
  blob->Write(0, 3, "abc");
  EXPECT_TRUE(blob->CanRollback());
  EXPECT_EQ(blob->AsAnsiString(), "abc");
  blob->Cancel();
  EXPECT_TRUE(blob->IsEmpty());
}

// ---------------------------------------------------------------------------
// Line ends

TEST(BlobData, LineEndConversionTable) {
  enum Op { AddS, AddU, RemoveS, RemoveU };
  struct Case {
    Op op;
    std::vector<std::string> pieces;  // UTF-16 cases hold the units' bytes
    std::string expected;
  };
  const std::string CRu = U16Bytes(u"\r"), LFu = U16Bytes(u"\n");
  const Case cases[] = {
      {AddS, {"a\nb\r\n"}, "a\r\nb\r\n"},
      {AddS, {"ab\r"}, "ab\r\n"},            // a final CR ends the line
      {AddS, {"a\r", "\nb"}, "a\r\nb"},      // CR|LF split across pieces
      {AddS, {"a\r", "", "\nb"}, "a\r\nb"},  // ... with an empty piece between
      {AddS, {"\n", "\n"}, "\r\n\r\n"},
      {AddS, {"a\rb"}, "a\rb"},
      {AddS, {"", ""}, ""},
      {RemoveS, {"a\r\nb\r"}, "a\nb\r"},  // a lone CR stays
      {RemoveS, {"a\r", "\nb\r", "\n"}, "a\nb\n"},
      {RemoveS, {"\n\r"}, "\n\r"},
      {AddU, {U16Bytes(u"a\nb\r")}, U16Bytes(u"a\r\nb\r")},  // a final CR is kept
      {AddU, {U16Bytes(u"a\r"), U16Bytes(u"\nb")}, U16Bytes(u"a\r\nb")},
      // Units split across pieces of odd sizes.
      {AddU, {"a", std::string("\0\n", 2), std::string("\0b\0", 3)}, U16Bytes(u"a\r\nb")},
      {RemoveU, {U16Bytes(u"x\r\ny"), CRu, LFu}, U16Bytes(u"x\ny\n")},
      {RemoveU, {U16Bytes(u"x\r\n") + "z"}, U16Bytes(u"x\n") + "z"},  // an odd last byte is kept
  };
  for (const Case& c : cases) {
    for (int32_t pieceSize : {DefaultPieceSize, 1, 3}) {
      auto s = NewStore();
      s->SetPieceSize(pieceSize);
      AppendPieces(*s, c.pieces);
      switch (c.op) {
        case AddS: s->AddCRString(); break;
        case AddU: s->AddCRUnicode(); break;
        case RemoveS: s->RemoveCRString(); break;
        case RemoveU: s->RemoveCRUnicode(); break;
      }
      EXPECT_EQ(AsText(ReadAll(*s)), c.expected) << c.op << " " << c.pieces[0] << " " << pieceSize;
      for (auto [size, used] : Pieces(*s)) EXPECT_GT(used, 0);
      EXPECT_EQ(s->IsNull(), c.expected.empty());  // the null flag is not touched
    }
  }
}

// ---------------------------------------------------------------------------
// The two text forms

TEST(BlobData, Utf8SizesAndPositionsAcrossPieceBoundaries) {
  // Regression: each piece was converted on its own, so a character split
  // across pieces counted wrongly and its positions were "invalid".
  const std::u16string text = u"a\u00e9\u20ac\U0001F600z";  // 1 + 2 + 3 + 4 + 1 UTF-8 bytes
  const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  for (int32_t pieceSize : {DefaultPieceSize, 3, 1}) {
    auto ansi = NewStore();
    ansi->SetPieceSize(pieceSize);
    ansi->Write(0, static_cast<uint32_t>(utf8.size()), utf8.data());
    EXPECT_EQ(ansi->GetSizeUni(), text.size() * 2) << pieceSize;
    auto uni = NewStore();
    uni->SetPieceSize(pieceSize);
    uni->Write(0, static_cast<uint32_t>(text.size() * 2), text.data());
    EXPECT_EQ(uni->GetSizeAnsi(), utf8.size()) << pieceSize;
    // (UTF-16 byte position, UTF-8 byte position) at character starts.
    const std::pair<uint32_t, uint32_t> starts[] = {{0, 0}, {2, 1}, {4, 3}, {6, 6}, {10, 10}, {12, 11}};
    for (auto [u16, u8] : starts) {
      EXPECT_EQ(ansi->TranslatePositionToUni(u16), u8) << pieceSize << " " << u16;
      EXPECT_EQ(uni->TranslatePositionToAnsi(u8), u16) << pieceSize << " " << u8;
    }
    for (uint32_t inside : {3u, 8u, 14u}) EXPECT_THROW(ansi->TranslatePositionToUni(inside), Exception);
    for (uint32_t inside : {2u, 4u, 7u, 12u}) EXPECT_THROW(uni->TranslatePositionToAnsi(inside), Exception);
  }
  // Malformed input counts as TextConv converts it.
  auto bad = NewStore();
  bad->Write(0, 4, "\xe2\x82x\xff");
  EXPECT_EQ(bad->GetSizeUni(), FromUtf8("\xe2\x82x\xff").size() * 2);
}

// ---------------------------------------------------------------------------
// TBlob

TEST(Blob, RollbackWriteCancelAndCommit) {
  auto blob = NewBlob();
  blob->SetAsAnsiString("old");
  EXPECT_THROW(blob->SaveToRollback(), Exception);  // not in cached mode
  EXPECT_FALSE(blob->CanRollback());
  blob->EnableRollback();
  blob->Write(0, 3, "new");
  EXPECT_TRUE(blob->CanRollback());
  EXPECT_EQ(blob->AsAnsiString(), "new");
  blob->SetUseRollback(true);
  EXPECT_EQ(blob->AsAnsiString(), "old");
  blob->SetUseRollback(false);
  {
    auto saved = Ref<TBlob>::Adopt(blob->Clone(true));
    EXPECT_EQ(saved->AsAnsiString(), "old");
    EXPECT_FALSE(blob->UseRollback());
  }
  blob->Cancel();
  EXPECT_FALSE(blob->CanRollback());
  EXPECT_EQ(blob->AsAnsiString(), "old");
  blob->Truncate(1);
  EXPECT_TRUE(blob->CanRollback());
  blob->Commit();
  EXPECT_FALSE(blob->CanRollback());
  EXPECT_EQ(blob->AsAnsiString(), "o");
  blob->Clear();
  blob->Cancel();
  EXPECT_EQ(blob->AsAnsiString(), "o");  // Clear of a value is undone too
  // Clearing a null blob saves nothing.
  auto empty = NewBlob();
  empty->EnableRollback();
  empty->Clear();
  EXPECT_FALSE(empty->CanRollback());
}

TEST(Blob, CloneSharesTheStoreAssignCopies) {
  auto blob = NewBlob();
  const Bytes big = Pattern(200000);
  blob->SetAsBytes(big);
  auto shared = Ref<TBlob>::Adopt(blob->Clone());
  EXPECT_EQ(shared->GetData(), blob->GetData());
  auto copy = NewBlob(true);
  copy->Assign(blob.get());
  EXPECT_FALSE(copy->IsUnicode());
  EXPECT_NE(copy->GetData(), blob->GetData());
  EXPECT_EQ(copy->AsBytes(), big);
  // Regression: Assign cleared the target first, so assigning a blob to
  // itself (or to one sharing its store) lost the value.
  blob->Assign(blob.get());
  EXPECT_EQ(blob->AsBytes(), big);
  shared->Assign(blob.get());
  EXPECT_EQ(blob->AsBytes(), big);
  auto none = Ref<TBlob>::Adopt(blob->Clone(false, false));
  EXPECT_TRUE(none->IsNull());
}

TEST(Blob, IsUnicodeChangesOnlyWhileEmpty) {
  auto blob = NewBlob();
  blob->SetIsUnicode(true);
  blob->SetIsUnicode(false);
  blob->SetAsAnsiString("x");
  blob->SetIsUnicode(false);
  EXPECT_THROW(blob->SetIsUnicode(true), Exception);
  EXPECT_FALSE(blob->IsUnicode());
  EXPECT_THROW(blob->GetSizeAnsi(), EAssertionFailed);
  EXPECT_EQ(blob->GetSizeUni(), 2u);
}

TEST(Blob, TextAccessors) {
  const std::u16string text = u"\u00c5sa \u20ac";
  auto uni = NewBlob(true);
  uni->SetAsWideString(text);
  EXPECT_EQ(uni->GetSize(), text.size() * 2);
  EXPECT_EQ(uni->AsString(), text);
  EXPECT_EQ(uni->AsAnsiString(), ToUtf8(text));
  EXPECT_EQ(uni->GetSizeAnsi(), ToUtf8(text).size());
  uni->SetAsAnsiString("\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(uni->AsWideString(), u"\u00e9t\u00e9");

  auto ansi = NewBlob(false);
  ansi->SetAsWideString(text);
  EXPECT_EQ(ansi->AsAnsiString(), ToUtf8(text));  // stored as UTF-8
  EXPECT_EQ(ansi->AsWideString(), text);
  ansi->SetAsAnsiString("raw\xff");
  EXPECT_EQ(ansi->AsBytes(), (Bytes{'r', 'a', 'w', 0xFF}));
  ansi->SetAsAnsiString("");
  EXPECT_FALSE(ansi->IsNull());  // an empty text is a value
  EXPECT_TRUE(ansi->IsEmpty());
}

TEST(Blob, AsWideStringOfAnOddByteCountEndsWithAWholeUnit) {
  auto uni = NewBlob(true);
  const uint8_t bytes[] = {'A', 0, 'B'};
  uni->Write(0, 3, bytes);
  EXPECT_EQ(uni->AsWideString(), u"AB");
}

// A stream buffer that reports a size but delivers fewer bytes (or none).
class TShortStreamBuf : public std::streambuf {
 public:
  TShortStreamBuf(std::string data, std::streamoff claimedSize) : FData(std::move(data)), FClaimed(claimedSize) {
    setg(FData.data(), FData.data(), FData.data() + FData.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::end) {
      FPos = FClaimed + off;
    } else if (dir == std::ios_base::cur) {
      FPos += off;
    } else {
      FPos = off;
      if (off != 0) return pos_type(off_type(-1));
      setg(FData.data(), FData.data(), FData.data() + FData.size());
    }
    return pos_type(FPos);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  std::string FData;
  std::streamoff FClaimed;
  std::streamoff FPos = 0;
};

TEST(Blob, StreamsRoundTrip) {
  const Bytes data = Pattern(150000);
  std::istringstream in(std::string(data.begin(), data.end()));
  in.seekg(1000);  // loading starts at the beginning regardless
  auto blob = NewBlob();
  blob->LoadFromStream(in);
  EXPECT_EQ(blob->AsBytes(), data);
  std::ostringstream out;
  blob->SaveToStream(out);
  EXPECT_EQ(out.str(), std::string(data.begin(), data.end()));
  std::istringstream empty("");
  blob->LoadFromStream(empty);
  EXPECT_TRUE(blob->IsEmpty());
}

TEST(Blob, LoadFromStreamChecksWhatItReadsAndRefusesOver4GiB) {
  // Regression: the size was cut to 32 bits and the count read was not
  // checked, so a short stream left uninitialised bytes in the value.
  auto blob = NewBlob();
  blob->SetAsAnsiString("keep");
  TShortStreamBuf huge("", std::streamoff(5) << 30);
  std::istream hugeStream(&huge);
  try {
    blob->LoadFromStream(hugeStream);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"BLOB size exceeds 4 GB");
  }
  EXPECT_EQ(blob->AsAnsiString(), "keep");
  TShortStreamBuf four("", std::streamoff(4) << 30);  // exactly 4 GiB: one byte too many
  std::istream fourStream(&four);
  EXPECT_THROW(blob->LoadFromStream(fourStream), Exception);
  EXPECT_EQ(blob->AsAnsiString(), "keep");

  TShortStreamBuf shortBuf(std::string(60, 'x'), 100);
  std::istream shortStream(&shortBuf);
  try {
    blob->LoadFromStream(shortStream);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Stream read error");
  }
  EXPECT_EQ(blob->AsAnsiString(), std::string(60, 'x'));
}

}  // namespace
}  // namespace dbx
