// A throwaway PostgreSQL for tests: started on first use in a temporary directory on a free
// loopback port, stopped when the process exits. ZELVO_PG_URL names an existing server instead.
// Each freshDatabase() is a new, empty database, so tests never see each other's rows.
#pragma once

#include <optional>
#include <string>

namespace zelvo::test {

class PgCluster {
  public:
    // The shared cluster, or nullptr (with the reason in skipReason()) when PostgreSQL is absent.
    static PgCluster* get();
    static const std::string& skipReason();

    // A connection URL of a new empty database.
    std::string freshDatabase();
    ~PgCluster();

  private:
    PgCluster() = default;
    bool start();
    std::string baseUrl_;  // without a database name
    std::string dir_;      // empty when an outside server is used
    std::string bin_;
    int port_ = 0;
    int next_ = 0;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
int freeLoopbackPort();

}  // namespace zelvo::test
