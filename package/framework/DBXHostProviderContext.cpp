/* DBXHostProviderContext: vendor properties and queries through the
 * driver's exports. */
#include "package/framework/DBXHostProviderContext.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/MemUtils.h"

namespace dbx {

namespace {

constexpr std::u16string_view kTextMarker = u"CAST(? AS VARCHAR(252))";
// Each marker's declaration: an input text of up to 252 characters.
// The framework's type number of a decimal in its formatted form.
constexpr std::int64_t kFmtBcdType = 25;
// The sub-type of a blob whose bytes are UTF-16 text.
constexpr std::int64_t kWideMemoSubType = 32;
// kTextBytes is the buffer size in bytes: 252 UTF-16 units at 2 bytes each, plus 2 for the
// terminating null, so 252 * 2 + 2 = 506. kParameterIn is passed as the direction argument when
// each parameter is declared.
constexpr std::int64_t kParameterIn = 1, kTextLength = 252, kTextBytes = kTextLength * 2 + 2;

// Only ASCII letters, digits, '_' and '$' continue a name, so a ':' followed by a blank, '=' or
// another ':' is copied through unchanged.
bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$';
}

// Text without the blanks that end it.
std::u16string TrimmedRight(std::u16string Text) {
  // The string is taken by value, so the caller's moved-in or copied text is shortened in place
  // and returned without another copy.
  Text.resize(MemUtils::WithoutTrailingBlanks<char16_t>(Text.data(), Text.size()));
  return Text;
}

// The error of a failed step: the step, the result's name and the message
// the driver keeps on Handle (none when Handle is null).
TDBXHostError HostError(const dbxhost::DriverLibrary& Library, dbxhost::Result Result, dbxhost::Handle Handle,
                        std::string_view Step) {
  // The message reads "step: result name", for example "prepare: <result name>", with the driver's
  // message appended only when it has one.
  std::string message = std::string(Step) + ": " + dbxhost::ResultName(Result);
  // The driver is asked for a message only when there is a handle; the "get driver" step passes
  // null because no driver exists yet.
  const std::string detail = Handle != nullptr ? dbxhost::ToUtf8(Library.ErrorMessage(Handle)) : std::string();
  if (!detail.empty()) message += ": " + detail;
  return TDBXHostError(Result, message);
}

// Closes a handle of the driver when the scope ends.
struct THandleCloser {
  // The closer keeps a reference to the API table, so the table must outlive the closer.
  const dbxhost::DriverApi& Api;
  dbxhost::Handle Handle = nullptr;
  // This runs on every exit from the scope, including an exception from Check, so a failed
  // prepare, bind or execute does not leave the command open.
  ~THandleCloser() {
    if (Handle != nullptr) Api.DBXBase_Close(Handle);
  }
};

}  // namespace

// ---- TDBXHostConnection ------------------------------------------------------------------

TDBXHostConnection::TDBXHostConnection(const dbxhost::DriverLibrary& Library, const TDBXProperties& Properties)
    : FLibrary(Library) {
  const dbxhost::DriverApi& api = FLibrary.Api();
  dbxhost::Properties pairs;
  // The list is copied once and used twice, first to get the driver and then to connect.
  for (const auto& [name, value] : Properties.Pairs()) pairs.Add(name, value);
  // The error is built before Close, because HostError reads the message kept on the failing
  // handle and Close would close that handle. A constructor that throws never runs the destructor,
  // so the cleanup has to happen here.
  auto fail = [this](dbxhost::Result result, dbxhost::Handle handle, std::string_view step) {
    TDBXHostError error = HostError(FLibrary, result, handle, step);
    Close();
    throw error;
  };
  dbxhost::Result r = api.DBXLoader_GetDriver(pairs.Count(), pairs.Names(), pairs.Values(), nullptr, &FDriver);
  if (r != dbxhost::DBXErrNone) fail(r, nullptr, "get driver");
  r = api.DBXDriver_CreateConnection(FDriver, &FConnection);
  // From this step on, the error message is taken from the driver or connection handle that
  // failed.
  if (r != dbxhost::DBXErrNone) fail(r, FDriver, "create connection");
  r = api.DBXConnection_Connect(FConnection, pairs.Count(), pairs.Names(), pairs.Values());
  if (r != dbxhost::DBXErrNone) fail(r, FConnection, "connect");
}

// Close skips null handles, so it also copes with a connection that was never made.
TDBXHostConnection::~TDBXHostConnection() { Close(); }

void TDBXHostConnection::Close() noexcept {
  // The connection is closed before the driver that made it.
  if (FConnection != nullptr) FLibrary.Api().DBXBase_Close(FConnection);
  if (FDriver != nullptr) FLibrary.Api().DBXBase_Close(FDriver);
  // Resetting both handles makes a second Close harmless, as happens when fail has already closed
  // them.
  FConnection = FDriver = nullptr;
}

// ---- TDBXHostProviderContext -----------------------------------------------------------

std::u16string TDBXHostProviderContext::GetVendorProperty(std::u16string_view Name) {
  // The name is copied so that c_str gives the export a null-terminated text, which a string_view
  // need not be.
  const std::u16string name(Name);
  // The buffer holds 256 UTF-16 units and its size is passed in bytes: 256 * 2 = 512.
  std::u16string buffer(256, u'\0');
  const dbxhost::Result r = FLibrary.Api().DBXConnection_GetVendorProperty(
      FConnection, name.c_str(), buffer.data(), static_cast<std::int64_t>(buffer.size() * sizeof(char16_t)));
  // Any failure, including a property the driver lacks, gives empty text rather than an error,
  // unlike ExecuteQuery.
  if (r != dbxhost::DBXErrNone) return {};
  // The text is kept up to the null the driver writes after it.
  buffer.resize(buffer.find(u'\0'));
  return buffer;
}

// For example, "A = :NAME AND B = 'x:y'" becomes "A = CAST(? AS VARCHAR(252)) AND B = 'x:y'" and
// NAME is appended to Order. Order is appended to, never cleared.
std::u16string TDBXHostProviderContext::ReplaceNamedParameters(std::u16string_view Sql,
                                                               std::vector<std::u16string>& Order) {
  std::u16string out;
  bool quoted = false;
  for (std::size_t i = 0; i < Sql.size(); ++i) {
    const char16_t c = Sql[i];
    // Each apostrophe flips the state, so a doubled '' inside a literal flips twice and the text
    // stays quoted.
    if (c == u'\'') quoted = !quoted;
    // A colon is copied as is when it is inside quotes, is the last character, or is not followed
    // by a name character.
    if (quoted || c != u':' || i + 1 >= Sql.size() || !IsNameChar(Sql[i + 1])) {
      out += c;
      continue;
    }
    std::size_t end = i + 1;
    while (end < Sql.size() && IsNameChar(Sql[end])) ++end;
    // A name used twice is appended twice, and each use gets its own marker and position.
    Order.emplace_back(Sql.substr(i + 1, end - i - 1));
    out += kTextMarker;
    // The next pass of the loop starts at the first character after the name.
    i = end - 1;
  }
  return out;
}

void TDBXHostProviderContext::Check(dbxhost::Result Result, dbxhost::Handle Handle, std::string_view Step) const {
  if (Result == dbxhost::DBXErrNone) return;
  throw HostError(FLibrary, Result, Handle, Step);
}

std::unique_ptr<TDBXTable> TDBXHostProviderContext::ExecuteQuery(
    std::u16string_view Sql, const std::vector<TDBXQueryParameter>& Parameters) {
  const dbxhost::DriverApi& api = FLibrary.Api();
  std::vector<std::u16string> order;
  const std::u16string sql = ReplaceNamedParameters(Sql, order);
  // The closer is declared before CreateCommand writes the handle into it, so the command is
  // closed on every later failure.
  THandleCloser command{api};
  Check(api.DBXConnection_CreateCommand(FConnection, u"Dbx.SQL", &command.Handle), FConnection, "create command");
  // Prepare is given the number of markers found in the text.
  Check(api.DBXCommand_Prepare(command.Handle, sql.c_str(), static_cast<std::int64_t>(order.size())),
        command.Handle, "prepare");
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TDBXValue* value = nullptr;
    // The loop does not stop at a match, so when two parameters share a name the last one wins; a
    // name with no match leaves value null.
    for (const TDBXQueryParameter& p : Parameters)
      if (p.Name == order[i]) value = &p.Value;
    // Parameters are bound by marker position, counted from 0.
    const auto ordinal = static_cast<std::int64_t>(i);
    const std::u16string text = value != nullptr ? value->AsString() : std::u16string();
    // Every marker is declared as an input wide-text parameter of 252 characters (506 bytes),
    // whatever the value's own type.
    Check(api.DBXParameterRow_SetParameterType(command.Handle, ordinal, order[i].c_str(), 0, kParameterIn,
                                               TDBXDataTypes::WideStringType, 0, kTextBytes, kTextLength, 0),
          command.Handle, "declare parameter");
    // A missing parameter and a null value both bind SQL NULL.
    Check(value == nullptr || value->IsNull()
              ? api.DBXWritableRow_SetNull(command.Handle, ordinal)
              : api.DBXWritableRow_SetWideString(command.Handle, ordinal, text.c_str()),
          command.Handle, "set parameter");
  }
  dbxhost::Handle reader = nullptr;
  Check(api.DBXCommand_Execute(command.Handle, &reader), command.Handle, "execute");
  // When the statement gives no reader, the result is a table with no columns and no rows.
  if (reader == nullptr) return std::make_unique<TDBXRowsTable>(0, std::vector<TDBXValueRow>{});
  return ReadRows(reader);
}

std::unique_ptr<TDBXTable> TDBXHostProviderContext::ReadRows(dbxhost::Handle Reader) const {
  const dbxhost::DriverApi& api = FLibrary.Api();
  std::int64_t count = 0;
  Check(api.DBXReader_GetColumnCount(Reader, &count), Reader, "column count");
  std::vector<TColumn> columns(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::u16string name(257, u'\0');
    std::int64_t precision = 0, flags = 0;
    TColumn& column = columns[static_cast<std::size_t>(i)];
    // The ordinal is stored so that ReadValue can read each column on its own.
    column.Ordinal = i;
    // Type, sub-type, length and scale are kept in the column and decide how ReadValue reads it.
    Check(api.DBXReader_GetColumnMetadata(Reader, i, name.data(), &column.Type, &column.SubType, &column.Length,
                                          &precision, &column.Scale, &flags),
          Reader, "column metadata");
  }
  std::vector<TDBXValueRow> rows;
  for (;;) {
    const dbxhost::Result r = api.DBXReader_Next(Reader);
    // EOF ends the rows; any other result except success throws through Check.
    if (r == dbxhost::DBXErrEOF) break;
    Check(r, Reader, "next row");
    TDBXValueRow& row = rows.emplace_back();
    // Values are read in column order, so each row's width equals the column count.
    for (const TColumn& column : columns) row.push_back(ReadValue(Reader, column));
  }
  return std::make_unique<TDBXRowsTable>(static_cast<int>(count), std::move(rows));
}

// Texts (without the blanks that pad fixed-length ones), integers, exact
// numerics without a scale and text blobs, which is what the metadata
// queries return; a column of any other type is an error.
TDBXValue TDBXHostProviderContext::ReadValue(dbxhost::Handle Reader, const TColumn& Column) const {
  const dbxhost::DriverApi& api = FLibrary.Api();
  const std::int64_t Ordinal = Column.Ordinal;
  std::int32_t isNull = 0;
  switch (Column.Type) {
    case TDBXDataTypes::AnsiStringType: {
      // One unit more than the column length is allocated for the terminator; a negative length
      // counts as 0.
      std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(Column.Length, 0)) + 1, '\0');
      Check(api.DBXRow_GetString(Reader, Ordinal, bytes.data(), &isNull), Reader, "read text");
      bytes.resize(bytes.find('\0'));
      return isNull != 0 ? TDBXValue() : TDBXValue(TrimmedRight(dbxhost::ToUtf16(bytes)));
    }
    case TDBXDataTypes::WideStringType: {
      std::u16string text(static_cast<std::size_t>(std::max<std::int64_t>(Column.Length, 0)) + 1, u'\0');
      Check(api.DBXRow_GetWideString(Reader, Ordinal, text.data(), &isNull), Reader, "read text");
      text.resize(text.find(u'\0'));
      return isNull != 0 ? TDBXValue() : TDBXValue(TrimmedRight(std::move(text)));
    }
    case TDBXDataTypes::Int16Type: {
      std::int16_t v = 0;
      Check(api.DBXRow_GetInt16(Reader, Ordinal, &v, &isNull), Reader, "read integer");
      // A TDBXValue holds only 64-bit integers, so 16- and 32-bit values are widened.
      return isNull != 0 ? TDBXValue() : TDBXValue(std::int64_t{v});
    }
    case TDBXDataTypes::Int32Type: {
      std::int32_t v = 0;
      Check(api.DBXRow_GetInt32(Reader, Ordinal, &v, &isNull), Reader, "read integer");
      return isNull != 0 ? TDBXValue() : TDBXValue(std::int64_t{v});
    }
    case TDBXDataTypes::BcdType:
    case kFmtBcdType:
      // For example, NUMERIC(18,0) reads as an integer, while NUMERIC(18,2) breaks out of the
      // switch to the error below.
      if (Column.Scale != 0) break;
      [[fallthrough]];
    case TDBXDataTypes::Int64Type: {
      std::int64_t v = 0;
      Check(api.DBXRow_GetInt64(Reader, Ordinal, &v, &isNull), Reader, "read integer");
      return isNull != 0 ? TDBXValue() : TDBXValue(v);
    }
    case TDBXDataTypes::BlobType: {
      std::int64_t size = 0, read = 0;
      // The length is read first to size the buffer; a null blob returns a null value without
      // reading bytes.
      Check(api.DBXRow_GetByteLength(Reader, Ordinal, &size, &isNull), Reader, "blob length");
      if (isNull != 0) return {};
      std::string bytes(static_cast<std::size_t>(size), '\0');
      Check(api.DBXRow_GetBytes(Reader, Ordinal, 0, reinterpret_cast<std::uint8_t*>(bytes.data()), size, 0, size,
                                &read, &isNull),
            Reader, "read blob");
      // Only the bytes the driver reports as read are kept, with the count clamped to between 0
      // and size.
      bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(read, 0, size)));
      if (Column.SubType != kWideMemoSubType) return TDBXValue(dbxhost::ToUtf16(bytes));
      // A wide memo comes as UTF-16.
      std::u16string text(bytes.size() / 2, u'\0');
      // The bytes are copied as they are, in the host's byte order.
      std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
      return TDBXValue(std::move(text));
    }
    default: break;
  }
  // The column is counted from 1 in the message, for example "read column 3: type 7 scale 0 is not
  // read".
  throw TDBXHostError(dbxhost::DBXErrNotSupported, "read column " + std::to_string(Ordinal + 1) + ": type " +
                                                       std::to_string(Column.Type) + " scale " +
                                                       std::to_string(Column.Scale) + " is not read");
}

}  // namespace dbx
