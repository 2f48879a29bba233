// The one way server/net includes Boost.Beast and Asio. Boost 1.74's headers use std::exchange and
// operator<< without including <utility> and <ostream>, so those come first.
#pragma once

#include <ostream>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
