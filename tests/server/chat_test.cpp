// Chat in-process: private messages, status reports of followed users, channels, app separation.
#include <gtest/gtest.h>

#include <memory>

#include "server/core/chat.hpp"

namespace zelvo::server {
namespace {

// Drives a ChatHub directly: each connected peer stores what the hub delivers, and the tests check
// the stored messages by type and count. Calls name a connection id, while messages, errors
// included, come back through the peer. Delivery happens within the call, so assertions follow at
// once. Nothing empties the stored lists, so counts are running totals over a test.
struct Peer final : ChatPeer {
    std::vector<ChatMessage> got;
    bool kicked = false;
    void deliver(const ChatMessage& m) override { got.push_back(m); }
    void kick(const Error&) override { kicked = true; }
    // Filters the stored variants by type and keeps arrival order, so back() is the newest of its
    // kind. The result is a snapshot.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (auto& m : got)
            if (auto* p = std::get_if<T>(&m)) out.push_back(*p);
        return out;
    }
};

class Chat : public ::testing::Test {
  protected:
    ChatHub hub{ChatConfig{}};
    // The hub is handed a reference to the peer, so peers live on the heap and keep their address
    // when the vector grows.
    std::vector<std::unique_ptr<Peer>> peers;
    std::pair<Peer*, ConnId> connect(const std::string& user, const std::string& app = "chat-app") {
        peers.push_back(std::make_unique<Peer>());
        return {peers.back().get(), hub.connect(*peers.back(), user, app)};
    }
};

TEST_F(Chat, PrivateMessagesReachTheUserAndACopyTheSender) {
    auto [a, ia] = connect("A");
    auto [b, ib] = connect("B");
    hub.sendPrivate(ia, "B", "INVITE_TO_PLAY_PRIVATE;Ana;500;04719263");
    hub.sendPrivate(ia, "B", "Speacker_On;");
    auto atB = b->all<chat::PrivateMessage>();
    ASSERT_EQ(atB.size(), 2u);
    EXPECT_EQ(atB[0].sender, "A");
    EXPECT_EQ(atB[0].message, "INVITE_TO_PLAY_PRIVATE;Ana;500;04719263");
    EXPECT_EQ(atB[1].message, "Speacker_On;");
    EXPECT_EQ(a->all<chat::PrivateMessage>().size(), 2u);
    hub.sendPrivate(ia, "nobody", "hi");  // offline: only the sender's copy
    EXPECT_EQ(a->all<chat::PrivateMessage>().size(), 3u);
    // A text of 2049 characters is refused, and the refusal reaches the sender's peer as an
    // OpFailed message.
    hub.sendPrivate(ia, "B", std::string(2049, 'x'));
    EXPECT_EQ(a->all<chat::OpFailed>().at(0).error.code, ErrorCode::InvalidInput);
    (void)ib;
}

TEST_F(Chat, ABlockedUsersPrivateAndChannelMessagesNeverReachTheBlocker) {
    auto [a, ia] = connect("A");
    auto [b, ib] = connect("B");
    auto [c, ic] = connect("C");
    for (ConnId id : {ia, ib, ic}) hub.subscribe(id, {"invitationsChannel"});
    auto sendAll = [&] {
        hub.sendPrivate(ia, "B", "INVITE_TO_PLAY_PRIVATE;Ana;500;04719263");
        hub.publish(ia, "invitationsChannel", "hello");
    };
    sendAll();
    EXPECT_EQ(b->all<chat::PrivateMessage>().size(), 1u);
    EXPECT_EQ(b->all<chat::ChannelMessage>().size(), 1u);

    // Blocks are set by user id, not by connection. A's next round leaves both of B's counts at 1
    // while C's rises to 2.
    hub.setBlocks("B", {"A"}, 1);
    sendAll();
    EXPECT_EQ(b->all<chat::PrivateMessage>().size(), 1u) << "the invitation is dropped";
    EXPECT_EQ(b->all<chat::ChannelMessage>().size(), 1u);
    EXPECT_EQ(c->all<chat::ChannelMessage>().size(), 2u) << "others still hear the sender";
    EXPECT_EQ(a->all<chat::PrivateMessage>().size(), 2u) << "the sender keeps its own copy";
    EXPECT_EQ(a->all<chat::ChannelMessage>().size(), 2u);
    hub.sendPrivate(ib, "A", "Speacker_On;");
    EXPECT_EQ(a->all<chat::PrivateMessage>().size(), 3u) << "blocking is one-way";

    // The new list replaces the former one, so an empty list lifts the block. B's private count
    // becomes 3: one from the first round, its own copy of the message to A, and one from this
    // round.
    hub.setBlocks("B", {}, 2);
    sendAll();
    EXPECT_EQ(b->all<chat::PrivateMessage>().size(), 3u)
        << "unblocked: it arrives again (after B's own copy)";
    EXPECT_EQ(b->all<chat::PrivateMessage>().back().sender, "A");
    (void)ic;
}

TEST_F(Chat, FollowersGetStatusAtOnceOnChangeAndOffline) {
    auto [a, ia] = connect("A");
    hub.addFriends(ia, {"B", "C"});
    auto first = a->all<chat::StatusUpdate>();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].status, kChatOffline);

    auto [b, ib] = connect("B");
    EXPECT_EQ(a->all<chat::StatusUpdate>().back().status, kChatOnline);
    // A new connection already stands at status 2 with an empty text. The total stays at 3: two
    // from addFriends and one from B coming online.
    hub.setStatus(ib, 2, "");  // unchanged: nothing sent
    EXPECT_EQ(a->all<chat::StatusUpdate>().size(), 3u);
    hub.setStatus(ib, 3, "away");
    EXPECT_EQ(a->all<chat::StatusUpdate>().back().status, 3);
    hub.disconnect(ib);
    auto last = a->all<chat::StatusUpdate>().back();
    EXPECT_EQ(last.user, "B");
    EXPECT_EQ(last.status, kChatOffline);

    // The total is 5 by now: the 3 above, the change to status 3 and the offline report. B's
    // return must not add a sixth.
    hub.removeFriends(ia, {"B"});
    auto [b2, ib2] = connect("B");
    EXPECT_EQ(a->all<chat::StatusUpdate>().size(), 5u);  // no longer followed
    (void)b;
    (void)b2;
    (void)ib2;
}

TEST_F(Chat, ChannelsNeedASubscriptionAndAppsAreSeparate) {
    auto [a, ia] = connect("A");
    auto [b, ib] = connect("B");
    auto [x, ix] = connect("B", "other-app");  // same user id, other app: not kicked
    EXPECT_FALSE(b->kicked);
    hub.subscribe(ia, {"invitationsChannel"});
    hub.subscribe(ix, {"invitationsChannel"});
    EXPECT_EQ(a->all<chat::Subscribed>().at(0).channels, std::vector<std::string>{"invitationsChannel"});
    // B is connected but not subscribed, and publishing needs a subscription just as receiving
    // does.
    hub.publish(ib, "invitationsChannel", "hi");
    EXPECT_EQ(b->all<chat::OpFailed>().at(0).error.code, ErrorCode::Forbidden);
    hub.subscribe(ib, {"invitationsChannel"});
    hub.publish(ib, "invitationsChannel", "hello");
    EXPECT_EQ(a->all<chat::ChannelMessage>().at(0).message, "hello");
    EXPECT_EQ(b->all<chat::ChannelMessage>().size(), 1u);
    EXPECT_TRUE(x->all<chat::ChannelMessage>().empty());
    hub.sendPrivate(ia, "B", "m");
    EXPECT_TRUE(x->all<chat::PrivateMessage>().empty());

    // Here user and app both match the existing connection, so the new one takes its place. With a
    // different app, as above, both stayed.
    auto [b2, ib2] = connect("B");
    EXPECT_TRUE(b->kicked);
    hub.publish(ia, "invitationsChannel", "after");
    EXPECT_EQ(b->all<chat::ChannelMessage>().size(), 1u);  // the kicked connection is gone
    (void)b2;
    (void)ib2;
}

}  // namespace
}  // namespace zelvo::server
