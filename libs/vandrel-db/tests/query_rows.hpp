#pragma once
// A database's answer to a query in a form tests compare.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace vandrel::db::testing_rows {

// Every row of the query, its columns joined by "|" (NULL as "-").
inline std::vector<std::string> query_rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n" << sql;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i) row += '|';
      const auto* text = sqlite3_column_text(statement, i);
      row += text ? reinterpret_cast<const char*>(text) : "-";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace vandrel::db::testing_rows
