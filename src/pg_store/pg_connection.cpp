#include "pg_store/pg_connection.h"

#include <array>

namespace kvt::pg {

namespace {

// The server's message without its trailing newline.
std::string Trimmed(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

Failure StoreFailure(std::string_view what, std::string_view detail) {
  Failure failure;
  failure.step = std::string(kStep);
  failure.reason = std::string(what);
  if (!detail.empty()) failure.reason += ": " + std::string(detail);
  return failure;
}

std::optional<std::string> Rows::Value(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

Result<Connection> Connection::Open(const std::string& conninfo) {
  // Defaults first: what the URI says overrides them. A server that does not answer is a
  // failure after seconds, not a decision held for the mail server's whole timeout; a statement
  // waiting on a lock ends the same way.
  static constexpr std::array<const char*, 5> keywords = {"connect_timeout", "application_name",
                                                          "options", "dbname", nullptr};
  const std::array<const char*, 5> values = {"10", "kvt", "-c statement_timeout=30000",
                                             conninfo.c_str(), nullptr};
  PGconn* raw = PQconnectdbParams(keywords.data(), values.data(), 1);
  Connection connection(raw);
  if (raw == nullptr) return StoreFailure("cannot connect", "out of memory");
  if (PQstatus(raw) != CONNECTION_OK) {
    return StoreFailure("cannot connect", Trimmed(PQerrorMessage(raw)));
  }
  // The server's notices ("already exists, skipping") are no failure, and no one reads a
  // daemon's standard error, where libpq would print them.
  PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
  return connection;
}

bool Connection::Broken() const { return PQstatus(connection_.get()) != CONNECTION_OK; }

Result<Rows> Connection::Run(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& param : params) {
    values.push_back(param.Data());
    lengths.push_back(static_cast<int>(param.Value().size()));
    formats.push_back(param.Binary() ? 1 : 0);
  }
  const std::string text(sql);
  std::unique_ptr<PGresult, RowsRelease> result(
      PQexecParams(connection_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                   values.data(), lengths.data(), formats.data(), 1));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    lastState_.clear();
    return Rows(std::move(result));
  }
  const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  lastState_ = state != nullptr ? state : "";
  std::string detail = result ? Trimmed(PQresultErrorMessage(result.get())) : std::string();
  if (detail.empty()) detail = Trimmed(PQerrorMessage(connection_.get()));
  return StoreFailure("statement failed", detail);
}

}  // namespace kvt::pg
