// The database the metadata server tests describe: tables (one with a
// mixed-case quoted name, one whose name holds an apostrophe), a view,
// a selectable and an executable procedure with parameters, a package,
// and unique, non-unique and primary-key indexes.
#pragma once

namespace dbx::test {

// A statement split over several lines stands in parentheses: the split
// is meant, not a missing comma.
inline constexpr const char* kMetaDataSchema[] = {
    ("CREATE TABLE EMPLOYEE (ID INTEGER NOT NULL PRIMARY KEY, FIRST_NAME VARCHAR(50), CODE CHAR(10) DEFAULT 'X', "
     "BIG BIGINT, AMOUNT NUMERIC(15,2), SMALLNUM NUMERIC(4,0), D9 DECIMAL(9,2), ACODE CHAR(10) CHARACTER SET "
     "ASCII, NOTES BLOB SUB_TYPE TEXT)"),
    "CREATE INDEX IX_EMP_NAME ON EMPLOYEE (FIRST_NAME)",
    "CREATE UNIQUE DESCENDING INDEX UQ_EMP_CODE ON EMPLOYEE (CODE)",
    "CREATE TABLE \"Mixed Case\" (\"Col\" INTEGER)",
    "CREATE TABLE \"O'BRIEN\" (A INTEGER)",
    "CREATE VIEW PHONE_LIST AS SELECT ID, FIRST_NAME FROM EMPLOYEE",
    ("CREATE PROCEDURE GET_EMP (EMP_ID INTEGER, EMP_NAME VARCHAR(20)) RETURNS (NAME VARCHAR(50), TOTAL "
     "NUMERIC(15,2)) AS BEGIN FOR SELECT FIRST_NAME, AMOUNT FROM EMPLOYEE WHERE ID = :EMP_ID INTO :NAME, :TOTAL "
     "DO SUSPEND; END"),
    "CREATE PROCEDURE ADD_EMP (EMP_ID INTEGER) AS BEGIN INSERT INTO EMPLOYEE (ID) VALUES (:EMP_ID); END",
    "CREATE PACKAGE PKG AS BEGIN PROCEDURE P_IN_PKG (X INTEGER) RETURNS (Y INTEGER); END",
    ("CREATE PACKAGE BODY PKG AS BEGIN PROCEDURE P_IN_PKG (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X; "
     "SUSPEND; END END"),
};

}  // namespace dbx::test
