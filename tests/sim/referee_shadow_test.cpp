// The server's referee against the game itself: whole online matches of people, played by the
// game's own match code, and every throw, move, end of turn and finish the devices sent fed in the
// same order to a referee. The referee must accept every one of them (its board follows the
// game's, rule for rule) and place the seats in the order the devices saw them finish.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/throw_table.h"
#include "server/core/referee.hpp"
#include "sim/online_sim.h"

namespace zelvo::sim {
namespace {

using nlohmann::json;
using server::RefereedMatch;
using Content = std::variant<std::monostate, std::int32_t, std::string>;

// Gives the count of the throw the device drew, so the referee replays the device's throws.
struct EchoShells final : server::ShellSource {
    int count = 0;
    std::uint8_t byte() override { return static_cast<std::uint8_t>((1u << count) - 1u); }
};

struct Sent {
    std::string sender;
    int code = 0;
    Content content;
};

Content contentOf(const json& j) {
    if (j.is_number_integer()) return std::int32_t{j.get<int>()};
    if (j.is_string()) return j.get<std::string>();
    return std::monostate{};
}

struct Shadow {
    int refused = 0;
    std::string firstRefusal;
    std::vector<std::string> places, finishedOrder;
    bool over = false;
};

Shadow referee(const OnlineMatchResult& result, MyGameMode mode) {
    std::vector<Sent> sent;
    std::vector<std::string> ids;
    int firstSeat = -1;
    for (const auto& line : result.logLines) {
        const json j = json::parse(line);
        // Other lines (boards, results) carry no direction.
        if (j.value("dir", "") != "sent" || !j.contains("code") || !j.contains("sender")) continue;
        const std::string sender = j.at("sender");
        if (std::find(ids.begin(), ids.end(), sender) == ids.end()) ids.push_back(sender);
        const int code = j.at("code");
        const json seat = j.value("seat", json());
        if (firstSeat < 0 && (code == 50 || code == 51 || code == 172) && seat.is_number_integer())
            firstSeat = seat;
        sent.push_back({sender, code, contentOf(j.value("content", json()))});
    }
    Shadow s;
    auto m = RefereedMatch::start("shadow", ids, std::max(0, firstSeat), mode, 0, {});
    if (!m) return s;
    EchoShells shells;
    server::MatchJournal journal;
    auto feed = [&](const Sent& e) {
        Content c = e.content;
        std::uint8_t code = static_cast<std::uint8_t>(e.code);
        if (e.code == 50) {
            // The device's own throw stands for the one the server would have drawn.
            const std::string& text = std::get<std::string>(e.content);
            const int steps = std::stoi(text.substr(0, text.find(';')));
            shells.count = *rules::shellCountForSteps(steps) % 7;
            code = kThrowRequest;
            c = std::int32_t{std::stoi(text.substr(text.find(';') + 1))};
        }
        if (e.code == 178) s.finishedOrder.push_back(std::get<std::string>(e.content));
        const bool turnEvent = e.code == 50 || e.code == 51 || e.code == 172;
        const bool wasOver = m->over();
        const auto v = m->onEvent(e.sender, false, code, c, shells, journal, 0);
        if (v.kind == server::RefereeVerdict::Kind::Refuse && !(wasOver && turnEvent)) {
            if (s.refused++ == 0)
                s.firstRefusal = std::to_string(e.code) + " from " + e.sender + ": " + v.error.message;
        }
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // A throw that leaves one pawn to move has that move sent first: the device moves it as it
        // shows the throw. The referee hears the throw first, as it would have drawn it.
        if (sent[i].code == 51 && m->phase() != RefereedMatch::Phase::Move && i + 1 < sent.size() &&
            sent[i + 1].code == 50 && sent[i + 1].sender == sent[i].sender) {
            feed(sent[i + 1]);
            feed(sent[i]);
            ++i;
            continue;
        }
        feed(sent[i]);
    }
    s.over = m->over();
    s.places = m->places();
    return s;
}

TEST(RefereeShadow, TheRefereeAcceptsEveryActOfTheGamesOwnMatchesAndPlacesAlike) {
    struct Case {
        int seats;
        MyGameMode mode;
        std::uint64_t seed;
    };
#ifdef ZELVO_SIM_SHORT
    const int matches = 3;
#else
    const int matches = 25;
#endif
    const Case cases[] = {
        {2, MyGameMode::Classic, 5}, {2, MyGameMode::Master, 6}, {4, MyGameMode::Classic, 7},
        {4, MyGameMode::Quick, 8},   {4, MyGameMode::Master, 9},
    };
    for (const auto& c : cases)
        for (int match = 0; match < matches; ++match) {
            OnlineSimOptions o;
            o.seats = c.seats;
            o.humans = c.seats;
            o.mode = c.mode;
            o.seed = c.seed;
            const auto result = playOnlineMatch(match, o, true);
            ASSERT_TRUE(result.finished) << result.problem;
            const Shadow s = referee(result, c.mode);
            EXPECT_EQ(s.refused, 0) << c.seats << " seats, seed " << c.seed << ", match " << match << ": "
                                    << s.firstRefusal;
            EXPECT_TRUE(s.over) << c.seats << " seats, seed " << c.seed << ", match " << match;
            ASSERT_EQ(static_cast<int>(s.places.size()), c.seats);
            for (std::size_t k = 0; k < s.finishedOrder.size() && k < s.places.size(); ++k)
                EXPECT_EQ(s.places[k], s.finishedOrder[k]) << "place " << k + 1 << ", match " << match;
        }
}

}  // namespace
}  // namespace zelvo::sim
