// Backend operations over HTTP against the real server process.
#include <gtest/gtest.h>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

// Requests go over HTTP to a server process that the fixture starts, and GoogleTest builds a new
// fixture for each test, so accounts made in one test are not there in the next; two tests
// register the same e-mail and both expect success. A test first signs in, takes the session token
// from the answer and passes it as the bearer of later calls. Game operations go through call,
// which adds the /api/ prefix, while the social network's paths are posted directly. Most checks
// compare the HTTP status and then fields of the JSON answer.
class Backend : public ::testing::Test {
  protected:
    ServerProcess server;
    // Members are initialised in the order they are declared, so the port must stay below the
    // server it is read from.
    std::uint16_t port = server.port();
    // Operations that need no session, such as signing in, leave the bearer empty; leaving it out
    // on purpose is also how a missing session is tested.
    HttpAnswer call(const std::string& op, const json& body, const std::string& bearer = "") {
        return post(port, "/api/" + op, body, bearer);
    }
};

TEST_F(Backend, SignInFlowsAnswerThePlayerIdAndWhetherTheAccountIsNew) {
    auto first = call("signInWithCustomId", {{"customId", "0f8c1c1e-7d1b-4b8e-9b4e-8a0b6c1d2e3f"}});
    // ASSERT ends the test here, because every later step uses the id and token from this answer.
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_TRUE(first.body["newlyCreated"].get<bool>());
    auto again = call("signInWithCustomId", {{"customId", "0f8c1c1e-7d1b-4b8e-9b4e-8a0b6c1d2e3f"}});
    EXPECT_EQ(again.body["playerId"], first.body["playerId"]);
    EXPECT_FALSE(again.body["newlyCreated"].get<bool>());
    std::string guest = first.body["sessionToken"];
    EXPECT_EQ(call("setDisplayName", {{"displayName", first.body["playerId"]}}, guest).status, 200);

    auto reg = call("register", {{"email", "ana@example.org"}, {"password", "secret1"}});
    ASSERT_EQ(reg.status, 200) << reg.raw;
    EXPECT_TRUE(reg.body["newlyCreated"].get<bool>());
    auto in = call("signInWithEmail", {{"email", "ana@example.org"}, {"password", "secret1"}});
    EXPECT_EQ(in.body["playerId"], reg.body["playerId"]);
    EXPECT_FALSE(in.body["newlyCreated"].get<bool>());
    auto wrong = call("signInWithEmail", {{"email", "ana@example.org"}, {"password", "secret2"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body["error"]["code"], "WrongCredentials");
    // Registering a known e-mail is refused even with the right password; it does not turn into a
    // sign-in.
    EXPECT_EQ(call("register", {{"email", "ana@example.org"}, {"password", "secret1"}}).body["error"]["code"],
              "AlreadyExists");

    // The guest adds e-mail and password and can then sign in with them.
    ASSERT_EQ(call("addUsernamePassword",
                   {{"username", "Guest123456"}, {"email", "g@example.org"}, {"password", "pw1234"}}, guest)
                  .status,
              200);
    // The credentials were added to the guest's existing account, so signing in with them must
    // give the guest's player id and not a new one.
    EXPECT_EQ(call("signInWithEmail", {{"email", "g@example.org"}, {"password", "pw1234"}}).body["playerId"],
              first.body["playerId"]);

    // Social network: the stand-in's login gives the token the backend takes.
    ASSERT_EQ(
        post(port, "/social/users", {{"id", "fb-ana"}, {"name", "Ana"}, {"password", "fbpass1"}}).status,
        200);
    auto login =
        post(port, "/social/login",
             {{"userId", "fb-ana"}, {"password", "fbpass1"}, {"permissions", {"public_profile", "email"}}});
    ASSERT_EQ(login.status, 200) << login.raw;
    std::string fbToken = login.body["accessToken"];
    auto name = post(port, "/social/graph", {{"path", "me?fields=name"}}, fbToken);
    EXPECT_EQ(name.body["name"], "Ana");
    // The first social sign-in creates a player of its own, separate from the guest. That is what
    // makes the plain link below a conflict.
    auto fb = call("signInWithSocial", {{"accessToken", fbToken}});
    ASSERT_EQ(fb.status, 200) << fb.raw;
    EXPECT_TRUE(fb.body["newlyCreated"].get<bool>());
    EXPECT_EQ(call("linkSocial", {{"accessToken", fbToken}}, guest).body["error"]["code"], "Conflict");
    // With force the social identity moves from the player it just created to the guest, and the
    // next sign-in with the same token therefore answers the guest's id.
    EXPECT_EQ(call("linkSocial", {{"accessToken", fbToken}, {"force", true}}, guest).status, 200);
    EXPECT_EQ(call("signInWithSocial", {{"accessToken", fbToken}}).body["playerId"], first.body["playerId"]);
    EXPECT_EQ(call("signInWithSocial", {{"accessToken", "not-a-token"}}).status, 401);
}

TEST_F(Backend, PublicEntriesAreReadableByAnyoneAndOnlyTheOwnerWrites) {
    auto a = signInDevice(port, "device-a"), b = signInDevice(port, "device-b");
    ASSERT_EQ(call("updatePlayerData",
                   {{"data", {{"TotalEarnings", "500"}, {"PlayerName", "Ana"}}}, {"permission", "public"}}, a.session)
                  .status,
              200);
    // The second entry is private, so the same record holds one entry of each kind for the reads
    // below.
    ASSERT_EQ(
        call("updatePlayerData", {{"data", {{"Hidden", "x"}}}, {"permission", "private"}}, a.session).status,
        200);

    auto seen = call("getPlayerData", {{"playerId", a.playerId}}, b.session);
    ASSERT_EQ(seen.status, 200) << seen.raw;
    EXPECT_EQ(seen.body["data"]["TotalEarnings"]["value"], "500");
    EXPECT_EQ(seen.body["data"]["TotalEarnings"]["permission"], "public");
    EXPECT_GT(seen.body["data"]["TotalEarnings"]["lastUpdated"].get<long long>(), 0);
    // A private entry is left out of another player's answer without an error, so the reader is
    // not told that it exists.
    EXPECT_FALSE(seen.body["data"].contains("Hidden"));
    // Without a playerId the call reads the caller's own record, private entries included.
    EXPECT_TRUE(call("getPlayerData", json::object(), a.session).body["data"].contains("Hidden"));

    // Another player's record cannot be written, however the request names it.
    auto forged = call("updatePlayerData", {{"playerId", a.playerId}, {"data", {{"TotalEarnings", "0"}}}}, b.session);
    EXPECT_EQ(forged.status, 403);
    // The status alone would not prove that nothing was written, so the value is read again and
    // must still be 500.
    EXPECT_EQ(call("getPlayerData", {{"playerId", a.playerId}}, b.session).body["data"]["TotalEarnings"]["value"],
              "500");
    // These two fail for different reasons: the first has no session (401), the second has one but
    // sends the number 5 where values must be texts (400).
    EXPECT_EQ(call("updatePlayerData", {{"data", {{"TotalEarnings", "0"}}}}).status, 401);
    EXPECT_EQ(call("updatePlayerData", {{"data", {{"TotalEarnings", 5}}}}, a.session).status, 400);
}

TEST_F(Backend, FriendsFeedbackAndRecoveryMail) {
    auto a = signInDevice(port, "device-a"), b = signInDevice(port, "device-b");
    EXPECT_EQ(call("addFriend", {{"playerId", b.playerId}}, a.session).status, 200);
    // An id that belongs to no player is answered with 404 and adds nothing, which is why the list
    // below has exactly one friend.
    EXPECT_EQ(call("addFriend", {{"playerId", "0000000000000000"}}, a.session).status, 404);
    auto list = call("getFriends", {{"includeSocial", true}}, a.session);
    ASSERT_EQ(list.body["friends"].size(), 1u);
    EXPECT_EQ(list.body["friends"][0]["playerId"], b.playerId);
    EXPECT_EQ(list.body["friends"][0]["displayName"], b.playerId);
    EXPECT_EQ(call("removeFriend", {{"playerId", b.playerId}}, a.session).status, 200);
    EXPECT_TRUE(call("getFriends", json::object(), a.session).body["friends"].empty());

    auto fn =
        call("callFunction", {{"name", "sendFeedback"}, {"params", {{"topic", "Bug"}, {"message", "stuck"}}}},
             a.session);
    EXPECT_EQ(fn.status, 200) << fn.raw;
    // A known function with a missing parameter is a bad request (400), while an unknown function
    // name is not found (404).
    EXPECT_EQ(
        call("callFunction", {{"name", "sendFeedback"}, {"params", {{"topic", "Bug"}}}}, a.session).status,
        400);
    EXPECT_EQ(call("callFunction", {{"name", "nope"}}, a.session).status, 404);

    ASSERT_EQ(call("register", {{"email", "ana@example.org"}, {"password", "secret1"}}).status, 200);
    EXPECT_EQ(call("sendRecoveryEmail", {{"email", "ana@example.org"}}).status, 200);
    EXPECT_EQ(call("sendRecoveryEmail", {{"email", "bob@example.org"}}).status, 404);

    // The tool's output is searched as plain text for the message of the one accepted feedback
    // call.
    EXPECT_NE(server.runTool("--feedback").find("\"message\":\"stuck\""), std::string::npos);
    std::string outbox = server.runTool("--outbox");
    auto at = outbox.find("code: ");
    ASSERT_NE(at, std::string::npos) << outbox;
    // "code: " is six characters long, so the code begins at at + 6, and it is 64 characters long.
    // Taking the first match is enough, because the only accepted recovery request was the one for
    // the registered address.
    std::string code = outbox.substr(at + 6, 64);
    EXPECT_EQ(call("resetPassword", {{"code", code}, {"password", "newsecret"}}).status, 200);
    EXPECT_EQ(call("signInWithEmail", {{"email", "ana@example.org"}, {"password", "newsecret"}}).status, 200);
    // A recovery code works once: the same code with another new password is refused.
    EXPECT_EQ(call("resetPassword", {{"code", code}, {"password", "again123"}}).status, 401);
}

TEST_F(Backend, SocialStandInServesTheGameSocialKit) {
    // The first pair is written out so that the list's element type can be deduced; the others
    // follow it. Its members are plain character pointers, so the picture address has to start
    // from a std::string before the id can be appended.
    for (auto [id, name] : {std::pair{"s-ana", "Ana"}, {"s-bo", "Bo"}, {"s-cy", "Cy"}})
        ASSERT_EQ(post(port, "/social/users",
                       {{"id", id},
                        {"name", name},
                        {"picture", std::string("http://pics/") + id + ".png"},
                        {"password", "pw-123456"}})
                      .status,
                  200);
    // When the answer has no accessToken this gives an empty text, so a failed login shows up as a
    // failure in the calls that use the token.
    auto token = [&](const std::string& id) {
        return post(port, "/social/login", {{"userId", id}, {"password", "pw-123456"}})
            .body.value("accessToken", "");
    };
    std::string ana = token("s-ana"), bo = token("s-bo");
    EXPECT_EQ(post(port, "/social/login", {{"userId", "s-ana"}, {"password", "nope-nope"}}).status, 401);
    ASSERT_EQ(post(port, "/social/friends", {{"friendId", "s-bo"}}, ana).status, 200);
    ASSERT_EQ(post(port, "/social/friends", {{"friendId", "s-cy"}}, ana).status, 200);

    // The size is asked for inside the path, and the answer must carry the same width of 200.
    auto pic = post(port, "/social/graph", {{"path", "/me?fields=picture.width(200).height(200)"}}, ana);
    EXPECT_EQ(pic.body["picture"]["data"]["url"], "http://pics/s-ana.png");
    EXPECT_EQ(pic.body["picture"]["data"]["width"], 200);

    // Bo signs in to the game: no longer invitable, now a friend who plays.
    ASSERT_EQ(post(port, "/api/signInWithSocial", {{"accessToken", bo}}).status, 200);
    auto invitable = post(
        port, "/social/graph",
        {{"path", "/me/invitable_friends?limit=5000&fields=id,name,picture.width(100).height(100)"}}, ana);
    // Ana has two friends, Bo and Cy. Bo now has a game account and drops out of the invitable
    // list, which leaves Cy alone.
    ASSERT_EQ(invitable.body["data"].size(), 1u) << invitable.raw;
    EXPECT_EQ(invitable.body["data"][0]["name"], "Cy");
    EXPECT_EQ(invitable.body["data"][0]["picture"]["data"]["url"], "http://pics/s-cy.png");

    // Ana enters the game only now and never calls addFriend, so Bo can be in her list only
    // through the social network. Cy is missing because he has no game account.
    auto anaGame = post(port, "/api/signInWithSocial", {{"accessToken", ana}});
    auto friends = post(port, "/api/getFriends", {{"includeSocial", true}}, anaGame.body["sessionToken"]);
    ASSERT_EQ(friends.body["friends"].size(), 1u);
    EXPECT_EQ(friends.body["friends"][0]["socialId"], "s-bo");
    EXPECT_TRUE(friends.body["friends"][0]["viaSocial"].get<bool>());

    EXPECT_EQ(post(port, "/social/appRequests", {{"to", {"s-cy"}}, {"message", "Come and play"}}, ana).status,
              200);
    // A recipient the network does not know is refused with 404, unlike the known one above.
    EXPECT_EQ(post(port, "/social/appRequests", {{"to", {"nobody"}}, {"message", "x"}}, ana).status, 404);
    EXPECT_EQ(post(port, "/social/share", {{"link", "https://example.org/zelvo"}}, ana).status, 200);
    // The body is the same as in the accepted share before it, so the refusal can come only from
    // the token.
    EXPECT_EQ(post(port, "/social/share", {{"link", "https://example.org/zelvo"}}, "bogus").status, 401);
}

TEST_F(Backend, BadRequestsGetAClearJsonError) {
    // The session is needed before the table is built, since one row copies it to show that a
    // request with a valid session but missing fields gets 400 and not 401.
    auto a = signInDevice(port, "device-a");
    // Each row is a raw request with the status and error code it must get. Cut-off JSON, an
    // array, a missing field and a field of the wrong type all end in 400 with InvalidInput; a
    // wrong method gets 405 with that same code, so a client has to look at the status to tell
    // them apart.
    struct Case {
        std::string method, target, body, bearer;
        int status;
        std::string code;
    } cases[] = {
        {"POST", "/api/launch", "{}", "", 404, "NotFound"},
        {"GET", "/api/signInWithCustomId", "", "", 405, "InvalidInput"},
        {"POST", "/api/signInWithCustomId", "{\"customId\":", "", 400, "InvalidInput"},
        {"POST", "/api/signInWithCustomId", "[1,2]", "", 400, "InvalidInput"},
        {"POST", "/api/signInWithCustomId", "{}", "", 400, "InvalidInput"},
        {"POST", "/api/signInWithCustomId", "{\"customId\":7}", "", 400, "InvalidInput"},
        {"POST", "/api/getFriends", "{}", std::string(64, 'a'), 401, "Unauthorized"},
        {"POST", "/api/getRealtimeToken", "{}", a.session, 400, "InvalidInput"},
        {"GET", "/nothing-here", "", "", 404, "NotFound"},
    };
    for (const auto& c : cases) {
        // httpRequest is used in place of call because the rows need other methods and bodies that
        // are not valid JSON.
        auto r = httpRequest(port, c.method, c.target, c.body, c.bearer);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(r.body["error"]["code"], c.code) << r.raw;
    }
    auto health = httpRequest(port, "GET", "/healthz", "");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["store"], "sqlite");
    // The metrics are read after the failing requests, as plain text, and only the counter's name
    // is looked for, not its value.
    auto metrics = httpRequest(port, "GET", "/metrics", "");
    EXPECT_NE(metrics.raw.find("zelvo_http_errors_total"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::test
