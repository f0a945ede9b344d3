#pragma once

// The store's tables, made and changed by numbered migrations. Each gateway of a fleet applies
// the missing ones as it starts; an advisory lock makes gateways that start together take turns,
// so each migration runs once and every gateway starts on the whole schema.

#include <string_view>
#include <vector>

#include "kvt_format/result.h"
#include "pg_store/pg_connection.h"

namespace kvt::pg {

struct Migration {
  int version;
  std::vector<std::string_view> statements;
};

// Every migration, oldest first.
const std::vector<Migration>& Migrations();
// The version the last migration makes.
int SchemaVersion();

// Brings the database to SchemaVersion(); a Failure when it cannot, or when a newer gateway
// has made it newer than this one knows.
Result<Done> Migrate(Connection& connection);
// The version the database is at; 0 for one no gateway has set up.
Result<int> DatabaseVersion(Connection& connection);

}  // namespace kvt::pg
