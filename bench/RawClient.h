/* RawClient: the plain Firebird client API as the benchmarks' baseline, and
 * the benchmark database it prepares.
 *
 * Everything here calls libfbclient directly (linked, not loaded), which is
 * the point of the baseline: no layer between the caller and the client.
 * Failures raise std::runtime_error with the client's interpreted message.
 *
 *   RawAttachment   one attachment, detached when destroyed
 *   RawTransaction  one transaction, rolled back when destroyed unless
 *                   committed
 *   BenchDatabase   the benchmark database on the TCP server: created and
 *                   filled once, kept for the next run (or dropped at the
 *                   end in smoke mode) */
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dbxbench {

// Sizes of the work; the smoke sizes keep a CI run to a few seconds.
struct Sizes {
  int Connects = 200;
  int Blobs = 1000;
  uint32_t BlobBytes = 100 * 1024;
  int Rows = 1000000;  // the row table for the fetch and insert pairs
  // DBX_BENCH_SMOKE=1: a handful of each, in a database of its own.
  static Sizes FromEnvironment(bool& Smoke);
};

// Raises with the client's message when St holds an error.
void Check(const ISC_STATUS* St, const std::string& What);

// The DPB of a login.
std::vector<char> LoginDpb(const std::string& User, const std::string& Password);

class RawAttachment {
 public:
  RawAttachment(const std::string& Database, const std::vector<char>& Dpb);
  ~RawAttachment();
  RawAttachment(const RawAttachment&) = delete;
  RawAttachment& operator=(const RawAttachment&) = delete;
  isc_db_handle* Handle() { return &FHandle; }
  // Drops the database instead of detaching.
  void Drop();

 private:
  friend class BenchDatabase;
  RawAttachment() = default;
  isc_db_handle FHandle = 0;
};

class RawTransaction {
 public:
  explicit RawTransaction(RawAttachment& Db);
  ~RawTransaction();
  RawTransaction(const RawTransaction&) = delete;
  RawTransaction& operator=(const RawTransaction&) = delete;
  isc_tr_handle* Handle() { return &FHandle; }
  void Commit();

 private:
  isc_tr_handle FHandle = 0;
};

// Runs one statement without parameters on Tr.
void ExecuteImmediate(RawAttachment& Db, RawTransaction& Tr, const std::string& Sql);

// The bytes of benchmark blob Index (a pattern that differs per blob).
std::vector<uint8_t> BlobPattern(int Index, uint32_t Bytes);

// A checksum over a byte run, cheap enough not to dominate a read.
uint64_t Checksum(const uint8_t* Data, size_t Size, uint64_t Seed);

class BenchDatabase {
 public:
  // The database in the server's folder (DBX_TEST_DBDIR) over TCP: attaches
  // to it, or creates and fills it when it is missing or was left half
  // filled. A smoke database has a name of its own and is dropped when this
  // object goes.
  BenchDatabase(const Sizes& Size, bool Smoke);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  const std::string& ConnectString() const { return FConnect; }
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::vector<char>& Dpb() const { return FDpb; }
  // The blob IDs of the blob table in index order.
  const std::vector<ISC_QUAD>& BlobIds() const { return FBlobIds; }

 private:
  bool IsReady(RawAttachment& Db);
  void Create();
  void FillBlobs(RawAttachment& Db);
  void ReadBlobIds(RawAttachment& Db);

  Sizes FSize;
  bool FSmoke;
  std::string FConnect, FUser, FPassword;
  std::vector<char> FDpb;
  std::vector<ISC_QUAD> FBlobIds;
};

}  // namespace dbxbench
