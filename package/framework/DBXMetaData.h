/* DBXMetaData: the framework's metadata side, as a stand-in of this
 * project's own: the metadata command factory a package registers by class
 * name, the base metadata reader and the base metadata writer. */
#pragma once

#include <memory>

namespace dbx {

class TDBXBaseMetaDataReader;

// Made by the class registry from the class name in a driver's
// "MetaDataPackageLoader" property; makes the driver's metadata reader.
class TDBXMetaDataCommandFactory {
 public:
  virtual ~TDBXMetaDataCommandFactory() = default;
  virtual std::unique_ptr<TDBXBaseMetaDataReader> CreateMetaDataReader() = 0;
};

class TDBXBaseMetaDataReader {
 public:
  virtual ~TDBXBaseMetaDataReader() = default;
};

class TDBXBaseMetaDataWriter {
 public:
  virtual ~TDBXBaseMetaDataWriter() = default;
};

}  // namespace dbx
