// A node's address as the cluster uses it: the name a node announces itself by, the one a
// redirect sends a client to, and the `node=` parameter of the URL the balancer routes by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::server {

// An address an operator may give a node: 1 to 200 letters, digits and . : - _ (a host name or
// IP address and a port, say). Nothing else, since it also names the node's subject on the bus
// and a server line of the balancer's configuration.
bool validNodeAddress(std::string_view address);

// The value of the first `key=` in a URL's query (what follows '?'), percent-decoded; nullopt when
// absent or when its escapes are broken.
std::optional<std::string> queryParam(std::string_view query, std::string_view key);

// `url` fit for a log line or an error: a user name, password or token before '@' becomes "***"
// (nats://zelvo:SECRET@host:4222 → nats://***@host:4222); anything else is left as it is.
std::string withoutCredentials(std::string_view url);

}  // namespace zelvo::server
