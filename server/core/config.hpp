// Tunables of the services, with production defaults. zelvo-server fills this from its config file;
// in-process users (tests, simulation) construct it and change what they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/core/types.hpp"

namespace zelvo::server {

// Backoff of failed attempts under one key: `freeFailures` pass unhindered; from then on each
// failure makes the key wait baseDelay, doubling per further failure, at most maxDelay. A key with
// no failure for `forgetAfter` starts afresh.
struct BackoffRule {
    unsigned freeFailures = 5;
    Millis baseDelay = 1000;
    Millis maxDelay = 15LL * 60 * 1000;
    Millis forgetAfter = 3600LL * 1000;
};

struct CoreConfig {
    // Tokens.
    Millis sessionTtl = 30LL * 24 * 3600 * 1000;  // backend session token
    Millis realtimeTtl = 24LL * 3600 * 1000;      // real-time and chat token
    Millis recoveryTtl = 3600LL * 1000;           // account-recovery code
    // argon2id cost; tests lower these to the library minimum.
    unsigned long long pwOpsLimit = 2;             // crypto_pwhash_OPSLIMIT_INTERACTIVE
    std::size_t pwMemLimit = 64ULL * 1024 * 1024;  // crypto_pwhash_MEMLIMIT_INTERACTIVE
    std::size_t minPasswordLength = 6;
    std::size_t maxPasswordLength = 128;

    // Field bounds.
    std::size_t maxIdLength = 128;  // custom ids, social ids, app ids
    std::size_t maxEmailLength = 254;
    std::size_t maxNameLength = 64;  // user names, display names
    std::size_t maxDataKeyLength = 64;
    std::size_t maxDataValueLength = 16 * 1024;
    std::size_t maxDataKeysPerWrite = 64;
    std::size_t maxDataKeysPerPlayer = 256;
    std::size_t maxFriends = 500;
    std::size_t maxFeedbackLength = 4096;
    std::size_t maxBlocks = 500;         // players one player may block
    std::size_t maxReportLength = 1000;  // bytes of a report's reason
    int matchRetentionDays = 90;         // match records older than this are deleted
    int matchGatherMs = 50;              // how long the steps of match records gather per write

    // The wallet: the coins a new account starts with, what sharing a match's result pays (once
    // per match) and what each link pays.
    std::int64_t startingCoins = 20000;
    std::int64_t shareRewardCoins = 50;
    std::int64_t linkRewardCoins = 15000;  // adding an e-mail sign-in, linking the social network: once each
    std::int64_t inviteRewardCoins = 250;  // per person invited from the social network, once each

    // The store. Purchases are redeemed against receipts signed with receiptKey (raw bytes; empty:
    // none can be). With sandboxStore on, the server also serves a sandbox store that sells gem packs
    // without payment and signs their receipts: for local play and testing, never in production.
    bool sandboxStore = false;
    std::string receiptKey;

    // Failed e-mail sign-ins: per account (the address asked for, known or not) and per client
    // address, which many players behind one network share, hence its larger allowance.
    BackoffRule signInPerAccount{};
    BackoffRule signInPerClient{20, 1000, 15LL * 60 * 1000, 3600LL * 1000};
    std::size_t maxThrottledKeys = 100'000;  // per throttle; the stalest go first beyond it

    // Recovery mail.
    unsigned recoveryMailsPerHour = 3;  // per address and per account; more are quietly dropped
    std::string mailFrom = "no-reply@zelvo.invalid";
    std::string recoveryUrl;  // when set, the mail links to recoveryUrl + "?code=..."

    // House ads' rewarded video: its length on the server's clock, and what watching it to the
    // end pays (once per completion token).
    int adVideoSeconds = 15;
    std::int64_t adRewardCoins = 250;
};

// The social-network stand-in.
struct SocialConfig {
    Millis tokenTtl = 24LL * 3600 * 1000;
    std::size_t maxUsers = 100'000;
    std::size_t maxTokens = 200'000;  // live access tokens; expired ones are swept
    BackoffRule loginPerUser{};
    BackoffRule loginPerClient{20, 1000, 15LL * 60 * 1000, 3600LL * 1000};
    std::size_t maxThrottledKeys = 100'000;
};

struct RealtimeConfig {
    Millis reconnectGrace = 10'000;  // a dropped player's seat is kept this long
    // What the room may tell a seat in grace, to give it when it comes back; beyond that the
    // seat ends at once.
    std::size_t maxMissedMessages = 4096;
    std::size_t maxRoomNameLength = 64;
    std::size_t maxPlayersPerRoom = 16;
    std::size_t maxProperties = 32;  // per room and per player
    std::size_t maxPropertyKeyLength = 32;
    std::size_t maxPropertyValueLength = 4096;
    std::size_t maxEventTextLength = 8192;
    std::size_t maxRoomsPerLobby = 100'000;
    // One account: rooms it holds a seat in (seats kept for a reconnect count), and connections
    // at once over every game version.
    std::size_t maxRoomsPerPlayer = 4;
    std::size_t maxConnectionsPerPlayer = 4;
    // Room-list updates a second to each lobby member; the changes in between go in one update,
    // each room as it stands then. 0: every change at once (in-process services, whose timer
    // nobody drives).
    std::size_t lobbyUpdatesPerSecond = 4;
    // Room events a blocked player's are not delivered to the player who blocked them: the quick-chat
    // phrase, the emoji and the friend request. Every other code (throws, moves, turns) reaches
    // every member, or the devices of a match would disagree.
    std::vector<std::uint8_t> blockableEvents = {175, 176, 177};
    // Refereed matches: the game's turn time, and what a seat is given on top of it before the
    // server ends its turn for it.
    Millis turnTime = 20'000;
    Millis turnGrace = 3'000;
    // The entry fees a refereed room may play for (the game's tables); a room naming another fee
    // does not start. A room naming none plays for nothing.
    std::vector<std::int64_t> entryFees = {500, 2000, 10000, 50000, 250000, 1000000, 2000000, 5000000};
};

struct ChatConfig {
    std::size_t maxChannelNameLength = 64;
    std::size_t maxChannelsPerUser = 16;
    std::size_t maxMessageLength = 2048;
    std::size_t maxFriendsPerUser = 500;
};

// The record store's connection bounds (PostgreSQL; SQLite is a local file with one connection).
struct StoreConfig {
    int connectTimeoutMs = 5000;     // one connection attempt, TCP and start-up together
    int statementTimeoutMs = 10000;  // one statement; the connection is dropped after it
    int poolSize = 8;                // connections shared by the worker threads
    int startRetrySeconds = 30;      // start-up keeps trying to connect this long, with backoff
};

}  // namespace zelvo::server
