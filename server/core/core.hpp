// zelvo server core: the services the game signs into, as plain objects with no sockets.
//
// What it does: accounts and sign-in, per-player data, friends, server functions, tokens and
// recovery mail (BackendService and its parts), real-time rooms (RealtimeHub) and chat
// (ChatHub). The same objects serve the network front (server/net) and in-process use: the game's
// tests and simulation run many devices against one BackendService, RealtimeHub and ChatHub.
// What it may include: the standard library, nlohmann-json and libsodium; storage only through the
// Store interface (server/store implements it), no sockets.
//
// Entry points:
//   types.hpp       Millis, Error/ErrorCode, Result<T>, Clock (SystemClock, ManualClock)
//   store.hpp       Store: the storage interface and its records
//   config.hpp      CoreConfig, RealtimeConfig, ChatConfig: tunables and bounds
//   backend.hpp     BackendService: every backend operation, session-checked
//   accounts.hpp    Accounts; player_data.hpp PlayerData; friends.hpp Friends;
//   functions.hpp   Functions; tokens.hpp Tokens; mailer.hpp Mailer, OutboxMailer
//   social.hpp      SocialNetwork (provider interface), SocialStandIn
//   realtime.hpp    RealtimeHub, RealtimePeer, the rt:: messages
//   chat.hpp        ChatHub, ChatPeer, the chat:: messages
//
// Threading: BackendService and its parts are thread-safe. A RealtimeHub and a ChatHub belong to
// the one thread that drives them.
#pragma once

#include "server/core/backend.hpp"
#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"
