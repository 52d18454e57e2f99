// SPDX-License-Identifier: MIT
#include "platform/pg.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <memory>

namespace trel::pg {
namespace {

// libpq's message up to its first line break: the rest is hints.
std::string FirstLine(const char* message) {
  // A null or empty message, or one that starts with a line break, ends up as "unknown error", so
  // the result is never empty. Connection::Fail compares against that exact text.
  std::string text = message != nullptr ? message : "";
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) {
    text.resize(end);
  }
  return text.empty() ? "unknown error" : text;
}

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string DescribeOptions(const PQconninfoOption* options) {
  std::string host;
  std::string port;
  std::string db;
  // The array ends at an entry whose keyword is null. Only host, hostaddr, port and dbname are
  // picked out, which keeps the password out of the text.
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    const std::string_view key = o->keyword;
    const char* value = o->val;
    if (value == nullptr || *value == '\0') {
      continue;
    }
    // A host name wins over hostaddr in whichever order they come; hostaddr is shown only while no
    // host has been found.
    if (key == "host" || (key == "hostaddr" && host.empty())) {
      host = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "dbname") {
      db = value;
    }
  }
  std::string out = "host " + (host.empty() ? std::string("(local socket)") : host);
  if (!port.empty()) {
    out += ", port " + port;
  }
  if (!db.empty()) {
    out += ", database " + db;
  }
  return out;
}

}  // namespace

std::string DescribeTarget(const std::string& conninfo) {
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, OptionsFree> given(
      PQconninfoParse(conninfo.c_str(), &error));
  PQfreemem(error);  // it may quote the string, password and all
  if (!given) {
    return {};
  }
  // What the connection would use: the string's values over the
  // environment's and the defaults.
  const std::unique_ptr<PQconninfoOption, OptionsFree> defaults(PQconndefaults());
  // The copies are shallow: their strings still belong to given and defaults, which must outlive
  // the call to DescribeOptions. The vector itself frees none of them.
  std::vector<PQconninfoOption> merged;
  for (PQconninfoOption* o = given.get(); o->keyword != nullptr; ++o) {
    PQconninfoOption copy = *o;
    if (copy.val == nullptr || *copy.val == '\0') {
      for (PQconninfoOption* d = defaults.get(); d != nullptr && d->keyword != nullptr; ++d) {
        if (std::string_view(d->keyword) == o->keyword) {
          copy.val = d->val;
        }
      }
    }
    merged.push_back(copy);
  }
  // The zeroed entry has a null keyword, which is where DescribeOptions stops.
  merged.push_back(PQconninfoOption{});
  return DescribeOptions(merged.data());
}

Result::~Result() { PQclear(result_); }

// Frees the result held so far and leaves the other one null. PQclear accepts null, so the
// moved-from object can still be destroyed.
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int Result::Rows() const { return PQntuples(result_); }

int Result::Columns() const { return PQnfields(result_); }

bool Result::IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string Result::Text(int row, int column) const {
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

// The whole field has to be a number: "42" gives 42, while "42x", an empty field and NULL (which
// libpq returns as empty text) all throw. Check IsNull first where NULL is possible.
std::int64_t Result::Int(int row, int column) const {
  const std::string text = Text(row, column);
  std::int64_t value = 0;
  const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || at != text.data() + text.size()) {
    throw Error("Central database: not a number where one was expected", false);
  }
  return value;
}

// PQcmdTuples gives the count as text, and an empty string for commands that have none; the value
// then stays 0.
std::uint64_t Result::Affected() const {
  const char* text = PQcmdTuples(result_);
  std::uint64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

Connection::Connection(const std::string& conninfo, const std::string& application) {
  // Parsed first and on its own, so that a malformed string is refused
  // without libpq's message (which quotes the string).
  char* parseError = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
  PQfreemem(parseError);
  if (parsed == nullptr) {
    throw Error("Central database: the connection string cannot be read (it is not repeated here)",
                false);
  }
  PQconninfoFree(parsed);
  // The whole connection string goes in as dbname, and the final 1 tells libpq to expand it into
  // its separate settings. The fallback name applies only when no application name is set
  // otherwise.
  const std::array<const char*, 3> keys = {"dbname", "fallback_application_name", nullptr};
  const std::array<const char*, 3> values = {conninfo.c_str(), application.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn_ == nullptr) {
    throw Error("Central database: out of memory", true);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish. Closing must happen
    // here, since the destructor does not run when the constructor throws.
    const std::string why = FirstLine(PQerrorMessage(conn_));
    const std::string where = DescribeTarget(conninfo);
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error("Cannot reach the central database (" + where + "): " + why, true);
  }
  // The server's notices are not ours to print.
  PQsetNoticeProcessor(
      conn_, [](void* /*arg*/, const char* /*message*/) {}, nullptr);
}

Connection::~Connection() { PQfinish(conn_); }

// Takes ownership of the result and frees it, so callers must not clear it themselves. The message
// and SQLSTATE are copied out first; without a usable message in the result, the connection's own
// is used.
void Connection::Fail(const std::string& what, pg_result* result) const {
  std::string sqlstate;
  std::string why;
  if (result != nullptr) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    sqlstate = state != nullptr ? state : "";
    why = FirstLine(PQresultErrorMessage(result));
    PQclear(result);
  }
  if (why.empty() || why == "unknown error") {
    why = FirstLine(PQerrorMessage(conn_));
  }
  // SQLSTATE class 08 is connection trouble, and the three 57P codes are a server shutting down,
  // crashed or not yet accepting connections. So 08006 counts as lost, while 23505, a unique
  // violation, does not while the connection still stands.
  const bool lost = PQstatus(conn_) == CONNECTION_BAD || sqlstate.starts_with("08") ||
                    sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03";
  throw Error("Central database (" + Target() + "): " + what + ": " + why, lost, sqlstate);
}

Result Connection::Exec(std::string_view sql, std::span<const Param> params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) {
    // The pointers borrow the text held by params, which stays alive through the call. A null
    // pointer is how libpq is told of SQL NULL.
    values.push_back(p.text() ? p.text()->c_str() : nullptr);
  }
  const std::string statement(sql);
  // Always the extended protocol: one statement, values apart from it.
  PGresult* result = PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  // TUPLES_OK also covers a query that found no rows. A missing result or any other status goes to
  // Fail, which frees the result.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Fail("statement failed", result);
  }
  return Result(result);
}

// On success the connection is in COPY mode and takes no other statement until CopyEnd or
// CopyAbort has run.
void Connection::CopyBegin(std::string_view sql) {
  const std::string statement(sql);
  PGresult* result =
      PQexecParams(conn_, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (result == nullptr || PQresultStatus(result) != PGRES_COPY_IN) {
    Fail("COPY failed", result);
  }
  PQclear(result);
}

void Connection::CopyData(std::string_view data) {
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) {
    Fail("COPY failed");
  }
}

void Connection::CopyEnd() {
  if (PQputCopyEnd(conn_, nullptr) != 1) {
    Fail("COPY failed");
  }
  // PQputCopyEnd only ends the sending; whether the server accepted the rows is known from this
  // result.
  PGresult* result = PQgetResult(conn_);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK) {
    // Read the connection clear before reporting.
    while (PGresult* more = PQgetResult(conn_)) {
      PQclear(more);
    }
    Fail("COPY failed", result);
  }
  PQclear(result);
  while (PGresult* more = PQgetResult(conn_)) {
    PQclear(more);
  }
}

void Connection::CopyAbort(const std::string& why) noexcept {
  // A non-null message makes the server fail the COPY. The resulting error is expected, so the
  // results are read and dropped to free the connection for the next command, such as a ROLLBACK.
  if (PQputCopyEnd(conn_, why.c_str()) == 1) {
    while (PGresult* result = PQgetResult(conn_)) {
      PQclear(result);
    }
  }
}

int Connection::BackendPid() const { return PQbackendPID(conn_); }

// Describes the live connection, unlike DescribeTarget, which works from the string and needs no
// connection.
std::string Connection::Target() const {
  std::string out = "host ";
  const char* host = PQhost(conn_);
  out += host != nullptr && *host != '\0' ? host : "(local socket)";
  const char* port = PQport(conn_);
  if (port != nullptr && *port != '\0') {
    out += ", port ";
    out += port;
  }
  const char* db = PQdb(conn_);
  if (db != nullptr && *db != '\0') {
    out += ", database ";
    out += db;
  }
  return out;
}

void CopyLine::Separate() {
  // A flag is needed because an empty line_ does not mean no field yet: Text("") then Int(7) must
  // give a tab and 7, not just 7.
  if (!first_) {
    line_ += '\t';
  }
  first_ = false;
}

void CopyLine::Null() {
  Separate();
  // Written directly, since Text would double the backslash. The literal text \N sent through Text
  // becomes \\N and so stays distinct from NULL.
  line_ += "\\N";
}

void CopyLine::Text(std::string_view text) {
  Separate();
  // Unescaped, a tab would start a new field and a newline a new row. A tab between a and b leaves
  // as a, backslash, t, b.
  for (const char c : text) {
    switch (c) {
      case '\\':
        line_ += "\\\\";
        break;
      case '\t':
        line_ += "\\t";
        break;
      case '\n':
        line_ += "\\n";
        break;
      case '\r':
        line_ += "\\r";
        break;
      default:
        line_ += c;
    }
  }
}

void CopyLine::Int(std::int64_t value) {
  Separate();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char text[24];
  const auto [at, ec] = std::to_chars(text, text + sizeof text, value);
  line_.append(text, at);
}

void CopyLine::Bytes(std::span<const std::uint8_t> bytes) {
  Separate();
  // bytea's hex form, its backslash doubled for COPY's own escaping.
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes 0A FF become \\x0aff; COPY reduces that to \x0aff, which bytea input reads as two
  // bytes. An empty span gives \\x, an empty value and not NULL.
  line_ += "\\\\x";
  for (const std::uint8_t b : bytes) {
    line_ += kHex[b >> 4];
    line_ += kHex[b & 0xF];
  }
}

// Appends, so many rows can gather in one buffer before CopyData. Resetting both members lets the
// same object build the next line.
void CopyLine::EndTo(std::string& out) {
  out += line_;
  out += '\n';
  line_.clear();
  first_ = true;
}

}  // namespace trel::pg
