/* Unit tests of the server blob's pure parts: the blob parameter buffer,
 * the blob information reply and the encoding of UTF-16 piece chains. */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"

namespace dbx {
namespace {

using namespace IBCClasses;
using Bytes = std::vector<uint8_t>;

TEST(IBCBlobTest, BlobParameterBufferBytes) {
  struct Case {
    const char* Name;
    TBPBParams Params;
    Bytes Want;
  } cases[] = {
      {"nothing given", {}, {}},
      {"character set alone", {.CharsetID = 4}, {1, 4, 1, 4}},
      {"stream", {.Streamed = true}, {1, 3, 1, 1}},
      {"every clause in order",
       {.HasSubType = true,
        .SubType = 1,
        .HasConversionSubType = true,
        .ConversionSubType = 0,
        .CharsetID = 53,
        .ConversionCharsetID = 4,
        .Streamed = true},
       {1, 1, 1, 1, 2, 1, 0, 4, 1, 53, 5, 1, 4, 3, 1, 1}},
      {"subtype 0 given", {.HasSubType = true, .SubType = 0}, {1, 1, 1, 0}},
      {"low byte only", {.CharsetID = 0x1FF}, {1, 4, 1, 0xFF}},
  };
  for (const Case& k : cases) EXPECT_EQ(BuildBPB(k.Params), k.Want) << k.Name;
}

TEST(IBCBlobTest, BlobInformationReply) {
  // num_segments 3, max_segment 1000, total_length 0x80000001, type 1.
  const Bytes reply = {4, 4, 0, 3, 0, 0, 0, 5, 2, 0, 0xE8, 0x03, 6, 4, 0, 1, 0, 0, 0x80, 7, 1, 0, 1, 1, 0, 0};
  const TBlobInfo info = ParseBlobInfo(reply);
  EXPECT_EQ(info.NumSegments, 3u);
  EXPECT_EQ(info.MaxSegmentSize, 1000);
  // Fault: a length of 2 GiB or more read signed made the blob empty.
  EXPECT_EQ(info.TotalLength, 0x80000001u);
  EXPECT_TRUE(info.Streamed);
  // An unknown item is skipped by its length; the walk stops at the end item.
  const TBlobInfo skip = ParseBlobInfo(Bytes{9, 2, 0, 7, 7, 6, 1, 0, 5, 1, 6, 1, 0, 9});
  EXPECT_EQ(skip.TotalLength, 5u);
  EXPECT_FALSE(skip.Streamed);
  // Fault: a cluster claiming more bytes than the reply holds was read
  // past the buffer.
  for (const Bytes& bad : {Bytes{6, 4, 0, 1, 2}, Bytes{6, 0xFF, 0xFF, 1}, Bytes{4, 1}})
    EXPECT_THROW(ParseBlobInfo(bad), Exception);
}

// Concatenates what EncodeUtf16Runs hands over for text cut into runs at
// the given byte offsets.
std::string EncodeCut(const std::u16string& Text, std::vector<size_t> Cuts, uint16_t CodePage,
                      size_t* Chunks = nullptr) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(Text.data());
  const size_t size = Text.size() * 2;
  std::vector<std::span<const uint8_t>> runs;
  size_t at = 0;
  Cuts.push_back(size);
  for (size_t cut : Cuts) {
    runs.emplace_back(bytes + at, cut - at);
    at = cut;
  }
  std::string out;
  size_t n = 0;
  EncodeUtf16Runs(runs, CodePage, [&](const std::string& Chunk) {
    out += Chunk;
    ++n;
  });
  if (Chunks) *Chunks = n;
  return out;
}

// Fault: each piece was converted on its own, splitting code units and
// surrogate pairs at piece boundaries and dropping a piece's odd byte.
TEST(IBCBlobTest, UnicodeChainIsEncodedAsOneStream) {
  const std::u16string text = u"a\U0001F600b\u00E9\u20AC";  // a, pair, b, é, €
  const std::string utf8 = ToUtf8(text);
  // Cut inside a unit, between the halves of the pair, and at odd offsets.
  for (const std::vector<size_t>& cuts :
       {std::vector<size_t>{}, {1}, {4}, {3, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}})
    EXPECT_EQ(EncodeCut(text, cuts, 65001), utf8) << cuts.size();
  // WIN1252: é is E9, € is 80.
  EXPECT_EQ(EncodeCut(u"\u00E9\u20AC", {3}, 1252), "\xE9\x80");
}

TEST(IBCBlobTest, UnicodeChunksNeverSplitASurrogatePair) {
  // 16,383 'x' then a pair: the pair straddles the first chunk's end.
  std::u16string text(16383, u'x');
  text += u"\U0001F600";
  text += std::u16string(20000, u'y');
  size_t chunks = 0;
  const std::string got = EncodeCut(text, {32767}, 65001, &chunks);
  EXPECT_EQ(got, ToUtf8(text));
  EXPECT_EQ(chunks, 3u);
  // Four-byte characters only: every chunk is still bounded by its string.
  std::u16string pairs;
  for (int i = 0; i < 20000; ++i) pairs += u"\U00010348";
  EXPECT_EQ(EncodeCut(pairs, {7, 40001}, 65001), ToUtf8(pairs));
}

TEST(IBCBlobTest, OddFinalByteIsKept) {
  const Bytes data = {'a', 0, 'b'};
  std::vector<std::span<const uint8_t>> runs = {std::span<const uint8_t>(data)};
  std::string out;
  EncodeUtf16Runs(runs, 65001, [&](const std::string& c) { out += c; });
  EXPECT_EQ(out, "ab");
}

TEST(IBCBlobTest, TextBlobCodePageFollowsTheConnection) {
  EXPECT_EQ(TextBlobCodePage(u"", true, false), 65001);
  EXPECT_EQ(TextBlobCodePage(u"UTF8", true, false), 65001);
  EXPECT_EQ(TextBlobCodePage(u"win1252", true, false), 1252);
  EXPECT_EQ(TextBlobCodePage(u"WIN1252", true, true), 65001);  // forced UTF-8
  EXPECT_EQ(TextBlobCodePage(u"NO_SUCH_SET", true, false), 65001);
}

}  // namespace
}  // namespace dbx
