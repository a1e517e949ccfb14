/* IBCError: the InterBase layer's exceptions.
 *
 *   EIBCError    a failed client-library call: the SQL code (`ErrorCode`,
 *                from ECRError), the server's error number (status word 1),
 *                the message lines and the SQL error text. It knows which
 *                error numbers mean that the connection to the server is
 *                lost (`IsFatalError`).
 *   RaiseError   raises the general exception (dbx::Exception, not
 *                EIBCError) with a message of the InterBase layer.
 *
 * Turning a status vector into these texts is TGDS::GetIBError (IBCCall);
 * the connection's and transaction's reporting routines build and raise
 * EIBCError from it. Messages never hold a password. */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/CRTypes.h"

namespace dbx {

class EIBCError : public ECRError {
 public:
  // errorCode: the SQL code (isc_sqlcode); errorNumber: the server's error
  // number; errorMsg: the exception message; sqlErrorMsg: the SQL error
  // text. Sender starts null.
  EIBCError(int32_t errorCode, int32_t errorNumber, std::u16string errorMsg, std::u16string sqlErrorMsg);

  const std::u16string& SQLErrorMsg() const noexcept { return FSQLErrorMsg; }
  int32_t ErrorNumber() const noexcept { return FErrorNumber; }
  // The object the error concerns: borrowed, never owned; the system never
  // sets it.
  void* Sender() const noexcept { return FSender; }
  void SetSender(void* sender) noexcept { FSender = sender; }

  // True exactly for the error numbers that mean the connection to the
  // server is lost: shutdown, connection lost, network error, network read
  // and write errors, lost database connection, attachment shut down.
  static bool IsFatalError(int32_t errorNumber) noexcept;

 private:
  std::u16string FSQLErrorMsg;
  int32_t FErrorNumber;
  void* FSender = nullptr;
};

namespace IBCError {
// Throws dbx::Exception with `msg`.
[[noreturn]] void RaiseError(std::u16string_view msg);
}  // namespace IBCError

}  // namespace dbx
