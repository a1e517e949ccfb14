/* IBCBlobText: the UTF-16 text of a Unicode TIBCBlob to and from the
 * server's bytes; see IBCBlob.h.
 *
 * The piece chain holds UTF-16LE code units, but pieces are cut at any byte:
 * a code unit may straddle two pieces and a surrogate pair two chunks. The
 * chain is therefore encoded as one stream, in chunks that never end between
 * the halves of a pair, and every conversion goes into a string that grows
 * as needed, so no code page (up to four bytes per character) can overflow
 * a buffer. Reading decodes the server's bytes whole, with the same code
 * page that writing encodes with. */
#include <cstring>
#include <string>

#include "core/TextConv.h"
#include "core/Unicode.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"

namespace dbx {

namespace {

constexpr uint16_t kUtf8 = 65001;
// Code units per conversion: even at four bytes per unit the encoded chunk
// stays near one segment.
constexpr size_t kChunkUnits = 16384;

}  // namespace

namespace IBCClasses {

void EncodeUtf16Runs(std::span<const std::span<const uint8_t>> Runs, uint16_t CodePage,
                     const std::function<void(const std::string&)>& Sink) {
  std::u16string chunk;
  chunk.reserve(kChunkUnits + 1);
  auto flush = [&](bool last) {
    char16_t keep = 0;
    const bool hold = !last && !chunk.empty() && TextConv::IsHighSurrogate(chunk.back());
    if (hold) {
      keep = chunk.back();
      chunk.pop_back();
    }
    if (!chunk.empty()) Sink(IBCCall::StringToCodePage(chunk, CodePage));
    chunk.clear();
    if (hold) chunk.push_back(keep);
  };
  int pendingByte = -1;  // the low byte of a unit that continues in the next run
  for (std::span<const uint8_t> run : Runs) {
    for (uint8_t b : run) {
      if (pendingByte < 0) {
        pendingByte = b;
        continue;
      }
      chunk.push_back(static_cast<char16_t>(pendingByte | (b << 8)));
      pendingByte = -1;
      if (chunk.size() >= kChunkUnits) flush(false);
    }
  }
  // An odd final byte is kept as a unit of its own rather than dropped.
  if (pendingByte >= 0) chunk.push_back(static_cast<char16_t>(pendingByte));
  flush(true);
}

uint16_t TextBlobCodePage(std::u16string_view ConnectionCharset, bool IsFirebird, bool ForceUtf8) {
  if (ForceUtf8 || ConnectionCharset.empty()) return kUtf8;
  for (const TCharsetMap& row : IBCCall::CharsetTable) {
    if (!row.CharSetName.empty() && Unicode::SameText(row.CharSetName, ConnectionCharset))
      return IsFirebird ? row.FBCodePage : row.IBCodePage;
  }
  return kUtf8;
}

}  // namespace IBCClasses

uint16_t TIBCBlob::TextCodePage() const {
  if (FColumnCodePage) return *FColumnCodePage;
  if (!FConnection) return IBCClasses::TextBlobCodePage(u"", false, FForceEncodeToUtf8);
  // The character set the server converts text blobs to and from: on a
  // Unicode connection the Unicode one it attached with, not the one named.
  return IBCClasses::TextBlobCodePage(FConnection->ConnectionCharset(), FConnection->IsFBServer(),
                                      FForceEncodeToUtf8);
}

void TIBCBlob::WriteChainAsText() {
  std::vector<std::span<const uint8_t>> runs;
  for (TPieceHeader* p = FirstPiece(); p != nullptr; p = p->Next)
    runs.emplace_back(TCRBlobData::PieceData(p), static_cast<size_t>(p->Used));
  IBCClasses::EncodeUtf16Runs(runs, TextCodePage(), [this](const std::string& Bytes) {
    WriteBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<uint32_t>(Bytes.size()));
  });
}

std::u16string TIBCBlob::AsText() {
  if (IsUnicode()) return AsWideString();
  const TBytes bytes = AsBytes();
  return IBCCall::CodePageToString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   TextCodePage());
}

void TIBCBlob::ConvertReadText() {
  std::string bytes;
  bytes.reserve(GetData()->GetSize());
  for (TPieceHeader* p = FirstPiece(); p != nullptr; p = p->Next)
    bytes.append(reinterpret_cast<const char*>(TCRBlobData::PieceData(p)), static_cast<size_t>(p->Used));
  const std::u16string text = IBCCall::CodePageToString(bytes, TextCodePage());
  GetData()->Clear();
  if (text.empty()) return;
  const auto size = static_cast<int32_t>(text.size() * 2);
  TPieceHeader* piece = nullptr;
  AllocPiece(piece, size);
  std::memcpy(TCRBlobData::PieceData(piece), text.data(), static_cast<size_t>(size));
  piece->Used = size;
  AppendPiece(piece);
}

}  // namespace dbx
