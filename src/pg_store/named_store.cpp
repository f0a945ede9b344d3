/*
 * Recognises PostgreSQL store names and opens such a store. The URI is parsed by libpq only to
 * check it. A URI holding a password is refused. Otherwise the URI is passed unchanged to
 * PgStore::Open, together with the gateway's identity and the number of days to keep pairs.
 */
#include "pg_store/named_store.h"

#include <libpq-fe.h>

namespace kvt::pg {

bool NamesPostgres(std::string_view store) {
  // Only the scheme prefix counts here. The rest of the URI is checked when OpenNamedStore parses
  // it.
  return store.starts_with("postgresql://") || store.starts_with("postgres://");
}

Result<std::unique_ptr<PgStore>> OpenNamedStore(const std::string& uri,
                                                std::string_view gatewayName,
                                                int keepPairsDays) {
  // On failure libpq may set error to a message it allocated, which is freed with PQfreemem. The
  // options are freed by PQconninfoFree on every return.
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(uri.c_str(), &error), &PQconninfoFree);
  if (!options) {
    Failure failure = StoreFailure("cannot read the store's URI", error != nullptr ? error : "");
    PQfreemem(error);
    while (!failure.reason.empty() && failure.reason.back() == '\n') failure.reason.pop_back();
    return failure;
  }
  // The option array ends at an entry whose keyword is null.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
      return StoreFailure("the store's URI holds a password",
                          "put it in a passfile (passfile= or PGPASSFILE)");
    }
  }
  StoreSettings settings;
  settings.uri = uri;
  settings.owner = GatewayIdentity(gatewayName);
  settings.keepPairsDays = keepPairsDays;
  return PgStore::Open(std::move(settings));
}

}  // namespace kvt::pg
