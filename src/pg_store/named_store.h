#pragma once

// A store named where the settings name one (kvtgate.conf's store, kvtconv's --state): a
// postgresql:// URI is this database; any other name is a SQLite file's path.

#include <memory>
#include <string>
#include <string_view>

#include "pg_store/pg_store.h"

namespace kvt::pg {

// Whether a store's name is a PostgreSQL URI (postgresql:// or postgres://).
bool NamesPostgres(std::string_view store);

// Opens the database a URI names for the gateway named gatewayName (empty: the host alone).
// A Failure for a URI libpq cannot read, or one that holds a password (it belongs in a passfile:
// a URI is printed, logged and copied), and as PgStore::Open fails.
Result<std::unique_ptr<PgStore>> OpenNamedStore(const std::string& uri,
                                                std::string_view gatewayName,
                                                int keepPairsDays);

}  // namespace kvt::pg
