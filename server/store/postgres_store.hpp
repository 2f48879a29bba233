// PostgresStore: the production store over libpq. `url` is a libpq connection string or URI
// ("postgresql://user@host:port/db"). Every wait on the server is bounded: a connection attempt
// by connectTimeoutMs, a statement by statementTimeoutMs (after which the connection is dropped,
// since its state is unknown). A broken connection is re-established on its next use.
#pragma once

#include <string>

#include "server/core/config.hpp"
#include "server/store/sql_store.hpp"

namespace zelvo::server {

class PostgresStore final : public SqlStore {
  public:
    // Connects and brings the schema up to date. Throws StoreError.
    explicit PostgresStore(const std::string& url, const StoreConfig& config = {});
};

}  // namespace zelvo::server
