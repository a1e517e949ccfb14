/* CRProps: the core's property-id table.
 *
 * Connections, transactions, commands and record sets exchange their
 * settings through `SetProp(id, value)` / `GetProp(id, value)`. The core
 * owns the ids 1 to 95 listed here; the InterBase layer's own ids start at
 * 1001 and live in its table. A class answers the ids it knows and passes
 * every other id to its base; an id no class knows fails an assertion whose
 * message is the id in decimal.
 *
 * Ids without a constant here are answered by number where a class knows
 * them (they carry no setting of their own). */
#pragma once

namespace dbx {

// Login values and connection switches (the abstract connection).
constexpr int prUsername = 1;
constexpr int prPassword = 2;
constexpr int prServer = 3;
// Set True around the disconnect of a lost connection by the reconnect
// loop; the abstract connection accepts it and keeps nothing.
constexpr int prConnectionLost = 4;
constexpr int prAutoCommit = 5;
constexpr int prScanParams = 7;
constexpr int prSQLType = 8;
constexpr int prRowsAffected = 9;

// Record-set fetch settings.
constexpr int prUniDirectional = 10;
constexpr int prFetchRows = 11;
constexpr int prFetchAll = 12;
constexpr int prLongStrings = 14;
constexpr int prFlatBuffers = 15;
constexpr int prConvertEOL = 16;
constexpr int prIndexFieldNames = 17;
constexpr int prDisconnectedMode = 19;

// Command switches.
constexpr int prDisableParamScan = 20;
constexpr int prQuoteNames = 21;

// Transaction settings.
constexpr int prIsolationLevel = 22;
constexpr int prTransactionReadOnly = 23;

// Connection target and numeric mapping.
constexpr int prDatabase = 24;
constexpr int prPort = 25;
constexpr int prMaxStringSize = 26;
constexpr int prEnableBCD = 27;
constexpr int prEnableFMTBCD = 28;

// Record-set behaviour.
constexpr int prReadOnly = 30;
constexpr int prLockFetchAll = 33;
constexpr int prDefaultSortType = 34;
constexpr int prFieldsAsString = 36;
constexpr int prExtendedFieldsInfo = 37;
constexpr int prDefaultValues = 38;
constexpr int prFieldOrigins = 39;
constexpr int prUseDescribeParams = 40;

// SSL options of the connection (kept, read by no transport).
constexpr int prSSLEnabled = 60;
constexpr int prSSLCA = 61;
constexpr int prSSLCert = 62;
constexpr int prSSLKey = 63;
constexpr int prSSLCipher = 64;
constexpr int prSSLIgnoreServerCertificateValidity = 65;
constexpr int prSSLIgnoreServerCertificateConstraints = 66;
constexpr int prSSLTrustServerCertificate = 67;
constexpr int prSSLIgnoreServerCertificateInsecurity = 68;

// Connection address family; record-set update settings.
constexpr int prIPVersion = 80;
constexpr int prFullRefresh = 81;
constexpr int prSetFieldsReadOnly = 82;
constexpr int prKeyFields = 83;
constexpr int prUpdatingTable = 84;

// Batch execution, Unicode, loader.
constexpr int prParamsProcessed = 88;
constexpr int prUseUnicode = 90;
constexpr int prBatchIters = 93;
constexpr int prBatchOffset = 94;
constexpr int prUseBlankValues = 95;

}  // namespace dbx
