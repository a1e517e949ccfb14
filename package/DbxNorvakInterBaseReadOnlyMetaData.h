/* DbxNorvakInterBaseReadOnlyMetaData: the metadata command factory the
 * framework finds by the class name in the drivers' "MetaDataPackageLoader"
 * property; it makes the package's metadata reader. */
#pragma once

#include <string_view>

#include "package/framework/DBXMetaData.h"

namespace dbx {

class TDBXNorvakInterBaseMetaDataCommandFactory : public TDBXMetaDataCommandFactory {
 public:
  static constexpr std::u16string_view ClassName = u"TDBXNorvakInterBaseMetaDataCommandFactory";
  // A new reader; the caller owns it and gives it its context.
  std::unique_ptr<TDBXBaseMetaDataReader> CreateMetaDataReader() override;
  // Adds or removes the class under ClassName in the framework's class registry.
  static void RegisterMetaDataCommandFactory();
  static void UnRegisterMetaDataCommandFactory();
};

}  // namespace dbx
