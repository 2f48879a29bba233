// Backend operations in-process: sign-in flows, player data permissions, friends, functions,
// tokens and recovery mail.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "server/core/realtime.hpp"
#include "server/core_fixture.hpp"

namespace zelvo::server {
namespace {

using test::CoreWorld;

// The custom id is the key of the account: the first sign-in creates a player, a later one with
// the same id finds that player again. The second argument says whether an unknown id may create
// an account.
TEST(Accounts, CustomIdCreatesOnceAndAnswersTheNewFlag) {
    CoreWorld w;
    auto first = w.backend->signInWithCustomId("3f2b-device", true);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->newlyCreated);
    EXPECT_EQ(first->playerId.size(), 16u);
    EXPECT_EQ(first->playerId.find("_BOT"), std::string::npos);
    auto again = w.backend->signInWithCustomId("3f2b-device", true);
    EXPECT_EQ(again->playerId, first->playerId);
    EXPECT_FALSE(again->newlyCreated);
    // A repeated sign-in opens a new session for the same player, so the token differs while the
    // player id stays.
    EXPECT_NE(again->sessionToken, first->sessionToken);
    // With creation turned off, an unknown id is answered with NotFound instead of a new account.
    EXPECT_EQ(w.backend->signInWithCustomId("other", false).error().code, ErrorCode::NotFound);
    // Refused before any account is looked up or made, even though creation is allowed: an empty
    // id, one of 129 characters, one with a control character, and bytes that are not valid UTF-8.
    for (std::string bad :
         {std::string(), std::string(129, 'x'), std::string("a\x01b"), std::string("\xff\xfe")})
        EXPECT_EQ(w.backend->signInWithCustomId(bad, true).error().code, ErrorCode::InvalidInput);
}

// What a simulation replays: the ids a world hands out under one seed. Tokens stay secret.
struct IdsOfAWorld {
    std::vector<std::string> ids, tokens;
    // Builds a whole world of its own, signs in two guests and opens one room, so `ids` ends up
    // with two player ids and a room name. Tokens are kept apart because they are expected to
    // behave differently under a seed.
    static IdsOfAWorld make() {
        CoreWorld w;
        IdsOfAWorld out;
        for (const char* device : {"dev-a", "dev-b"}) {
            auto r = w.guest(device);
            out.ids.push_back(r.playerId);
            out.tokens.push_back(r.sessionToken);
        }
        // A minimal peer that remembers the name of the room it joined and ignores other messages.
        // It is declared before the hub, so it is destroyed after the hub that was given a
        // reference to it.
        struct Quiet final : RealtimePeer {
            std::string room;
            void deliver(const RealtimeMessage& m) override {
                if (auto* j = std::get_if<rt::JoinedRoom>(&m)) room = j->room.name;
            }
            void kick(const Error&) override {}
        } peer;
        RealtimeHub hub{w.clock, RealtimeConfig{}};
        // The peer's room name is read right after this call, so the test relies on the joined
        // message being delivered before createRoom returns.
        hub.createRoom(hub.connect(peer, out.ids[0], "app", "1"), CreateRoomOptions{});
        out.ids.push_back(peer.room);
        return out;
    }
};

TEST(Ids, ASeedRepeatsPlayerIdsAndRoomNamesOnItsThreadButNeverTokens) {
    IdsOfAWorld first, second, otherThread;
    {
        // The seed lasts as long as this block. Its destructor must run before the second block,
        // which starts the same sequence from its beginning.
        ScopedIdSeed seed(5);
        first = IdsOfAWorld::make();
        // The thread runs while the seed is in force and is joined at once, so `otherThread` is
        // complete when it is compared. Its ids still differ, which shows that a seed counts for
        // the thread that set it.
        std::thread([&] { otherThread = IdsOfAWorld::make(); }).join();
    }
    {
        ScopedIdSeed seed(5);
        second = IdsOfAWorld::make();
    }
    EXPECT_EQ(first.ids, second.ids);
    EXPECT_EQ(first.ids[0].size(), 16u);
    // A seed fixes the sequence but does not repeat one value: two guests in one world still get
    // different ids.
    EXPECT_NE(first.ids[0], first.ids[1]);
    EXPECT_NE(first.tokens, second.tokens);
    EXPECT_NE(otherThread.ids, first.ids);
    {
        ScopedIdSeed seed(6);
        EXPECT_NE(IdsOfAWorld::make().ids, first.ids);
    }
    // Without a seed, ids are random again.
    EXPECT_NE(IdsOfAWorld::make().ids, first.ids);
    // Two worlds made one after the other without a seed must not agree either.
    EXPECT_NE(IdsOfAWorld::make().ids, IdsOfAWorld::make().ids);
}

TEST(Accounts, EmailRegistrationSignInAndItsErrors) {
    CoreWorld w;
    auto reg = w.backend->registerWithEmail("Ana@Example.org", "secret1", "");
    ASSERT_TRUE(reg.ok()) << reg.error().message;
    EXPECT_TRUE(reg->newlyCreated);
    // Reads the account straight from the store, because the service's answer does not carry the
    // password hash.
    auto stored = w.store.findAccount(AccountKey::PlayerId, reg->playerId);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means the hash
    // begins with the Argon2id marker. The next check makes sure the plain password is not stored
    // along with it.
    EXPECT_EQ(stored->passwordHash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(stored->passwordHash.find("secret1"), std::string::npos);

    auto in = w.backend->signInWithEmail("ana@example.ORG", "secret1");
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->playerId, reg->playerId);
    EXPECT_FALSE(in->newlyCreated);

    // A wrong password and an unknown address give the same code, so a failed sign-in does not
    // tell whether the address is registered. Text that is not an address is refused as input.
    struct Case {
        std::string email, password;
        ErrorCode code;
    } cases[] = {
        {"ana@example.org", "wrong-pass", ErrorCode::WrongCredentials},
        {"nobody@example.org", "secret1", ErrorCode::WrongCredentials},
        {"not-an-address", "secret1", ErrorCode::InvalidInput},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.backend->signInWithEmail(c.email, c.password).error().code, c.code) << c.email;
    // The address counts as taken although it was registered with capitals, and the different
    // password makes no difference.
    EXPECT_EQ(w.backend->registerWithEmail("ana@example.org", "secret2", "").error().code,
              ErrorCode::AlreadyExists);
    // Five characters are too short for a password, while the seven of "secret1" pass above.
    EXPECT_EQ(w.backend->registerWithEmail("bo@example.org", "12345", "").error().code,
              ErrorCode::InvalidInput);
}

TEST(Accounts, GuestAddsUsernamePasswordOnce) {
    CoreWorld w;
    auto g = w.guest("dev-1");
    auto other = w.backend->registerWithEmail("taken@example.org", "secret1", "").value();
    // The address belongs to another account. The refusal must leave the guest unchanged, since
    // the same guest adds a free address right below.
    EXPECT_EQ(
        w.backend->addUsernamePassword(g.sessionToken, "nick", "taken@example.org", "secret1").error().code,
        ErrorCode::AlreadyExists);
    ASSERT_TRUE(w.backend->addUsernamePassword(g.sessionToken, "nick", "me@example.org", "secret1").ok());
    // Signing in with the new address leads to the guest's own player id, so the credentials were
    // added to the existing account and no second one was made.
    EXPECT_EQ(w.backend->signInWithEmail("me@example.org", "secret1")->playerId, g.playerId);
    // Username and address are both new here, so AlreadyExists can only come from the guest having
    // credentials already.
    EXPECT_EQ(
        w.backend->addUsernamePassword(g.sessionToken, "nick2", "me2@example.org", "secret1").error().code,
        ErrorCode::AlreadyExists);
    EXPECT_EQ(w.backend->addUsernamePassword("bogus", "n", "x@example.org", "secret1").error().code,
              ErrorCode::Unauthorized);
    (void)other;
}

// Names other players see: no character that reorders the text around it or takes no room,
// so no name passes for another; letters of every script stay.
TEST(Accounts, NamesRefuseBidiControlsAndZeroWidthCharactersButNoScript) {
    CoreWorld w;
    auto g = w.guest("dev-names");
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"\u0632\u0644\u0641\u0648", true},  // Arabic
        {"\u05E9\u05DC\u05D5\u05DD", true},  // Hebrew
        {"Ana \u00E9\u00E8 \u4E2D", true},
        {"evil\u202Etxt.exe", false},  // right-to-left override
        {"a\u202Ab", false},
        {"a\u2066b\u2069", false},
        {"\u200Fname", false},
        {"\u200Ename", false},
        {"\u061Cname", false},  // Arabic letter mark
        {"ad\u200Bmin", false},
        {"ad\u200Cmin", false},
        {"ad\u200Dmin", false},
        {"ad\u2060min", false},
        {"\uFEFFadmin", false},
    };
    // Gives each registration an address of its own, so that it can fail only because of the name
    // and not because of a repeated address.
    int n = 0;
    for (const auto& c : cases) {
        // The same names go through both ways of setting a display name, which must agree. A check
        // in one of them alone would let a refused name in through the other.
        EXPECT_EQ(w.backend->setDisplayName(g.sessionToken, c.name).ok(), c.ok) << c.name;
        std::string email = "n" + std::to_string(n++) + "@example.org";
        EXPECT_EQ(w.backend->registerWithEmail(email, "secret1", c.name).ok(), c.ok) << c.name;
    }
    // The username of a guest is a third way in. The session is valid and the address unused, so
    // the name alone causes the refusal.
    EXPECT_EQ(w.backend->addUsernamePassword(g.sessionToken, "ad\u200Bmin", "g@example.org", "secret1")
                  .error()
                  .code,
              ErrorCode::InvalidInput);
}

TEST(Accounts, SocialSignInCreatesAndForcedLinkMovesTheSocialAccount) {
    CoreWorld w;
    ASSERT_TRUE(w.social.createUser("fb-ana", "Ana", "http://pics/ana.png", "pw-ana-1").ok());
    // The social network hands out the token, and the backend is given nothing but that token to
    // find out who is signing in.
    std::string token =
        w.social.login("fb-ana", "pw-ana-1", {"public_profile", "email"}).value()["accessToken"];
    auto first = w.backend->signInWithSocial(token, true);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->newlyCreated);
    EXPECT_FALSE(w.backend->signInWithSocial(token, true)->newlyCreated);

    auto guest = w.guest("dev-2");
    // The social account already belongs to the player created above, so linking it to the guest
    // without force is a conflict and moves nothing.
    EXPECT_EQ(w.backend->linkSocial(guest.sessionToken, token, false).error().code, ErrorCode::Conflict);
    ASSERT_TRUE(w.backend->linkSocial(guest.sessionToken, token, true).ok());
    // After the forced link the same token signs in as the guest: the social account now points to
    // the guest's player and no longer to the first one.
    EXPECT_EQ(w.backend->signInWithSocial(token, true)->playerId, guest.playerId);
    // A token the social network did not issue is refused even though creation is allowed, so no
    // account comes from it.
    EXPECT_EQ(w.backend->signInWithSocial("0123", true).error().code, ErrorCode::Unauthorized);
    EXPECT_EQ(w.social.login("fb-ana", "wrong", {}).error().code, ErrorCode::WrongCredentials);
}

TEST(Accounts, SessionTokensAreCheckedAndExpire) {
    CoreWorld w;
    auto g = w.guest("dev-3");
    EXPECT_EQ(w.backend->whoAmI(g.sessionToken).value(), g.playerId);
    EXPECT_EQ(w.backend->whoAmI(std::string(64, '0')).error().code, ErrorCode::Unauthorized);
    // The realtime token is issued from a valid session and leads back to the same player, but it
    // is checked by a different call.
    auto rt = w.backend->getRealtimeToken(g.sessionToken, "rt-app").value();
    EXPECT_EQ(w.backend->checkRealtimeToken(rt), g.playerId);
    // A token of one kind never passes for another.
    EXPECT_FALSE(w.backend->checkRealtimeToken(g.sessionToken));
    EXPECT_EQ(w.backend->whoAmI(rt).error().code, ErrorCode::Unauthorized);
    // One millisecond past the session lifetime both kinds of token have run out. The test moves
    // the world's own clock, so it does not have to wait.
    w.clock.advance(w.backend->config().sessionTtl + 1);
    EXPECT_EQ(w.backend->whoAmI(g.sessionToken).error().code, ErrorCode::Unauthorized);
    EXPECT_FALSE(w.backend->checkRealtimeToken(rt));
}

TEST(PlayerData, OwnerWritesOthersReadPublicEntriesOnly) {
    CoreWorld w;
    auto a = w.guest("dev-a"), b = w.guest("dev-b");
    // The last argument makes the written entries public. "Note" below is written with false and
    // should be visible to its owner alone.
    ASSERT_TRUE(
        w.backend->updatePlayerData(a.sessionToken, {{"TotalEarnings", "500"}, {"PlayerName", "Ana"}}, true).ok());
    ASSERT_TRUE(w.backend->updatePlayerData(a.sessionToken, {{"Note", "mine"}}, false).ok());
    // Time must move between the writes, or the later comparison of the two update times could not
    // tell the rewritten entry from the untouched one.
    w.clock.advance(5000);
    ASSERT_TRUE(w.backend->updatePlayerData(a.sessionToken, {{"TotalEarnings", "450"}}, true).ok());

    // An empty player id means the caller's own record, and an empty list of keys asks for all
    // entries.
    auto own = w.backend->getPlayerData(a.sessionToken, "", {}).value();
    EXPECT_EQ(own.size(), 5u);  // and the starting "Coins" and "Gems" the server wrote
    EXPECT_EQ(own["TotalEarnings"].value, "450");
    EXPECT_EQ(own["TotalEarnings"].updatedAt, w.clock.now());
    // Writing one key leaves the others alone: "PlayerName" keeps the time of the first write,
    // 5000 ms earlier.
    EXPECT_LT(own["PlayerName"].updatedAt, own["TotalEarnings"].updatedAt);
    EXPECT_FALSE(own["Note"].isPublic);

    auto seen = w.backend->getPlayerData(b.sessionToken, a.playerId, {}).value();
    // Of the five entries just the private "Note" is held back, so the two balances written by the
    // server are public as well.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen.count("Note"));
    auto some = w.backend->getPlayerData(b.sessionToken, a.playerId, {"PlayerName"}).value();
    EXPECT_EQ(some.size(), 1u);

    // B's writes land in B's record only: there is no way to name another player.
    ASSERT_TRUE(w.backend->updatePlayerData(b.sessionToken, {{"TotalEarnings", "999999"}}, true).ok());
    EXPECT_EQ(w.backend->getPlayerData(a.sessionToken, "", {}).value()["TotalEarnings"].value, "450");
    EXPECT_EQ(w.backend->updatePlayerData("nope", {{"TotalEarnings", "1"}}, true).error().code,
              ErrorCode::Unauthorized);
    EXPECT_EQ(w.backend->getPlayerData(b.sessionToken, "FFFFFFFFFFFFFFFF", {}).error().code,
              ErrorCode::NotFound);
}

TEST(PlayerData, OutOfBoundWritesFailWholeAndChangeNothing) {
    CoreWorld w;
    auto a = w.guest("dev-a");
    std::map<std::string, std::string> many;
    // Builds 65 short and valid entries, so the write can fail only because of their number.
    for (int i = 0; i < 65; ++i) {
        std::string k = "k";
        k += std::to_string(i);
        many.emplace(k, std::string(1, 'v'));
    }
    // Three of the cases put a good entry next to the bad one. If entries were written one at a
    // time, "ok" would stay behind and the size check after the loop would show it.
    struct Case {
        std::map<std::string, std::string> changes;
        ErrorCode code;
    } cases[] = {
        {{}, ErrorCode::InvalidInput},
        {many, ErrorCode::LimitExceeded},
        {{{"ok", "1"}, {"", "empty key"}}, ErrorCode::InvalidInput},
        {{{"ok", "1"}, {std::string(65, 'k'), "long key"}}, ErrorCode::InvalidInput},
        {{{"ok", "1"}, {"big", std::string(16 * 1024 + 1, 'v')}}, ErrorCode::InvalidInput},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.backend->updatePlayerData(a.sessionToken, c.changes, true).error().code, c.code);
    EXPECT_EQ(w.backend->getPlayerData(a.sessionToken, "", {}).value().size(), 2u);  // the starting balances
    // The empty text is a value like any other.
    EXPECT_TRUE(w.backend->updatePlayerData(a.sessionToken, {{"AvatarIndex", ""}}, true).ok());
}

TEST(Safety, BlocksAreTheCallersOwnAndEachChangeIsAnnouncedWithTheWholeSet) {
    CoreWorld w;
    auto a = w.guest("dev-a"), b = w.guest("dev-b"), c = w.guest("dev-c");
    // Keeps the announcements in the order they came. The test reads the list right after each
    // call, so it relies on the callback running before the call returns.
    std::vector<std::pair<std::string, std::set<std::string>>> announced;
    std::uint64_t lastVersion = 0;
    w.backend->onBlocksChanged = [&](const std::string& who, BackendService::BlockSnapshot snap) {
        // Versions start above zero and must rise with each change, so a receiver can tell a later
        // set from an earlier one.
        EXPECT_GT(snap.version, lastVersion) << "every change reads at a later version";
        lastVersion = snap.version;
        announced.emplace_back(who, snap.blocked);
    };
    ASSERT_TRUE(w.backend->blockPlayer(a.sessionToken, b.playerId));
    // Puts the two blocks at different times. Player ids are random here, so the expected list, B
    // before C, follows the order of blocking and not the order of the ids.
    w.clock.advance(1);
    ASSERT_TRUE(w.backend->blockPlayer(a.sessionToken, c.playerId));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].first, a.playerId);
    EXPECT_EQ(announced[1].second, (std::set<std::string>{b.playerId, c.playerId}));
    EXPECT_EQ(w.backend->getBlocks(a.sessionToken).value(),
              (std::vector<std::string>{b.playerId, c.playerId}));
    // A block belongs to the one who made it: B was blocked by A, but B's own list stays empty.
    EXPECT_TRUE(w.backend->getBlocks(b.sessionToken).value().empty());

    struct Case {
        std::string target;
        ErrorCode code;
    };
    // In turn: a player already blocked, the caller itself, an empty id, an id of 129 characters,
    // and a well-formed id that no player has.
    for (const auto& k :
         {Case{b.playerId, ErrorCode::AlreadyExists}, Case{a.playerId, ErrorCode::InvalidInput},
          Case{"", ErrorCode::InvalidInput}, Case{std::string(129, 'x'), ErrorCode::InvalidInput},
          Case{"NOSUCHPLAYER0000", ErrorCode::NotFound}}) {
        SCOPED_TRACE(k.target);
        EXPECT_EQ(w.backend->blockPlayer(a.sessionToken, k.target).error().code, k.code);
    }
    EXPECT_EQ(announced.size(), 2u) << "a refused block announces nothing";
    EXPECT_EQ(w.backend->blockPlayer("bad-session", b.playerId).error().code, ErrorCode::Unauthorized);

    ASSERT_TRUE(w.backend->unblockPlayer(a.sessionToken, b.playerId));
    // The announcement after lifting a block carries what is left, here C alone, and not the
    // player that was removed.
    EXPECT_EQ(announced.back().second, (std::set<std::string>{c.playerId}));
    // Lifting the same block twice is an error, which tells the caller that nothing was changed.
    EXPECT_EQ(w.backend->unblockPlayer(a.sessionToken, b.playerId).error().code, ErrorCode::NotFound);

    // The generic record write is no way to lift or plant a block.
    ASSERT_TRUE(w.backend->updatePlayerData(a.sessionToken, {{"blocks", "[]"}}, false));
    // The write to the "blocks" key is accepted as such, but the list of blocks still holds C.
    EXPECT_EQ(w.backend->getBlocks(a.sessionToken).value(), (std::vector<std::string>{c.playerId}));
}

TEST(Safety, AReportNamesTheMatchItConcernsAndItsReasonIsBounded) {
    CoreWorld w;
    auto a = w.guest("dev-a"), b = w.guest("dev-b");
    // Two matches are started in the same room, so a report that gives just the room has to choose
    // between them.
    auto older = w.store.matchStarted("ROOM1", {a.playerId, b.playerId}, 0, 500, 1);
    auto latest = w.store.matchStarted("ROOM1", {a.playerId, b.playerId}, 1, 500, 2);
    ASSERT_NE(older, latest);

    struct Case {
        std::int64_t matchId;
        std::string room;
        std::int64_t wantMatch;
        std::string wantRoom;
    };
    // With match 0 and "ROOM1" the report gets the later of the two matches. With the older match
    // and no room, the room is filled in from the match. An unknown room is kept as given with
    // match 0, and with neither one both stay empty.
    for (const auto& k : {Case{0, "ROOM1", latest, "ROOM1"}, Case{older, "", older, "ROOM1"},
                          Case{0, "GONE", 0, "GONE"}, Case{0, "", 0, ""}}) {
        SCOPED_TRACE(k.room + " " + std::to_string(k.matchId));
        auto id = w.backend->reportPlayer(a.sessionToken, b.playerId, "insults", k.matchId, k.room);
        ASSERT_TRUE(id) << id.error().message;
        // The newest report stands at the end of the list. Comparing its id with the returned one
        // makes sure the checks below look at the right report.
        auto last = w.store.listReports(100).back();
        EXPECT_EQ(last.id, id.value());
        EXPECT_EQ(last.reporterId, a.playerId);
        EXPECT_EQ(last.reportedId, b.playerId);
        EXPECT_EQ(last.matchId, k.wantMatch);
        EXPECT_EQ(last.room, k.wantRoom);
        EXPECT_EQ(last.createdAt, w.clock.now());
    }
    // Counted after the four good reports, so the end of the test can show that the refused ones
    // stored nothing.
    const std::size_t kept = w.store.listReports(100).size();
    const std::size_t maxLen = w.backend->config().maxReportLength;
    struct Bad {
        std::string player, reason;
        std::int64_t matchId;
        ErrorCode code;
    };
    // Each case has one fault: an empty, an overlong or a control-character reason, a match that
    // does not exist, a negative match id, a report against oneself, and an unknown player.
    // NotFound is for what could exist but does not, InvalidInput for what can never be right.
    for (const auto& k :
         {Bad{b.playerId, "", 0, ErrorCode::InvalidInput},
          Bad{b.playerId, std::string(maxLen + 1, 'x'), 0, ErrorCode::InvalidInput},
          Bad{b.playerId, "bad\x01", 0, ErrorCode::InvalidInput},
          Bad{b.playerId, "x", latest + 100, ErrorCode::NotFound},
          Bad{b.playerId, "x", -1, ErrorCode::InvalidInput}, Bad{a.playerId, "x", 0, ErrorCode::InvalidInput},
          Bad{"NOSUCHPLAYER0000", "x", 0, ErrorCode::NotFound}}) {
        SCOPED_TRACE(k.reason.substr(0, 10) + " " + std::to_string(k.matchId));
        EXPECT_EQ(w.backend->reportPlayer(a.sessionToken, k.player, k.reason, k.matchId, "").error().code,
                  k.code);
    }
    // A reason of exactly the permitted length passes, while one character more was refused above,
    // so the limit itself is included.
    EXPECT_TRUE(w.backend->reportPlayer(a.sessionToken, b.playerId, std::string(maxLen, 'x'), 0, ""));
    EXPECT_EQ(w.store.listReports(100).size(), kept + 1) << "only the good one was stored";
}

TEST(Friends, AddListRemoveAndSocialFriendsIncluded) {
    CoreWorld w;
    auto a = w.guest("a"), b = w.guest("b"), c = w.guest("c");
    ASSERT_TRUE(w.backend->addFriend(a.sessionToken, b.playerId).ok());
    EXPECT_EQ(w.backend->addFriend(a.sessionToken, b.playerId).error().code, ErrorCode::AlreadyExists);
    EXPECT_EQ(w.backend->addFriend(a.sessionToken, a.playerId).error().code, ErrorCode::InvalidInput);
    // The id has the usual 16 characters but belongs to nobody, so the answer is NotFound and not
    // InvalidInput.
    EXPECT_EQ(w.backend->addFriend(a.sessionToken, "0000000000000000").error().code, ErrorCode::NotFound);
    // One-directional, as the game uses it.
    EXPECT_TRUE(w.backend->getFriends(b.sessionToken, false).value().empty());

    // A and C are friends on the social network and both linked their accounts.
    w.social.createUser("s-a", "A", "", "pw-a-123");
    w.social.createUser("s-c", "C", "", "pw-c-123");
    w.social.linkFriends("s-a", "s-c");
    auto ta = w.social.login("s-a", "pw-a-123", {}).value()["accessToken"].get<std::string>();
    auto tc = w.social.login("s-c", "pw-c-123", {}).value()["accessToken"].get<std::string>();
    // Both sides have to be linked: the network knows its own user ids, and the link on C's
    // account is what turns "s-c" into a player.
    ASSERT_TRUE(w.backend->linkSocial(a.sessionToken, ta, false).ok());
    ASSERT_TRUE(w.backend->linkSocial(c.sessionToken, tc, false).ok());

    // With true the answer joins the friends added by hand with those from the social network. B
    // comes first as an added friend, then C, who was never added and is marked as social.
    auto list = w.backend->getFriends(a.sessionToken, true).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].playerId, b.playerId);
    EXPECT_EQ(list[0].displayName, b.playerId);  // display names start as the player id
    EXPECT_FALSE(list[0].viaSocial);
    EXPECT_EQ(list[1].playerId, c.playerId);
    EXPECT_TRUE(list[1].viaSocial);
    // With false the social friends are left out and B alone remains, so the social friendship was
    // not written into A's own list.
    EXPECT_EQ(w.backend->getFriends(a.sessionToken, false).value().size(), 1u);

    ASSERT_TRUE(w.backend->removeFriend(a.sessionToken, b.playerId).ok());
    EXPECT_EQ(w.backend->removeFriend(a.sessionToken, b.playerId).error().code, ErrorCode::NotFound);
}

TEST(Functions, SendFeedbackStoresAndBadCallsAreRefused) {
    CoreWorld w;
    auto a = w.guest("a");
    // Functions are called by name with their arguments as JSON, so missing and mistyped arguments
    // can only be found when the call is made.
    auto r = w.backend->callFunction(a.sessionToken, "sendFeedback",
                                     {{"topic", "Bug"}, {"message", "dice stuck"}});
    ASSERT_TRUE(r.ok());
    auto f = w.store.listFeedback(10);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].playerId, a.playerId);
    EXPECT_EQ(f[0].message, "dice stuck");
    // The first call lacks the message and the second gives a number as topic. Both are
    // InvalidInput, while an unknown function name is NotFound.
    EXPECT_EQ(w.backend->callFunction(a.sessionToken, "sendFeedback", {{"topic", "Bug"}}).error().code,
              ErrorCode::InvalidInput);
    EXPECT_EQ(w.backend->callFunction(a.sessionToken, "sendFeedback", {{"topic", 1}, {"message", "m"}})
                  .error()
                  .code,
              ErrorCode::InvalidInput);
    EXPECT_EQ(w.backend->callFunction(a.sessionToken, "launchMissiles", {}).error().code,
              ErrorCode::NotFound);
}

TEST(Recovery, MailGoesToTheOutboxAndItsCodeWorksOnce) {
    CoreWorld w;
    auto reg = w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
    // An unknown address gets an error and no mail, which the count of one further down confirms.
    EXPECT_EQ(w.backend->sendRecoveryEmail("nobody@example.org").error().code, ErrorCode::NotFound);
    ASSERT_TRUE(w.backend->sendRecoveryEmail("ANA@example.org").ok());
    auto mail = w.store.listMail(10);
    ASSERT_EQ(mail.size(), 1u);
    // The mail goes to the address in lower case, although the request was typed with capitals.
    EXPECT_EQ(mail[0].to, "ana@example.org");
    auto at = mail[0].body.find("code: ");
    ASSERT_NE(at, std::string::npos);
    // The 6 skips the text "code: ", and the 64 characters behind it are the recovery code.
    std::string code = mail[0].body.substr(at + 6, 64);

    ASSERT_TRUE(w.backend->resetPassword(code, "newsecret").ok());
    EXPECT_EQ(w.backend->signInWithEmail("ana@example.org", "newsecret")->playerId, reg.playerId);
    // The old password stops working as soon as the new one is set, so the account never has two.
    EXPECT_EQ(w.backend->signInWithEmail("ana@example.org", "secret1").error().code,
              ErrorCode::WrongCredentials);
    // The code was spent by the first reset. The new password is long enough, so the refusal comes
    // from the code.
    EXPECT_EQ(w.backend->resetPassword(code, "another1").error().code, ErrorCode::Unauthorized);
}

TEST(Sessions, LogoutEndsOneSessionAndAPasswordResetEndsThemAll) {
    CoreWorld w;
    // Three sessions of one account, counting the one registration opens, and one of another
    // player, so the test can tell ending one session from ending an account's sessions and from
    // ending everybody's.
    auto phone = w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
    auto tablet = w.backend->signInWithEmail("ana@example.org", "secret1").value();
    auto laptop = w.backend->signInWithEmail("ana@example.org", "secret1").value();
    auto bo = w.guest("bo-device");
    auto works = [&](const std::string& session) { return w.backend->whoAmI(session).ok(); };

    ASSERT_TRUE(w.backend->logout(phone.sessionToken).ok());
    EXPECT_FALSE(works(phone.sessionToken));
    // A session that has ended cannot be ended again: its token is as unknown to logout as to any
    // other call.
    EXPECT_EQ(w.backend->logout(phone.sessionToken).error().code, ErrorCode::Unauthorized);
    // The tablet's session goes on after the phone has logged out.
    EXPECT_EQ(w.backend->whoAmI(tablet.sessionToken).value(), phone.playerId);

    ASSERT_TRUE(w.backend->sendRecoveryEmail("ana@example.org").ok());
    // The latest mail stands at the end of the list, and the code is cut from its text as in the
    // recovery test.
    const std::string body = w.store.listMail(10).back().body;
    ASSERT_TRUE(w.backend->resetPassword(body.substr(body.find("code: ") + 6, 64), "newsecret").ok());
    EXPECT_FALSE(works(tablet.sessionToken));
    EXPECT_FALSE(works(laptop.sessionToken));
    // Nobody else is signed out, and the new password starts a session that works.
    EXPECT_EQ(w.backend->whoAmI(bo.sessionToken).value(), bo.playerId);
    auto fresh = w.backend->signInWithEmail("ana@example.org", "newsecret").value();
    EXPECT_EQ(w.backend->whoAmI(fresh.sessionToken).value(), phone.playerId);
    // Also on a server that starts afresh on the same store (nothing cached).
    w.restart();
    EXPECT_FALSE(works(tablet.sessionToken));
    EXPECT_FALSE(works(phone.sessionToken));
    EXPECT_TRUE(works(fresh.sessionToken));
}

// Two processes on one store: what one spends or ends, the other refuses, by the store's word.
TEST(Sessions, TwoBackendsOnOneStoreRefuseWhatTheOtherEnded) {
    struct Case {
        Millis cacheTtl;
        bool refusedAfterTtl;  // a session ended on the other refused here once the cache aged
    };
    // With a lifetime of 1000 ms the other backend asks the store again once its entry has aged.
    // With 0 the entry does not age, so the ended session is still accepted there at the end of
    // the wait.
    for (const Case c : {Case{1'000, true}, Case{0, false}}) {
        SCOPED_TRACE(c.cacheTtl);
        CoreWorld w;
        // Shares the store, the clock and the mail with the first backend but has its own token
        // cache, which is the one thing that can make the two disagree.
        BackendService other(w.store, w.social, w.mailer, w.clock, w.backend->config());
        other.tokens().setCacheTtl(c.cacheTtl);
        auto reg = w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
        auto session = w.backend->signInWithEmail("ana@example.org", "secret1").value();
        // The other reads it once, so it sits in its cache.
        ASSERT_EQ(other.whoAmI(session.sessionToken).value(), reg.playerId);
        ASSERT_TRUE(w.backend->logout(session.sessionToken).ok());
        // The backend that carried out the logout refuses the token at once, without waiting for a
        // cache to age.
        EXPECT_FALSE(w.backend->whoAmI(session.sessionToken).ok());
        // 999 ms and then 1 more reach the lifetime exactly: at 999 the cached entry still
        // answers, at 1000 it no longer does.
        w.clock.advance(999);
        if (c.cacheTtl > 0) {
            EXPECT_TRUE(other.whoAmI(session.sessionToken).ok()) << "still within the cache's second";
        }
        w.clock.advance(1);
        EXPECT_EQ(!other.whoAmI(session.sessionToken).ok(), c.refusedAfterTtl);

        // A recovery code issued on one and spent on the other is refused again on both, however
        // long the first one keeps its cache.
        ASSERT_TRUE(w.backend->sendRecoveryEmail("ana@example.org").ok());
        const std::string body = w.store.listMail(10).back().body;
        const std::string code = body.substr(body.find("code: ") + 6, 64);
        ASSERT_TRUE(other.resetPassword(code, "newsecret").ok());
        // This backend issued the code and did not see it being spent, so it has to learn that
        // from the store.
        EXPECT_EQ(w.backend->resetPassword(code, "another1").error().code, ErrorCode::Unauthorized);
        EXPECT_EQ(other.resetPassword(code, "another2").error().code, ErrorCode::Unauthorized);
        // The password set through the other backend works here, and the refused second reset has
        // not changed it.
        EXPECT_EQ(w.backend->signInWithEmail("ana@example.org", "newsecret")->playerId, reg.playerId);
    }
}

}  // namespace
}  // namespace zelvo::server
