/* IBCError: see IBCError.h. */
#include "interbase/IBCError.h"

#include <ibase.h>

#include <algorithm>
#include <array>

namespace dbx {

EIBCError::EIBCError(int32_t errorCode, int32_t errorNumber, std::u16string errorMsg, std::u16string sqlErrorMsg)
    : ECRError(errorCode, std::move(errorMsg)), FSQLErrorMsg(std::move(sqlErrorMsg)), FErrorNumber(errorNumber) {}

// The binary search needs kLost sorted, and the static_assert stops the build if the client
// header's numbers would leave it unsorted.
bool EIBCError::IsFatalError(int32_t errorNumber) noexcept {
  // Sorted for the binary search.
  static constexpr std::array<int32_t, 7> kLost = {isc_shutdown,     isc_conn_lost,     isc_network_error,
                                                   isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                                                   isc_att_shutdown};
  static_assert(std::is_sorted(kLost.begin(), kLost.end()));
  return std::binary_search(kLost.begin(), kLost.end(), errorNumber);
}

namespace IBCError {
// The view is copied into an owned string before the throw, so the message outlives the caller's
// buffer.
void RaiseError(std::u16string_view msg) { throw Exception(std::u16string(msg)); }
}  // namespace IBCError

}  // namespace dbx
