// SPDX-License-Identifier: MIT
// A thin wrapper of libpq: a connection and its results owned and freed,
// every value bound as a parameter (never written into a statement), and
// COPY ... FROM STDIN in text format with its escaping. Credentials come
// only the way libpq reads them (the connection string, a password file,
// a service file, the environment); no text of ours ever repeats the
// connection string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/io.h"

struct pg_conn;
struct pg_result;

namespace trel::pg {

// What went wrong, without the connection string. `lost`: the server
// could not be reached or the connection broke (the work may be retried);
// `sqlstate`: the server's error code where it sent one.
class Error : public PlatformError {
 public:
  Error(const std::string& what, bool lost, std::string sqlstate = {})
      : PlatformError(what), lost_(lost), sqlstate_(std::move(sqlstate)) {}
  [[nodiscard]] bool lost() const { return lost_; }
  [[nodiscard]] const std::string& sqlstate() const { return sqlstate_; }

 private:
  bool lost_;
  std::string sqlstate_;
};

// Where a connection string leads, for messages: "host H, port P, database
// D" of what it names (the environment's defaults where it names none).
// Never its password or other keys. Empty when it cannot be parsed.
std::string DescribeTarget(const std::string& conninfo);

// A value bound to a statement: text, or NULL.
class Param {
 public:
  Param(std::nullopt_t /*null*/) {}                    // NOLINT(google-explicit-constructor)
  Param(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Param(std::string_view text) : text_(text) {}        // NOLINT(google-explicit-constructor)
  Param(const char* text) : text_(text) {}             // NOLINT(google-explicit-constructor)
  Param(std::int64_t value) : text_(std::to_string(value)) {}   // NOLINT
  Param(std::uint64_t value) : text_(std::to_string(value)) {}  // NOLINT
  Param(std::uint32_t value) : text_(std::to_string(value)) {}  // NOLINT
  Param(int value) : text_(std::to_string(value)) {}            // NOLINT
  template <class T>
  Param(const std::optional<T>& v) {  // NOLINT(google-explicit-constructor)
    if (v) {
      *this = Param(*v);
    }
  }
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  ~Result();
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  [[nodiscard]] int Rows() const;
  [[nodiscard]] int Columns() const;
  [[nodiscard]] bool IsNull(int row, int column) const;
  [[nodiscard]] std::string Text(int row, int column) const;
  [[nodiscard]] std::int64_t Int(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  [[nodiscard]] std::uint64_t Affected() const;

 private:
  pg_result* result_;
};

class Connection {
 public:
  // Connects; throws Error (lost() when the server cannot be reached or
  // turns the login down). `application` names the program to the server
  // unless the connection string names it.
  Connection(const std::string& conninfo, const std::string& application);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement, values as $1, $2, ... Throws Error.
  Result Exec(std::string_view sql, std::span<const Param> params = {});
  Result Exec(std::string_view sql, std::initializer_list<Param> params) {
    return Exec(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // COPY ... FROM STDIN: Begin, data in any pieces, End. Throws Error;
  // after an error the statement (and the transaction) has failed.
  void CopyBegin(std::string_view sql);
  void CopyData(std::string_view data);
  void CopyEnd();
  // Ends the COPY as failed (the statement and the transaction fail), so
  // that the connection can go on; never throws.
  void CopyAbort(const std::string& why) noexcept;

  [[nodiscard]] int BackendPid() const;
  // "host H, port P, database D" of this connection.
  [[nodiscard]] std::string Target() const;

 private:
  [[noreturn]] void Fail(const std::string& what, pg_result* result = nullptr) const;
  pg_conn* conn_ = nullptr;
};

// One line of COPY's text format: fields separated by tabs, backslash,
// tab, newline and carriage return escaped, \N for NULL, raw bytes as a
// bytea in hex. Text fields must be valid in the connection's encoding.
class CopyLine {
 public:
  void Null();
  void Text(std::string_view text);
  void Int(std::int64_t value);
  void Bytes(std::span<const std::uint8_t> bytes);
  template <class T>
  void IntOrNull(const std::optional<T>& v) {
    if (v) {
      Int(static_cast<std::int64_t>(*v));
    } else {
      Null();
    }
  }
  // Ends the line and appends it to `out`.
  void EndTo(std::string& out);

 private:
  void Separate();
  std::string line_;
  bool first_ = true;
};

}  // namespace trel::pg
