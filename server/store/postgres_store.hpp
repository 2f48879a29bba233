// PostgresStore: the production store over libpq. `url` is a libpq connection string or URI
// ("postgresql://user@host:port/db"). The connection is re-established when it breaks.
#pragma once

#include <string>

#include "server/store/sql_store.hpp"

namespace zelvo::server {

class PostgresStore final : public SqlStore {
  public:
    // Connects and brings the schema up to date. Throws StoreError.
    explicit PostgresStore(const std::string& url);
};

}  // namespace zelvo::server
