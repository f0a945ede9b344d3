#pragma once

// One connection to a PostgreSQL server, and the rows a statement gave: libpq's handles owned by
// values, so that nothing is left open on any path. Statements run only through Run, whose values
// travel as parameters beside the SQL text, never inside it.
//
// Values go and come as bytes (libpq's binary format), so that a UID or a Message-ID with bytes
// the database's encoding refuses is stored as it came; numbers go as text, cast in the SQL.

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvt_format/result.h"

namespace kvt::pg {

struct ConnectionRelease {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct RowsRelease {
  void operator()(PGresult* result) const { PQclear(result); }
};

// One parameter of a statement: bytes (for a bytea or text parameter) or a number's text (for a
// parameter the SQL casts, "$2::integer").
// Bytes are lent (they outlive the statement); a number's text is the parameter's own.
class Param {
 public:
  static Param Bytes(std::string_view value) { return Param(value, {}, true); }
  static Param Number(long long value) { return Param({}, std::to_string(value), false); }

  std::string_view Value() const { return binary_ ? bytes_ : std::string_view(number_); }
  // NUL-terminated, as libpq reads a parameter in text format.
  const char* Data() const { return binary_ ? bytes_.data() : number_.c_str(); }
  bool Binary() const { return binary_; }

 private:
  Param(std::string_view bytes, std::string number, bool binary)
      : bytes_(bytes), number_(std::move(number)), binary_(binary) {}
  std::string_view bytes_;
  std::string number_;
  bool binary_;
};

// What a statement gave: its rows, each column's bytes, or none for SQL NULL.
class Rows {
 public:
  explicit Rows(std::unique_ptr<PGresult, RowsRelease> result) : result_(std::move(result)) {}
  int Count() const { return PQntuples(result_.get()); }
  std::optional<std::string> Value(int row, int column) const;

 private:
  std::unique_ptr<PGresult, RowsRelease> result_;
};

class Connection {
 public:
  // Connects as conninfo says (a postgresql:// URI); a Failure says why it could not.
  static Result<Connection> Open(const std::string& conninfo);

  // Runs one statement; a Failure names what the server said, with its SQLSTATE.
  Result<Rows> Run(std::string_view sql, const std::vector<Param>& params = {});
  // The SQLSTATE of the last statement that failed ("23505" for a unique key taken); empty when
  // the server gave none (the connection broke).
  const std::string& LastState() const { return lastState_; }
  // Whether the connection is lost: a pool drops it instead of lending it again.
  bool Broken() const;

 private:
  explicit Connection(PGconn* connection) : connection_(connection) {}
  std::unique_ptr<PGconn, ConnectionRelease> connection_;
  std::string lastState_;
};

// The step every failure of the store names.
inline constexpr std::string_view kStep = "PostgreSQL store";

// A Failure of the store: "WHAT: DETAIL".
Failure StoreFailure(std::string_view what, std::string_view detail = {});

}  // namespace kvt::pg
