/* DBXHostProviderContext: the framework's provider context over one
 * connection of the driver library, through the host stand-in's typed entry
 * points (the driver's exports, as a framework calls them).
 *
 * It borrows the library and the connection handle; both must outlive it.
 * Vendor properties are read with DBXConnection_GetVendorProperty. A query
 * is prepared as a "Dbx.SQL" command with each :NAME marker replaced by a
 * typed "?" marker (a text parameter, so that "? IS NULL" has a type), its
 * parameters declared and set by position, executed, and its rows read into
 * memory: texts lose the blanks that pad them (the system tables' names are
 * fixed-length), exact numerics without a scale read as integers, text
 * blobs as texts. A failed step, or a column of a type it does not read,
 * raises TDBXHostError with the driver's result and message. */
#pragma once

#include <stdexcept>

#include "tools/DbxHost.h"
#include "package/framework/DBXFramework.h"
#include "package/framework/DBXMetaData.h"

namespace dbx {

class TDBXHostError : public std::runtime_error {
 public:
  TDBXHostError(dbxhost::Result Result, const std::string& Message)
      : std::runtime_error(Message), FResult(Result) {}
  dbxhost::Result Result() const noexcept { return FResult; }

 private:
  dbxhost::Result FResult;
};

// A connection of the driver library made from a driver's property list,
// as the framework makes one: the driver comes from the loader export given
// the whole list (which names the entry function and the framework
// version), and the connection is connected with every pair of the list.
// Owns both handles and closes them when destroyed; the library must
// outlive it. A failed step raises TDBXHostError and leaves nothing open.
class TDBXHostConnection {
 public:
  TDBXHostConnection(const dbxhost::DriverLibrary& Library, const TDBXProperties& Properties);
  ~TDBXHostConnection();
  TDBXHostConnection(const TDBXHostConnection&) = delete;
  TDBXHostConnection& operator=(const TDBXHostConnection&) = delete;

  dbxhost::Handle Handle() const noexcept { return FConnection; }

 private:
  void Close() noexcept;

  const dbxhost::DriverLibrary& FLibrary;
  dbxhost::Handle FDriver = nullptr;
  dbxhost::Handle FConnection = nullptr;
};

class TDBXHostProviderContext : public TDBXProviderContext {
 public:
  TDBXHostProviderContext(const dbxhost::DriverLibrary& Library, dbxhost::Handle Connection)
      : FLibrary(Library), FConnection(Connection) {}

  std::u16string GetVendorProperty(std::u16string_view Name) override;
  std::unique_ptr<TDBXTable> ExecuteQuery(std::u16string_view Sql,
                                          const std::vector<TDBXQueryParameter>& Parameters) override;

  // Sql with each :NAME outside quoted texts replaced by a text marker;
  // Order receives the names in marker order.
  static std::u16string ReplaceNamedParameters(std::u16string_view Sql, std::vector<std::u16string>& Order);

 private:
  std::unique_ptr<TDBXTable> ReadRows(dbxhost::Handle Reader) const;
  struct TColumn {
    std::int64_t Ordinal = 0, Type = 0, SubType = 0, Length = 0, Scale = 0;
  };
  TDBXValue ReadValue(dbxhost::Handle Reader, const TColumn& Column) const;
  void Check(dbxhost::Result Result, dbxhost::Handle Handle, std::string_view Step) const;

  const dbxhost::DriverLibrary& FLibrary;
  dbxhost::Handle FConnection;
};

}  // namespace dbx
