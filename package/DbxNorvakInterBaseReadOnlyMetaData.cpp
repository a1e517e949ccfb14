/* DbxNorvakInterBaseReadOnlyMetaData: the metadata command factory. */
#include "package/DbxNorvakInterBaseReadOnlyMetaData.h"

#include "package/DbxNorvakInterBaseMetaDataReader.h"
#include "package/framework/DBXFramework.h"

namespace dbx {

// The reader starts without a context; the caller hands it one through SetContext.
std::unique_ptr<TDBXBaseMetaDataReader> TDBXNorvakInterBaseMetaDataCommandFactory::CreateMetaDataReader() {
  return std::make_unique<TDBXNorvakInterbaseMetaDataReader>();
}

// A second registration replaces the first, because the registry stores each name with
// insert_or_assign.
void TDBXNorvakInterBaseMetaDataCommandFactory::RegisterMetaDataCommandFactory() {
  TDBXClassRegistry::Instance().RegisterClass(
      ClassName, [] { return std::make_unique<TDBXNorvakInterBaseMetaDataCommandFactory>(); });
}

// Removing a name that was never registered does nothing.
void TDBXNorvakInterBaseMetaDataCommandFactory::UnRegisterMetaDataCommandFactory() {
  TDBXClassRegistry::Instance().UnregisterClass(ClassName);
}

}  // namespace dbx
