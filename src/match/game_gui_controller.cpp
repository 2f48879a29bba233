/*
 * Runs the screen side of an online match, from the room's roster to the results window. `start`
 * opens the match as soon as the roster can be read, `openMatch` builds the seats in an order all
 * devices share, and `waitForSeats` begins the first turn once the humans are ready or gone. From
 * then on `setCurrentPlayerIndex` picks a seat and `SetTurn` starts it, whether the turn ended
 * here, on another device or by the server. Seats drop out through `SetFinishGame` or
 * `setPlayerDisconnected`, which lower `ActivePlayersInRoom` until
 * `CheckPlayersIfShouldFinishGame` opens the results. Room events that arrive ahead of this
 * device's turn wait in `held_`.
 */
#include "match/game_gui_controller.h"

#include <algorithm>
#include <functional>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/room_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "match/match_events.h"
#include "match/seating.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "platform/json_fields.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"
#include "platform/share.h"
#include "platform/social.h"
#include "rules/pawn_rules.h"
#include "rules/turns.h"

namespace zelvo {

namespace {

constexpr double kReadyPoll = 0.1;
constexpr double kRosterPoll = 0.05;


// An empty reference is passed over, so callers need not check scene objects that are not set.
void setActive(const Ref<SceneObject>& o, bool on) {
    if (auto* p = o.get()) p->setActive(on);
}

}  // namespace

// --- seat panel

void PlayerAvatarController::PlayerLeftRoom() {
    // A seat that finished keeps its finished look when its player goes. The scale below is
    // multiplied, so a second run would shrink the panel to 0.64; `setPlayerDisconnected` prevents
    // that by checking `Active` first.
    if (finished) return;
    if (auto* a = PlayerLeftRoomAudio.get()) a->play();
    Active = false;
    if (auto* n = Name.get()) n->setText({});
    if (auto* body = MainObject.get()) body->transform.scale = body->transform.scale * 0.8f;
    setActive(leftRoomObject, true);
}

// Places count from 1, so place 1 takes the first picture. A place beyond the list still shows the
// badge, with the picture it already had, and a place below 1 changes nothing.
void PlayerAvatarController::setPositionSprite(int place) {
    auto* badge = Position.get();
    if (!badge || place < 1) return;
    if (static_cast<std::size_t>(place - 1) < PositionSprites.size()) badge->picture = PositionSprites[place - 1];
    badge->object().setActive(true);
}

// --- turn timer

void UpdatePlayerTimer::update() {
    // The fill falls from 1 to 0 over `playerTime` seconds: with 20 seconds, a frame of 0.1 s
    // takes away 0.005. The warning starts below a quarter, that is for the last 5 of those 20
    // seconds.
    if (paused) return;
    auto* fill = timer.get();
    if (!fill) return;
    playerTime = GameManager::Instance().playerTime;
    // The time is a divisor below, so zero or less has to be replaced.
    if (playerTime <= 0) playerTime = 20;
    const bool wasRunning = fill->fillAmount > 0;
    fill->fillAmount = std::clamp(fill->fillAmount - static_cast<float>(deltaTime()) / playerTime, 0.f, 1.f);
    if (fill->fillAmount < 0.25f && !timeSoundsStarted) {
        if (!audioSources.empty())
            if (auto* a = audioSources[0].get()) a->play();
        timeSoundsStarted = true;
    }
    // The time-up runs once per refill: a timer left at zero does not end the turn again each frame.
    if (fill->fillAmount <= 0 && wasRunning) {
        if (!audioSources.empty())
            if (auto* a = audioSources[0].get()) a->stop();
        GameManager::Instance().stopTimer = true;
        // Only the timer marked as the local player's ends a turn. The timers of other seats just
        // run empty, because their turns end by an event or by the bot's own play.
        if (myTimer)
            if (auto* holder = GUIController.get())
                if (auto* gui = holder->getComponent<GameGUIController>()) gui->SendFinishTurn();
    }
}

// The timer only runs down until it warns or runs out, each step exactly as update() takes it.
long long UpdatePlayerTimer::quietTicksStepped(float fill, float step, long long limit) const {
    // Counts the ticks that can pass before the one on which something happens; that tick itself
    // is left for `update`. From fill 0.3 with step 0.02 and no warning yet, 0.28 and 0.26 are
    // quiet and 0.24 is below the quarter, so the answer is 2.
    for (long long k = 0; k < limit; ++k) {
        const bool wasRunning = fill > 0;
        const float next = std::clamp(fill - step, 0.f, 1.f);
        if (next < 0.25f && !timeSoundsStarted) return k;
        if (next <= 0 && wasRunning) return k;
        // This is true at zero, and also when the step is too small to change the float.
        if (next == fill) break;  // stopped: it stays so
        fill = next;
    }
    return limit;
}

// Tells the engine how many ticks it may skip for this timer. The values of one run down are kept
// in `runDown_`, so later calls during the same run find their answer by a search and need not
// step through it again.
long long UpdatePlayerTimer::quietTicks(double dt, long long limit) {
    auto* image = timer.get();
    if (paused || !image) return limit;
    float time = GameManager::Instance().playerTime;
    if (time <= 0) time = 20;
    // This has to be the same float arithmetic as in `update`, in the same order. A different
    // rounding would give fills that miss the kept run and could place the event on the wrong
    // tick.
    const float step = static_cast<float>(dt) / time;
    const float fill = image->fillAmount;
    // A step of zero, below zero or not a number does not run down, so the kept run cannot
    // describe it. The test is written as a negation to catch the last case too.
    if (!(step > 0)) return quietTicksStepped(fill, step, limit);
    // Each value on the way down is followed by the same values, so a value found on the run
    // kept has its answer there.
    auto& run = runDown_;
    auto at = [&]() -> long long {
        // A kept run holds for one step size and one warning state only, since either of them
        // moves the next event.
        if (run.step != step || run.warned != timeSoundsStarted) return -1;
        // The fills are stored from high to low, hence the search with `greater`. The match must
        // be exact: a fill that lies between two kept values follows a different path.
        auto it = std::lower_bound(run.fills.begin(), run.fills.end(), fill, std::greater<float>());
        return it != run.fills.end() && *it == fill ? it - run.fills.begin() : -1;
    };
    long long j = at();
    if (j < 0) {
        constexpr std::size_t kLongest = 1 << 16;
        run.step = step;
        run.warned = timeSoundsStarted;
        run.fills.assign(1, fill);
        run.event = -1;
        for (float f = fill;;) {
            const float next = std::clamp(f - step, 0.f, 1.f);
            if ((next < 0.25f && !timeSoundsStarted) || (next <= 0 && f > 0)) {
                // The index is that of the last fill before the event. From 0.3 with step 0.02 the
                // run keeps 0.3, 0.28 and 0.26 and the event is 2; a later call at 0.28 finds
                // position 1 and answers 2 − 1 = 1.
                run.event = static_cast<long long>(run.fills.size()) - 1;
                break;
            }
            if (next == f) break;
            if (run.fills.size() >= kLongest) {
                run.fills.clear();  // too slow a timer to keep: stepped through each time
                return quietTicksStepped(fill, step, limit);
            }
            run.fills.push_back(f = next);
        }
        j = 0;
    }
    // No event on the run means that the fill came to rest without one, so the whole limit is
    // quiet.
    if (run.event < 0) return limit;
    return std::min(run.event - j, limit);
}

void UpdatePlayerTimer::skipTicks(long long n, double dt) {
    auto* image = timer.get();
    if (paused || !image) return;
    playerTime = GameManager::Instance().playerTime;
    if (playerTime <= 0) playerTime = 20;
    // The subtraction is repeated rather than multiplied, so the fill is rounded just as `n` calls
    // of `update` would round it. Neither the warning nor the time-up is checked here, so `n` must
    // not go past what `quietTicks` allowed.
    for (long long k = 0; k < n; ++k)
        image->fillAmount = std::clamp(image->fillAmount - static_cast<float>(dt) / playerTime, 0.f, 1.f);
}

// Hiding the timer is how a turn's clock is reset: it comes back full, not paused and silent.
// `StartTimer` and `StopTimers` rely on this.
void UpdatePlayerTimer::onDisable() {
    if (auto* fill = timer.get()) fill->fillAmount = 1;
    paused = false;
    if (!audioSources.empty())
        if (auto* a = audioSources[0].get()) a->stop();
}

// Keeps the fill where it is; `Restart` is what fills it up again.
void UpdatePlayerTimer::Pause() {
    paused = true;
    if (!audioSources.empty())
        if (auto* a = audioSources[0].get()) a->stop();
}

void UpdatePlayerTimer::Restart() {
    paused = false;
    if (auto* fill = timer.get()) fill->fillAmount = 1;
}

Color startAreaShade(Color c) {
    constexpr float kWhite = 0.4f;
    auto mix = [](float v) { return v + (1.f - v) * kWhite; };
    return {mix(c.r), mix(c.g), mix(c.b), c.a};
}

// --- chat bubbles

void ChatBubbleFade::update() {
    // A new message is noticed by the animation's play count, not by its text, so the same phrase
    // sent twice starts the holding time afresh.
    const auto* anim = object().getComponent<Animator>();
    const int plays = anim ? anim->playCount("MessageBubbleAnimation") : 0;
    if (plays != seenPlays_) {
        seenPlays_ = plays;
        elapsed_ = 0;
    } else {
        elapsed_ += deltaTime();
    }
    // Negative while the bubble is still being held. With a hold of 3 s and a fade of 1 s, 3.5 s
    // gives 0.5 and therefore half opacity.
    const double fading = elapsed_ - holdSeconds;
    // Without a fade time the bubble goes as soon as the hold is over, and the division further
    // down is never reached.
    if (fadeSeconds <= 0 ? fading >= 0 : fading >= fadeSeconds) {
        setOpacity(1);  // drawn in full when the next message shows it again
        elapsed_ = 0;
        object().setActive(false);
        return;
    }
    setOpacity(fading <= 0 ? 1.f : 1.f - static_cast<float>(fading / fadeSeconds));
}

void ChatBubbleFade::setOpacity(float k) {
    if (k == opacity_) return;
    // The original alphas are noted once, at the first change of opacity, while the parts still
    // have their own values. Later steps scale those originals; scaling the current alpha would
    // multiply one fade onto the next. Only the object and its direct children are taken.
    if (!partsTaken_) {
        partsTaken_ = true;
        auto take = [this](SceneObject& o) {
            for (auto* i : o.getComponents<Image>()) images_.emplace_back(refOf(*i), i->color.a);
            for (auto* t : o.getComponents<Text>()) texts_.emplace_back(refOf(*t), t->color.a);
        };
        take(object());
        for (const auto& c : object().children()) take(*c);
    }
    opacity_ = k;
    for (auto& [r, a] : images_)
        if (auto* i = r.get()) i->color.a = a * k;
    for (auto& [r, a] : texts_)
        if (auto* t = r.get()) t->color.a = a * k;
}

// --- results window

std::string resultHeadline(int place) {
    // Any place outside 1 to 4 gets the neutral heading; `showWindow` passes 0 for a local player
    // without a place. Place 2 gives "You lost · 2nd place" in the default words.
    if (place < 1 || place > 4) return localizedWords("match.results", "Results");
    static const char* const english[] = {"1st place", "2nd place", "3rd place", "4th place"};
    const std::string where = localizedWords("match.place" + std::to_string(place), english[place - 1]);
    return place == 1 ? fillIn(localizedWords("match.won", "You won! {place}"), "{place}", where)
                      : fillIn(localizedWords("match.lost", "You lost · {place}"), "{place}", where);
}

// The window's first start comes when it is first shown, after `showWindow` has filled it, so
// only a window that has not been shown yet hides its rows.
void GameFinishWindowController::start() {
    if (shown_) return;
    for (auto& row : AvatarsMain) setActive(row, false);
}

void GameFinishWindowController::showWindow(const std::vector<std::shared_ptr<PlayerObject>>& playersFinished,
                                            const std::vector<std::shared_ptr<PlayerObject>>& otherPlayers,
                                            int firstPlacePrize, int secondPlacePrize) {
    // Must be set before the window is activated below, because `start` would otherwise hide the
    // rows filled here.
    shown_ = true;
    for (auto& r : AvatarsMain) setActive(r, false);
    if (secondPlacePrize == 0 && PrizeMainObjects.size() > 1) setActive(PrizeMainObjects[1], false);
    if (!prizeText.empty())
        if (auto* t = prizeText[0].get()) t->setText(formatAmount(firstPlacePrize));
    if (prizeText.size() > 1)
        if (auto* t = prizeText[1].get()) t->setText(formatAmount(secondPlacePrize));
    setActive(Window, true);
    auto* rt = App::current().findSingle<Realtime>();
    const std::string me = rt ? rt->playerName() : std::string();
    std::size_t row = 0;
    // Fills the next free row and moves on, so the order of the calls is the order on screen.
    // Seats beyond the last row are left out, and only the local player's row gets its background.
    auto fill = [&](const std::shared_ptr<PlayerObject>& seat) {
        if (row >= AvatarsMain.size()) return;
        setActive(AvatarsMain[row], true);
        if (row < AvatarsImage.size())
            if (auto* img = AvatarsImage[row].get(); img && seat->avatar) img->picture = seat->avatar;
        if (row < Names.size())
            if (auto* n = Names[row].get()) n->setText(seat->name);
        if (row < Backgrounds.size()) setActive(Backgrounds[row], seat->id == me);
        ++row;
    };
    for (const auto& seat : playersFinished) fill(seat);
    const std::size_t firstOther = row;
    for (const auto& seat : otherPlayers) {
        // Reaching the others with just one row filled means nobody has taken second place, so no
        // second prize is shown.
        if (row == 1 && PrizeMainObjects.size() > 1) setActive(PrizeMainObjects[1], false);
        fill(seat);
    }
    // Two or more seats still playing have no order among themselves, so their place marks are
    // hidden. A single one keeps its mark, as only the last place is left for it. With one
    // finished and three playing, rows 1 to 3 lose theirs.
    if (otherPlayers.size() > 1)
        for (std::size_t r = firstOther; r < row && r < placeIndicators.size(); ++r)
            if (auto* p = placeIndicators[r].get()) p->object().setActive(false);
    // The player's own place: a finished seat's row number; a seat still playing has none yet.
    int place = 0;
    for (std::size_t i = 0; i < playersFinished.size(); ++i)
        if (playersFinished[i]->id == me) place = static_cast<int>(i) + 1;
    if (auto* t = Title.get()) showWords(*t, resultHeadline(place));
}

// --- match controller: lifecycle

Realtime* GameGUIController::realtime() const { return app().findSingle<Realtime>(); }

// The handler holds a bare `this`, so `onDestroy` has to disconnect it before the object goes.
void GameGUIController::awake() {
    if (auto* rt = realtime())
        eventConnection_ = rt->onEvent.connect(
            [this](std::uint8_t c, const EventContent& content, int sender) { OnEvent(c, content, sender); });
}

void GameGUIController::onDestroy() { eventConnection_.disconnect(); }

void GameGUIController::start() {
    GameManager& gm = GameManager::Instance();
    requiredToStart = gm.type == MyGameType::Private ? 2 : gm.requiredPlayers;
    if (auto* rt = realtime()) rt->raiseEvent(code(EnumNetwork::ReadyToPlay), std::int32_t{0});

    // The colour order of the screen slots; each device dresses its own board.
    const int r = random().range(0, 4);
    // Row `r` turns the palette by `r` slots: with `r` = 1, slot 0 takes palette entry 3 (blue)
    // and slot 1 entry 0 (yellow). The board picture is turned by the same `r` further down, so
    // changing one without the other would part the pawns from their coloured areas.
    static const std::array<std::array<int, 4>, 4> orders = {{{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}}};
    const std::array<Color, 4> palette = {colorYellow, colorGreen, colorRed, colorBlue};
    for (int slot = 0; slot < 4; ++slot) {
        const Color c = palette[orders[r][slot]];
        if (auto* bg = diceBackgrounds[slot].get()) bg->color = c;
        for (auto& p : playersPawnsColors[slot].objectsArray)
            if (auto* o = p.get())
                if (auto* img = o->getComponent<Image>()) img->color = c;
        for (auto& p : playersPawnsMultiple[slot].objectsArray)
            if (auto* o = p.get())
                if (auto* img = o->getComponent<Image>()) img->color = c;
        for (auto& t : slotTints[slot])
            if (auto* img = t.get()) img->color = c;
        if (auto* area = startAreas[slot].get()) area->color = startAreaShade(c);
    }
    if (auto* board = ludoBoard.get()) board->transform.rotation.z = -90.f * static_cast<float>(r);

    currentPlayerIndex = 0;
    // This id has to equal the one in the roster and the name the room lists for this player. The
    // realtime name serves when the online manager has none.
    if (auto* om = gm.onlineManager.get()) myId = om->BackendId;
    if (myId.empty())
        if (auto* rt = realtime()) myId = rt->playerName();

    // The usual case opens at once; the polling starts only if the roster cannot be read yet.
    if (!openMatch()) startSequence(waitForRoster());
}

// `openMatch` returns false solely for a roster that is not there, so this ends as soon as the
// match is open, even if the player is then turned away for lack of coins.
Sequence GameGUIController::waitForRoster() {
    while (!openMatch()) co_await wait(kRosterPoll);
}

// The seat ids of the match: the master's published roster, or (in a room that has none, which
// only a test or an old peer makes) this device's own slots.
static std::optional<std::vector<std::string>> rosterIds(Realtime* rt, const std::string& myId) {
    // In a room, no result means "ask again later". Empty and repeated fields are dropped, so the
    // fields a, b, empty, b give the seats a and b. The local id is added when the roster lacks
    // it, so this device always finds its own seat.
    if (rt && rt->currentRoom()) {
        const auto& props = rt->currentRoom()->props;
        auto it = props.find(room_keys::Roster);
        if (it == props.end()) return std::nullopt;
        const auto* text = std::get_if<std::string>(&it->second);
        if (!text) return std::nullopt;
        std::vector<std::string> ids;
        for (auto f : match::splitFields(*text))
            if (!f.empty() && std::find(ids.begin(), ids.end(), f) == ids.end()) ids.emplace_back(f);
        if (std::find(ids.begin(), ids.end(), myId) == ids.end()) ids.insert(ids.begin(), myId);
        return ids;
    }
    std::vector<std::string> ids{myId};
    for (const auto& id : GameManager::Instance().opponentsIDs)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

// Does its work once; later calls return true at once. The order inside matters: seats are built
// and sorted, then tied to screen slots, then the first player, mode and prizes are set, then the
// board is bound, and only then are absent players taken out.
bool GameGUIController::openMatch() {
    if (opened_) return true;
    GameManager& gm = GameManager::Instance();
    Realtime* rt = realtime();
    auto ids = rosterIds(rt, myId);
    if (!ids) return false;
    // Set before the fee check, so the early return for too few coins also stops the roster
    // polling.
    opened_ = true;
    refereed();  // noted for a time the room is out of sight
    master();

    // The entry fee is the server's to take when the match starts; the device only stops a start
    // the balance it last read cannot pay, and counts the game.
    if (!chargedFee_) {
        chargedFee_ = true;
        const int coins = gm.myPlayerData.GetCoins();
        // A balance equal to the fee is enough, and a match without a fee is not checked.
        if (gm.payoutCoins > 0 && coins < gm.payoutCoins) {
            log().write("Not enough coins for the entry fee: " + std::to_string(coins) + " < " +
                        std::to_string(gm.payoutCoins));
            if (auto* d = gm.dialog.get()) d->setActive(true);
            // Leaving goes through `invoke` rather than being called here, so the match is not
            // torn down in the middle of its own opening.
            invoke("leaveTooPoor", 0, [this] { LeaveGame(true); });
            return true;
        }
        gm.myPlayerData.UpdateUserData({{MyPlayerData::GamesPlayedKey, std::to_string(gm.myPlayerData.GetPlayedGamesCount() + 1)}});
        if (auto* om = gm.onlineManager.get()) om->refreshWallet();
    }

    // Each seat from one slot's id, name and picture together, in the roster's order.
    PlayersIDs = *ids;
    names.clear();
    avatars.clear();
    playerObjects.clear();
    for (const auto& id : PlayersIDs) {
        std::string name;
        PictureRef picture;
        if (id == myId) {
            name = gm.nameMy;
            picture = gm.avatarMy;
        } else {
            bool found = false;
            for (std::size_t s = 0; s < gm.opponentsIDs.size(); ++s) {
                // Slots are matched by id, not by position, and the name and picture lists may be
                // shorter than the id list; what is missing stays empty.
                if (gm.opponentsIDs[s] != id) continue;
                name = s < gm.opponentsNames.size() ? gm.opponentsNames[s] : std::string();
                picture = s < gm.opponentsAvatars.size() ? gm.opponentsAvatars[s] : PictureRef();
                found = true;
                break;
            }
            // A bot this device did not seat itself while waiting: it makes its own look, as
            // every device does for its bots.
            if (!found && isBotId(id)) {
                name = "Guest" + std::to_string(random().range(100000, 999999));
                const auto& list = builtInAvatars();
                if (list.size() > 1) picture = list[random().range(0, static_cast<int>(list.size()) - 1)];
            }
        }
        if (!picture) picture = avatarAt(builtInAvatars(), 0);
        names.push_back(name);
        avatars.push_back(picture);
        playerObjects.push_back(makePlayerObject(name, id, picture));
    }

    // Seat order: by id, compared by code units, the same on every device.
    std::stable_sort(playerObjects.begin(), playerObjects.end(),
                     [](const auto& a, const auto& b) { return a->id < b->id; });
    const int seats = static_cast<int>(playerObjects.size());
    ActivePlayersInRoom = seats;
    myIndex = std::max(0, seatOfId(myId));
    gm.myPlayerIndex = myIndex;

    // Screen slots: each seat keeps its place round the board on every device, so the routes
    // meet the same way everywhere; the local seat is at the bottom (slot 0).
    seatOfSlot = {-1, -1, -1, -1};
    ActivePlayers.clear();
    for (int b = 0; b < seats; ++b) {
        const int slot = boardSlotOfSeat(b, myIndex, seats);
        if (slot >= 0 && slot < 4) seatOfSlot[slot] = b;
    }
    for (int slot = 0; slot < 4; ++slot) {
        const int b = seatOfSlot[slot];
        if (b < 0) {
            // A slot nobody sits in shows nothing of a seat (with three seats it keeps its look).
            if (seats == 2) {
                if (auto* panel = Players[slot].get()) panel->object().setActive(false);
                for (auto& p : PlayersPawns[slot].objectsArray) setActive(p, false);
                if (auto* d = PlayersDices[slot].get()) d->object().setActive(false);
            }
            continue;
        }
        auto& seat = *playerObjects[b];
        if (Players[slot]) ActivePlayers.push_back(Players[slot]);
        if (auto* t = PlayersTimers[slot].get()) seat.timer = t->object().ref();
        seat.ChatBubble = PlayersChatBubbles[slot];
        if (auto* t = PlayersChatBubblesText[slot].get()) seat.ChatBubbleText = t->object().ref();
        if (auto* t = PlayersChatBubblesImage[slot].get()) seat.ChatbubbleImage = t->object().ref();
        if (auto* d = PlayersDices[slot].get()) seat.dice = d->object().ref();
        seat.pawns = PlayersPawns[slot].objectsArray;
        seat.homeLockObjects = {HomeLockObjects[slot]};
        // The pawns lie in the slot's array but carry the seat number, which is what the board's
        // rules count by.
        for (auto& p : seat.pawns)
            if (auto* o = p.get())
                if (auto* pawn = o->getComponent<LudoPawnController>()) pawn->setPlayerIndex(b);
        if (auto* panel = Players[slot].get()) {
            seat.AvatarObject = panel->object().ref();
            if (auto* n = panel->Name.get()) n->setText(seat.name);
            if (auto* a = panel->Avatar.get(); a && seat.avatar) a->picture = seat.avatar;
        }
        // Slot 0 is the local player, whose picture gets no tap handler here. The handler takes
        // its own copy of the id, as it outlives this loop.
        if (slot != 0)
            if (auto* button = PlayersAvatarsButton[slot].get()) {
                const std::string id = seat.id;
                button->onClick.connectForever([self = refOf(*this), id] {
                    if (self) self->ButtonClick(id);
                });
            }
    }

    // The first player: the master drew it against the roster's size.
    int first = gm.firstPlayerInGame;
    // The room's value wins over the one stored on this device, so that all devices begin with the
    // same seat.
    if (rt && rt->currentRoom()) {
        const auto& props = rt->currentRoom()->props;
        if (auto it = props.find(room_keys::FirstPlayer); it != props.end())
            if (const auto* v = std::get_if<long long>(&it->second)) first = static_cast<int>(*v);
    }
    // Brings any number into the range of seats: with four seats, 5 becomes 1 and -1 becomes 3.
    currentPlayerIndex = seats > 0 ? ((first % seats) + seats) % seats : 0;

    // The mode too is the master's: a guest invited to a private table, or one that joined by
    // its code, has no mode of its own to play by, and the referee plays by the published one.
    if (rt && rt->currentRoom()) {
        const auto& props = rt->currentRoom()->props;
        if (auto it = props.find(room_keys::Mode); it != props.end())
            if (const auto* v = std::get_if<long long>(&it->second))
                for (MyGameMode m : {MyGameMode::Classic, MyGameMode::Master, MyGameMode::Quick})
                    if (*v == static_cast<long long>(m)) gm.mode = m;
    }
    gm.currentPlayer = seats > 0 ? playerObjects[currentPlayerIndex] : nullptr;
    // The lists are copies, but the seats behind them are shared, so a change to a seat is seen
    // through both.
    gm.playerObjects = playerObjects;

    const int fee = gm.payoutCoins;
    const rules::Prizes prizes = rules::prizesForSeats(seats, fee);
    firstPlacePrize = prizes.first;
    secondPlacePrize = prizes.second;
    if (auto* t = firstPrizeText.get()) t->setText(formatAmount(firstPlacePrize));
    if (auto* t = secondPrizeText.get()) t->setText(formatAmount(secondPlacePrize));
    // With no second prize its object is hidden and the first prize moves into its place.
    if (secondPlacePrize == 0) {
        setActive(SecondPrizeObject, false);
        if (auto* firstPrize = firstPrizeObject.get(); firstPrize && SecondPrizeObject)
            firstPrize->transform.position = SecondPrizeObject->transform.position;
    }

    const bool houseRule = rules::homeLockedUntilFirstHit(gm.mode);
    gm.needToKillOpponentToEnterHome = houseRule;
    // The lock shows only under the house rule and only at a slot where somebody sits.
    for (auto& lock : HomeLockObjects) setActive(lock, houseRule && lock && seatOfSlotFor(lock) >= 0);

    // The seats have their pawns and the mode is final by now. It has to come before the absent
    // seats are handled below, because `setPlayerDisconnected` reads the board's model.
    if (auto* b = board()) b->rebindBoard();

    // Readiness is kept per seat id: bots are ready, the local seat is ready, a human seat whose
    // player is not in the room counts as left at once.
    notReady_.clear();
    std::vector<int> missing;
    for (int b = 0; b < seats; ++b) {
        const auto& id = playerObjects[b]->id;
        if (id == myId) continue;
        if (isBotId(id)) {
            ++gm.readyPlayersCount;
            continue;
        }
        // Without a realtime connection no human is found in the room, so the other human seats
        // all count as gone.
        bool present = false;
        if (rt)
            for (const auto& p : rt->players()) present = present || p.name == id;
        if (!present) {
            ++gm.readyPlayersCount;
            missing.push_back(b);
        } else {
            notReady_.insert(id);
        }
    }
    // Done after the loop, when `notReady_` is complete. `AllPlayersReady` is still false, so a
    // missing first player only moves the turn's index on and no turn begins yet.
    for (int b : missing) setPlayerDisconnected(b);
    CheckPlayersIfShouldFinishGame();
    startSequence(waitForSeats());
    return true;
}

// -1 stands both for a lock that belongs to no slot and for a slot without a seat.
int GameGUIController::seatOfSlotFor(const Ref<SceneObject>& lock) const {
    for (int slot = 0; slot < 4; ++slot)
        if (HomeLockObjects[slot].sameAs(lock)) return seatOfSlot[slot];
    return -1;
}

// A seat leaves the waiting set when its id appears among the ready ones, or when
// `OnPlayerLeftRoom` takes it out; a player who goes away therefore cannot hold up the start.
Sequence GameGUIController::waitForSeats() {
    GameManager& gm = GameManager::Instance();
    while (true) {
        for (auto it = notReady_.begin(); it != notReady_.end();)
            it = gm.readySeatIds.count(*it) ? notReady_.erase(it) : std::next(it);
        if (notReady_.empty()) break;
        co_await wait(kReadyPoll);
    }
    // Must come before `SetTurn`, which ends by releasing the held events: `mustHold` keeps all of
    // them back while this is false.
    AllPlayersReady = true;
    // Absent players may already have brought up the results, and then no turn may start.
    if (FinishWindowActive || ActivePlayersInRoom < 1) co_return;
    SetTurn();
    matchStarted.emit();
}

// --- seats and ownership

int GameGUIController::seatOfId(const std::string& id) const {
    for (std::size_t i = 0; i < playerObjects.size(); ++i)
        if (playerObjects[i]->id == id) return static_cast<int>(i);
    return -1;
}

// The test for a negative seat is needed because empty slots hold -1: without it, asking for seat
// -1 would return an empty slot.
int GameGUIController::slotOfSeat(int seat) const {
    for (int slot = 0; slot < 4; ++slot)
        if (seatOfSlot[slot] == seat && seat >= 0) return slot;
    return -1;
}

// Empty when no listed player has this actor number, for instance after the sender has left. The
// checks on the sender then fail and its event is dropped.
std::string GameGUIController::senderName(int senderActor) const {
    if (auto* rt = realtime())
        for (const auto& p : rt->players())
            if (p.actor == senderActor) return p.name;
    return {};
}

// A bot seat belongs to no sender, since each device plays the bots by itself. The empty name is
// ruled out so that an unknown sender cannot match.
bool GameGUIController::seatOwnedBySender(int seat, int senderActor) const {
    if (seat < 0 || seat >= static_cast<int>(playerObjects.size())) return false;
    const auto& id = playerObjects[seat]->id;
    if (isBotId(id)) return false;
    const std::string name = senderName(senderActor);
    return !name.empty() && name == id;
}

// While the room is out of sight, the last known answer stands, so a short loss of the room does
// not switch the match to local throws. A property that is absent or not a bool counts as not
// refereed.
bool GameGUIController::refereed() const {
    auto* rt = realtime();
    if (!rt) return false;
    if (!rt->currentRoom()) return lastRefereed_;
    const auto& props = rt->currentRoom()->props;
    auto it = props.find(room_keys::Refereed);
    const auto* flag = it == props.end() ? nullptr : std::get_if<bool>(&it->second);
    return lastRefereed_ = flag && *flag;
}

// Like `refereed`, this answers from memory while there is no current room.
bool GameGUIController::master() const {
    auto* rt = realtime();
    if (!rt) return false;
    if (!rt->currentRoom()) return lastMaster_;
    return lastMaster_ = rt->isMasterClient();
}

PlayerAvatarController* GameGUIController::panelOf(int seat) const {
    if (seat < 0 || seat >= static_cast<int>(playerObjects.size())) return nullptr;
    if (auto* o = playerObjects[seat]->AvatarObject.get()) return o->getComponent<PlayerAvatarController>();
    return nullptr;
}

// A seat without a panel counts as not playing, so the turn passes it by.
bool GameGUIController::seatActive(int seat) const {
    auto* panel = panelOf(seat);
    return panel ? panel->Active : false;
}

UpdatePlayerTimer* GameGUIController::timerOf(int seat) const {
    const int slot = slotOfSeat(seat);
    return slot >= 0 ? PlayersTimers[slot].get() : nullptr;
}

GameDiceController* GameGUIController::diceOf(int seat) const {
    const int slot = slotOfSeat(seat);
    return slot >= 0 ? PlayersDices[slot].get() : nullptr;
}

LudoGameController* GameGUIController::board() const {
    return dynamic_cast<LudoGameController*>(GameManager::Instance().miniGame.get());
}

// --- room events

// A human seat's events wait while this device has not reached that seat's turn: before the
// first turn, and while a bot seat (which every device plays by itself, each a little earlier or
// later) still has the turn here. Held events keep their order.
bool GameGUIController::mustHold(std::uint8_t c, const EventContent& content, int senderActor) const {
    if (!opened_ || !AllPlayersReady) return true;
    // The end of turn a seat sends after its finish: the turn has already passed here, and
    // holding it would keep back the events of the seat that has it now.
    if (c == code(EnumNetwork::NextPlayerTurn))
        if (auto seat = match::readSeatIndex(content); seat && *seat >= 0 &&
                                                        *seat < static_cast<int>(playerObjects.size()) &&
                                                        !seatActive(*seat))
            return false;
    // While a bot has the turn, the events of the human after it stay in the queue. The `SetTurn`
    // that ends the bot's turn calls `releaseHeld`, which plays them.
    if (currentPlayerIndex >= 0 && currentPlayerIndex < static_cast<int>(playerObjects.size()) &&
        playerObjects[currentPlayerIndex]->isBot && seatActive(currentPlayerIndex) && !FinishWindowActive) {
        // In a refereed room the bot's turn here goes on by the server's events: its throws, and
        // its end when the bot's turn ran out there.
        if (refereed()) {
            if (c == code(EnumGame::DiceRoll))
                if (auto r = match::readDiceRoll(content); r && r->seat == currentPlayerIndex) return false;
            if (c == code(EnumNetwork::NextPlayerTurn) && senderActor == 0)
                if (auto seat = match::readSeatIndex(content); seat && *seat == currentPlayerIndex) return false;
        }
        return true;
    }
    return false;
}

// True means play the event now. False means it was dropped because the local player has left, or
// put in the queue to be played later.
bool GameGUIController::admitBoardEvent(std::uint8_t c, const EventContent& content, int senderActor) {
    // Events still on their way when the player left (the answer to a throw it asked for) are
    // not played: this device no longer has a seat to act for.
    if (left_) return false;
    // An event being released passes straight through; otherwise it would be put back at the end
    // of the queue as long as others are waiting.
    if (replaying_) return true;
    // Once anything is queued, later events queue too, even those that need not wait themselves,
    // or they would overtake the earlier ones.
    if (!held_.empty() || mustHold(c, content, senderActor)) {
        held_.push_back({c, content, senderActor});
        return false;
    }
    return true;
}

void GameGUIController::releaseHeld() {
    // Playing an event can start a new turn, and `SetTurn` calls this method again. The inner call
    // returns at once and the outer loop carries on in order.
    if (releasing_) return;
    releasing_ = true;
    // Asked again for each event, because the one just played may have given the turn to a bot,
    // and the rest must then wait.
    while (!held_.empty() && !mustHold(held_.front().code, held_.front().content, held_.front().sender)) {
        HeldEvent e = std::move(held_.front());
        // Removed before it is played, since playing it can change the queue.
        held_.pop_front();
        replaying_ = true;
        // Throws, moves and removals belong to the board; what else is queued comes back to this
        // controller.
        if (e.code == code(EnumGame::DiceRoll) || e.code == code(EnumGame::PawnMove) ||
            e.code == code(EnumGame::PawnRemove)) {
            if (auto* b = board()) b->OnEvent(e.code, e.content, e.sender);
        } else {
            OnEvent(e.code, e.content, e.sender);
        }
        replaying_ = false;
    }
    releasing_ = false;
}

void GameGUIController::OnEvent(std::uint8_t c, const EventContent& content, int senderActor) {
    // Only the end of a turn and a finish depend on whose turn it is here. Chat, emoji and friend
    // requests are handled on arrival.
    if (c == code(EnumNetwork::NextPlayerTurn) || c == code(EnumNetwork::FinishedGame)) {
        if (!admitBoardEvent(c, content, senderActor)) return;
    }
    if (c == code(EnumNetwork::NextPlayerTurn)) {
        auto seat = match::readSeatIndex(content);
        if (!seat) return log().write("Dropped an end of turn with a bad content");
        // In a refereed room the server itself (no actor) ends a turn that ran out.
        const bool byServer = senderActor == 0 && refereed();
        if (!byServer && !seatOwnedBySender(*seat, senderActor))
            return log().write("Dropped an end of turn for seat " + std::to_string(*seat) + " from another player");
        // An end of turn counts only for the seat that has the turn here, so a late or repeated
        // one changes nothing.
        if (seatActive(*seat) && *seat == currentPlayerIndex && !FinishWindowActive) {
            const bool mine = *seat == myIndex;
            setCurrentPlayerIndex(*seat);
            SetTurn();
            // The server has ended this device's own turn, so the board is told just as
            // `SendFinishTurn` would tell it.
            if (mine)
                if (auto* g = GameManager::Instance().miniGame.get()) g->setOpponentTurn();
        }
    } else if (c == code(EnumNetwork::FinishedGame)) {
        auto id = match::readSeatId(content);
        if (!id) return log().write("Dropped a finish with a bad content");
        const int seat = seatOfId(*id);
        // A finish is accepted only from the player it names. A bot's finish is not taken from the
        // room, as each device reaches it by playing the bot.
        if (seat < 0 || senderName(senderActor) != *id || isBotId(*id))
            return log().write("Dropped a finish for " + *id + " from another player");
        if (seat == myIndex) return;
        // Read beforehand, because handling the finish can move the turn. The index is compared
        // again below, so a turn that has already moved on is not passed twice.
        const bool hadTurn = seat == currentPlayerIndex;
        SetFinishGame(*id, false);
        // The finished seat's own end of turn follows, but it no longer plays, so receivers would
        // drop it: the turn passes on here, exactly once, as it does on the finisher's device.
        if (hadTurn && !FinishWindowActive && ActivePlayersInRoom >= 2 && seat == currentPlayerIndex) {
            setCurrentPlayerIndex(seat);
            SetTurn();
        }
    } else if (c == code(EnumNetwork::SendChatMessage)) {
        auto chat = match::readChat(content);
        if (!chat) return log().write("Dropped a chat phrase with a bad content");
        if (senderName(senderActor) != chat->seatId) return log().write("Dropped a chat phrase from another player");
        showChatBubble(chat->seatId, chat->phrase);
    } else if (c == code(EnumNetwork::SendChatEmojiMessage)) {
        auto emoji = match::readEmoji(content);
        if (!emoji) return log().write("Dropped an emoji with a bad content");
        if (senderName(senderActor) != emoji->seatId) return log().write("Dropped an emoji from another player");
        showEmojiBubble(emoji->seatId, emoji->emoji);
    } else if (c == code(EnumNetwork::AddFriend)) {
        // A stored value other than 0 turns friend requests off, and they are dropped silently.
        if (prefs::read(app().prefs(), prefs::EnableFriendsRequestes) != 0) return;
        auto req = match::readAddFriend(content);
        if (!req) return log().write("Dropped a friend request with a bad content");
        if (senderName(senderActor) != req->senderId) return log().write("Dropped a friend request from another player");
        auto* rt = realtime();
        // The request reaches the room's other players as well; only the one it names takes it up.
        if (!rt || rt->playerName() != req->targetId) return;
        friendRequest.emit(req->senderId, req->senderName);
    }
}

// Whether the room lists its players by name as it did when last looked at; asked every frame,
// so it makes nothing.
bool GameGUIController::listedAsSeen(const std::vector<RoomPlayerInfo>& players) const {
    // The order counts here, so a mere reordering also fails the test. The callers then compare
    // sets of names, in which order plays no part.
    if (players.size() != seenList_.size()) return false;
    for (std::size_t i = 0; i < players.size(); ++i)
        if (players[i].name != seenList_[i]) return false;
    return true;
}

void GameGUIController::update() {
    // Players leaving: the kit's list of the room's players is the service's report.
    Realtime* rt = realtime();
    if (!rt || !opened_ || !rt->currentRoom()) return;
    const auto& players = rt->players();
    if (listedAsSeen(players)) return;
    seenList_.clear();
    for (const auto& p : players) seenList_.push_back(p.name);
    std::set<std::string> now(seenList_.begin(), seenList_.end());
    // The first list seen is only remembered: with nothing to compare it to, nobody can have left.
    if (!seenPlayers_.empty()) {
        for (const auto& name : seenPlayers_)
            if (!now.count(name)) OnPlayerLeftRoom({0, name});
    }
    // Replaced after the loop, which still walks over the old set.
    seenPlayers_ = std::move(now);
}

long long GameGUIController::quietTicks(double, long long limit) {
    // Quiet while the room's players are the ones last seen.
    Realtime* rt = realtime();
    if (!rt || !opened_ || !rt->currentRoom()) return limit;
    const auto& players = rt->players();
    if (listedAsSeen(players)) return limit;
    std::set<std::string> now;
    for (const auto& p : players) now.insert(p.name);
    // Returning 0 makes the next tick run `update`, which reports who left. A list that is only
    // ordered differently stays quiet.
    return now == seenPlayers_ ? limit : 0;
}

// --- turns

void GameGUIController::SetTurn() {
    // Starts the turn of the seat that `currentPlayerIndex` already names; callers choose it first
    // with `setCurrentPlayerIndex`.
    GameManager& gm = GameManager::Instance();
    if (playerObjects.empty()) return;
    for (int b = 0; b < static_cast<int>(playerObjects.size()); ++b)
        if (auto* d = diceOf(b)) d->EnableDiceShadow();
    if (auto* d = diceOf(currentPlayerIndex)) d->DisableDiceShadow();
    gm.currentPlayer = playerObjects[currentPlayerIndex];
    const auto& seat = *playerObjects[currentPlayerIndex];
    if (seat.id == myId) {
        gm.isMyTurn = true;
        if (auto* g = gm.miniGame.get()) g->setMyTurn();
        StartTimer();
    } else if (seat.isBot || isBotId(seat.id)) {
        if (auto* s = oppoTurnSource.get()) s->play();
        gm.isMyTurn = false;
        // Started before the bot acts: `StartTimer` refills and restarts the clock, so running it
        // afterwards would undo a pause made by the bot's throw.
        StartTimer();
        if (auto* g = gm.miniGame.get()) g->BotTurn(true);
    } else {
        if (auto* s = oppoTurnSource.get()) s->play();
        gm.isMyTurn = false;
        StartTimer();
    }
    turnStarted.emit(currentPlayerIndex);
    // Last, because a released event may end this turn and start the next one inside this call; by
    // now the present turn is fully set up.
    releaseHeld();
}

void GameGUIController::showTurnCue(TurnCue cue) {
    // Once the results are up nobody is asked for anything more.
    if (FinishWindowActive) cue = TurnCue::None;
    turnCue_ = cue;
    setActive(turnCueObject, cue != TurnCue::None);
    if (auto* t = turnCueText.get(); t && cue != TurnCue::None)
        showWords(*t, cue == TurnCue::Throw ? localizedWords("match.your_turn", "Your turn: tap the shells")
                                            : localizedWords("match.pick_pawn", "Tap a marked pawn"));
}

void GameGUIController::SendFinishTurn() {
    // With fewer than two seats playing there is nobody to pass the turn to, and the finish check
    // takes over.
    if (FinishWindowActive || ActivePlayersInRoom < 2) return;
    if (playerObjects.empty()) return;
    const auto& seat = *playerObjects[currentPlayerIndex];
    if (seat.isBot || isBotId(seat.id)) {
        // Nothing is sent for a bot, since the other devices end its turn themselves.
        setCurrentPlayerIndex(currentPlayerIndex);
        SetTurn();
        return;
    }
    // Only the seat in turn ends a turn here: the local timer or a late board call must not end
    // another seat's turn in this device's name.
    if (currentPlayerIndex != myIndex) return;
    // Sent before the index moves here, and it names the seat whose turn ends, not the next one.
    if (auto* rt = realtime()) rt->raiseEvent(code(EnumNetwork::NextPlayerTurn), std::int32_t{myIndex});
    setCurrentPlayerIndex(myIndex);
    SetTurn();
    if (auto* g = GameManager::Instance().miniGame.get()) g->setOpponentTurn();
}

// The argument is the seat the turn passes on from, not the new one. Seats are left out by their
// panel's `Active`, so a seat that finished or left must have it cleared before this is called.
void GameGUIController::setCurrentPlayerIndex(int current) {
    const int seats = static_cast<int>(playerObjects.size());
    if (seats == 0) return;
    std::vector<bool> active(static_cast<std::size_t>(seats));
    for (int b = 0; b < seats; ++b) active[static_cast<std::size_t>(b)] = seatActive(b);
    currentPlayerIndex = rules::nextActiveSeat(active, current);
    GameManager::Instance().currentPlayer = playerObjects[static_cast<std::size_t>(currentPlayerIndex)];
}

void GameGUIController::PauseTimers() {
    if (auto* t = timerOf(currentPlayerIndex)) t->Pause();
}

void GameGUIController::restartTimer() {
    if (auto* t = timerOf(currentPlayerIndex)) t->Restart();
}

void GameGUIController::StartTimer() {
    auto* current = timerOf(currentPlayerIndex);
    // Hiding the other timers also refills and silences them, through `onDisable`.
    for (auto& t : PlayersTimers)
        if (auto* timer = t.get(); timer && timer != current) timer->object().setActive(false);
    if (current) {
        current->object().setActive(false);  // hiding refills it
        current->object().setActive(true);
        current->Restart();
    }
}

void GameGUIController::StopTimers() {
    for (auto& t : PlayersTimers)
        if (auto* timer = t.get()) timer->object().setActive(false);
}

// --- players leaving

void GameGUIController::OnPlayerLeftRoom(const RoomPlayerInfo& otherPlayer) {
    const int seat = seatOfId(otherPlayer.name);
    if (seat >= 0 && seat != myIndex) {
        // What that player sent before leaving is applied first: it left after sending it.
        notReady_.erase(otherPlayer.name);
        setPlayerDisconnected(seat);
    }
    CheckPlayersIfShouldFinishGame();
}

void GameGUIController::setPlayerDisconnected(int seat) {
    --requiredToStart;
    if (FinishWindowActive) return;
    auto* panel = panelOf(seat);
    bool finished = panel && panel->finished;
    // A finished seat returns here as well, because `SetFinishGame` clears `Active`; this keeps it
    // from being counted out twice.
    if (panel && !panel->Active) return;  // already left
    // Its last move may still be under way here: when that move brought home what the seat
    // needed, the seat finished (as the server placed it), even if its player left before the
    // word of it came.
    if (auto* b = board(); b && !finished && seat >= 0 && seat < static_cast<int>(playerObjects.size())) {
        if (refereed()) b->makeWaitingBotMove();
        // Moves under way are brought to their end before the model is read, so the count of
        // finished pawns includes the last one.
        b->settleMoves();
        const auto& m = b->model();
        if (seat < static_cast<int>(m.seats.size()) && m.seat(seat).finishedPawns >= rules::pawnsToFinish(m.mode)) {
            const bool hadTurn = seat == currentPlayerIndex;
            SetFinishGame(playerObjects[seat]->id, false);
            if (hadTurn && !FinishWindowActive && ActivePlayersInRoom >= 2 && seat == currentPlayerIndex) {
                setCurrentPlayerIndex(seat);
                // Before the match has begun only the index moves; `waitForSeats` starts the turn
                // later.
                if (AllPlayersReady) SetTurn();
            }
            return;
        }
    }
    if (!finished) --ActivePlayersInRoom;
    // Clears the panel's `Active`, which has to happen before the turn is passed on below, or the
    // turn could come back to the seat that left.
    if (panel) panel->PlayerLeftRoom();
    if (auto* d = diceOf(seat)) d->object().setActive(false);
    if (!finished) {
        if (auto* b = board()) b->settleMoves();
        // Only pawns that are on the board and not `itsOut` go back to their start; the others
        // stay where they are.
        for (auto& p : playerObjects[seat]->pawns)
            if (auto* o = p.get())
                if (auto* pawn = o->getComponent<LudoPawnController>(); pawn && pawn->isOnBoard() && !pawn->itsOut())
                    pawn->GoToInitPosition(false);
    }
    if (seat == currentPlayerIndex && ActivePlayersInRoom > 1) {
        setCurrentPlayerIndex(seat);
        if (AllPlayersReady) SetTurn();
    }
}

// --- leaving the match

void GameGUIController::LeaveGame(bool finishWindow) {
    // A player who has finished is shown the results first when leaving. A second request, with
    // the window up, or a call with `finishWindow` set really leaves.
    if (iFinished && !finishWindow && !FinishWindowActive) {
        ShowGameFinishWindow();
        return;
    }
    // The board scene lives to the end of this frame: nothing it has under way may still act or
    // send for the seat that was just left.
    left_ = true;
    held_.clear();
    // This also ends the waits for the roster and for the seats, which could otherwise still start
    // a turn.
    stopAllSequences();
    cancelAllInvokes();
    StopTimers();
    if (auto* b = board()) b->cancelPending();
    Prefs& p = app().prefs();
    prefs::write(p, prefs::GamesPlayed, prefs::read(p, prefs::GamesPlayed) + 1);
    prefs::write(p, prefs::GamesStart, prefs::read(p, prefs::GamesStart) + 1);
    if (auto* om = GameManager::Instance().onlineManager.get()) om->refreshWallet();
    engine().loadScene(kMenuScene);
    GameManager& gm = GameManager::Instance();
    if (auto* rt = realtime()) {
        rt->setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
        rt->leaveRoom();
    }
    if (auto* om = gm.onlineManager.get()) om->roomOwner = false;
    gm.roomOwner = false;
    gm.resetAllData();
    left.emit();
}

// --- results

void GameGUIController::FinishedGame() {
    // The seat that finishes here is the one whose turn it is, so this must be called before the
    // turn moves on.
    if (playerObjects.empty()) return;
    const std::string id = playerObjects[currentPlayerIndex]->id;
    auto* rt = realtime();
    SetFinishGame(id, rt ? rt->playerName() == id : id == myId);
}

void GameGUIController::SetFinishGame(const std::string& id, bool me) {
    // The local seat and, further down, each other seat can finish only once. The nested calls
    // through the finish check depend on these two guards to come to an end.
    if (me && iFinished) return;
    const int seat = seatOfId(id);
    if (seat < 0) return;
    auto* panel = panelOf(seat);
    if (panel && panel->finished) return;  // a seat finishes once
    --ActivePlayersInRoom;
    playersFinished.push_back(playerObjects[seat]);
    if (panel) {
        if (auto* n = panel->Name.get()) n->setText({});
        panel->Active = false;
        panel->finished = true;
    }
    if (auto* d = diceOf(seat)) d->object().setActive(false);
    // The place is simply the length of the list after adding the seat: the third seat to finish
    // gets place 3. Seats that left are not in the list, so if the only opponent leaves, the local
    // player comes first.
    const int place = static_cast<int>(playersFinished.size());
    myposition = place;
    if (place == 1 && panel) setActive(panel->Crown, true);
    GameManager& gm = GameManager::Instance();
    if (me) {
        auto* rt = realtime();
        if (rt) rt->setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
        iFinished = true;
        if (ActivePlayersInRoom >= 0) {
            // The finish is announced before the end of turn. Receivers pass the turn on at the
            // finish, and `mustHold` then lets the end of turn through without letting it move
            // anything.
            if (rt) rt->raiseEvent(code(EnumNetwork::FinishedGame), id);
            SendFinishTurn();
        }
        MyPlayerData& record = gm.myPlayerData;
        if (place == 1) {
            if (auto* s = WinSound.get()) s->play();
            // The coins themselves are paid by the server when it decides the places.
            std::map<std::string, std::string> changes{
                {MyPlayerData::TotalEarningsKey, std::to_string(record.GetTotalEarnings() + firstPlacePrize)}};
            // Wins are counted for first place in two-player and four-player matches only; a
            // private match adds to the earnings but to neither count.
            if (gm.type == MyGameType::TwoPlayer)
                changes[MyPlayerData::TwoPlayerWinsKey] = std::to_string(record.GetTwoPlayerWins() + 1);
            else if (gm.type == MyGameType::FourPlayer)
                changes[MyPlayerData::FourPlayerWinsKey] = std::to_string(record.GetFourPlayerWins() + 1);
            record.UpdateUserData(changes);
            prizePaid.emit(firstPlacePrize);
        } else if (place == 2) {
            record.UpdateUserData({{MyPlayerData::TotalEarningsKey, std::to_string(record.GetTotalEarnings() + secondPlacePrize)}});
            prizePaid.emit(secondPlacePrize);
        }
    } else if (currentPlayerIndex >= 0 && currentPlayerIndex < static_cast<int>(playerObjects.size()) &&
               isBotId(playerObjects[currentPlayerIndex]->id) && playerObjects[currentPlayerIndex]->id == id) {
        // A bot that finished in its own turn: the seat in turn is still the bot, so this passes
        // the turn on here and sends nothing.
        SendFinishTurn();
    }
    if (panel) panel->setPositionSprite(place);
    seatFinished.emit(id);
    // Comes last because it may open the results, and before that finish the local seat through
    // this same method.
    CheckPlayersIfShouldFinishGame();
}

int GameGUIController::GetPlayerPosition(const std::string& id) const { return seatOfId(id); }

// With two seats, if the opponent finishes first, one seat is left and the local player has none:
// the match ends here and the player gets place 2. If the local player finishes first, a remaining
// bot is placed at once. A remaining human is waited for: that device ends its match and announces
// its finish, which brings the count here to 0.
void GameGUIController::CheckPlayersIfShouldFinishGame() {
    if (FinishWindowActive || !opened_) return;
    const int n = ActivePlayersInRoom;
    if (n <= 0) {
        StopAndFinishGame();
    } else if (n == 1 && !iFinished) {
        StopAndFinishGame();
    } else if (n == 1 && iFinished) {
        if (CheckIfOtherPlayerIsBot()) {
            AddBotToListOfWinners();
            StopAndFinishGame();
        }
    } else if (iFinished) {
        // The local player is done while two or more seats play on, so the tip button appears.
        setActive(TIPButtonObject, true);
    }
}

bool GameGUIController::CheckIfOtherPlayerIsBot() {
    for (int b = 0; b < static_cast<int>(playerObjects.size()); ++b) {
        if (!isBotId(playerObjects[b]->id) || !seatActive(b)) continue;
        // Only `finished` is set. `Active` stays true on purpose of the next step, as
        // `AddBotToListOfWinners` picks the bots that are still active.
        if (auto* panel = panelOf(b)) panel->finished = true;
        return true;
    }
    return false;
}

void GameGUIController::AddBotToListOfWinners() {
    for (int b = 0; b < static_cast<int>(playerObjects.size()); ++b) {
        if (!isBotId(playerObjects[b]->id)) continue;
        auto* panel = panelOf(b);
        if (!panel || !panel->Active) continue;
        playersFinished.push_back(playerObjects[b]);
        // With `Active` cleared the bot is not listed a second time among the seats still playing.
        panel->Active = false;
    }
}

// Gives the local seat the next place if it has none, then shows the results. That can lead back
// here through the finish check once no seat is left; the inner call finds the seat finished and
// opens the window, and the outer one then finds it open.
void GameGUIController::StopAndFinishGame() {
    StopTimers();
    if (myIndex >= 0 && myIndex < static_cast<int>(playerObjects.size()))
        SetFinishGame(playerObjects[myIndex]->id, true);
    ShowGameFinishWindow();
}

void GameGUIController::ShowGameFinishWindow() {
    if (FinishWindowActive) return;
    GameManager& gm = GameManager::Instance();
    if (auto* om = gm.onlineManager.get()) om->refreshWallet();  // the prizes the server paid
    if (!gm.With_Out_Ads_For_Admin()) {
        Prefs& p = app().prefs();
        const int shown = prefs::read(p, prefs::GameFinishWindow) + 1;
        prefs::write(p, prefs::GameFinishWindow, shown);
        // The count is kept in the preferences and so runs on across matches: the advertisement is
        // asked for at every second results window.
        if (shown % 2 == 0) interstitialWanted.emit();
    }
    // Set before the cue is cleared and the window filled; from here on turns, cues and finish
    // checks see that the match is over.
    FinishWindowActive = true;
    showTurnCue(TurnCue::None);
    std::vector<std::shared_ptr<PlayerObject>> others;
    for (int b = 0; b < static_cast<int>(playerObjects.size()); ++b) {
        auto* panel = panelOf(b);
        // Seats that left are in neither list, so the window does not show them.
        if (panel && panel->Active && !panel->finished) others.push_back(playerObjects[b]);
    }
    if (auto* w = finishWindowController.get())
        w->showWindow(playersFinished, others, firstPlacePrize, secondPlacePrize);
    else
        setActive(GameFinishWindow, true);
    resultsShown.emit();
}

void GameGUIController::ShareScreenShot() {
    const std::string text = std::string(StaticStrings::ShareScreenShotText) + " " + storePageAddress();
    // The screenshot goes with the text where the share sheet takes pictures; the text is shared
    // everywhere.
    if (auto* share = app().findSingle<Share>()) share->shareText("", text);
    shareRequested.emit(text);
}

void GameGUIController::FacebookShare() {
    if (prefs::read(app().prefs(), prefs::LoggedType) != "Facebook") return;
    auto* social = app().findSingle<Social>();
    if (!social) return;
    // The answer may come after the scene is gone; the reference is then empty and the callback
    // does nothing.
    Ref<GameGUIController> self = refOf(*this);
    social->shareLink(storePageAddress(), [self](const GraphResult& r) {
        if (!self) return;
        self->log().write("SHARE RESULT: " + (r.error.empty() ? r.result.dump() : r.error));
        // A share the network confirmed pays (a completed one comes back as a post); a cancelled
        // or failed one pays nothing, and sharing the same result again pays nothing more.
        if (!r.error.empty() || jsonfield::boolOr(r.result, "cancelled", false)) return;
        if (self->shareRewardPaid_) return;
        self->shareRewardPaid_ = true;
        if (auto* om = GameManager::Instance().onlineManager.get()) om->claimShareReward();
    });
}

void GameGUIController::TIPButton() {
    if (auto* tip = TIPObject.get()) tip->setActive(!tip->activeSelf());
}

// --- chat bubbles

void GameGUIController::showChatBubble(const std::string& seatId, const std::string& phrase) {
    for (auto& seat : playerObjects) {
        if (seat->id != seatId) continue;
        if (auto* bubble = seat->ChatBubble.get()) bubble->setActive(true);
        if (auto* t = seat->ChatBubbleText.get()) {
            t->setActive(true);
            if (auto* text = t->getComponent<Text>()) text->setText(phrase);
        }
        if (auto* img = seat->ChatbubbleImage.get()) img->setActive(false);
        // Playing the animation raises the play count that `ChatBubbleFade` watches, which
        // restarts the bubble's holding time.
        if (auto* bubble = seat->ChatBubble.get())
            if (auto* anim = bubble->getComponent<Animator>()) anim->play("MessageBubbleAnimation");
    }
}

void GameGUIController::showEmojiBubble(const std::string& seatId, int emoji) {
    for (auto& seat : playerObjects) {
        if (seat->id != seatId) continue;
        if (auto* bubble = seat->ChatBubble.get()) bubble->setActive(true);
        if (auto* t = seat->ChatBubbleText.get()) t->setActive(false);
        if (auto* img = seat->ChatbubbleImage.get()) {
            img->setActive(true);
            if (auto* image = img->getComponent<Image>(); image && !emojiSprites.empty()) {
                const int last = static_cast<int>(emojiSprites.size()) - 1;
                // The index comes from another device, so it is kept within the list: with 10
                // pictures, 12 shows the last one and -1 the first.
                image->picture = emojiSprites[std::clamp(emoji, 0, last)];
            }
        }
        if (auto* bubble = seat->ChatBubble.get())
            if (auto* anim = bubble->getComponent<Animator>()) anim->play("MessageBubbleAnimation");
    }
}

std::string GameGUIController::storePageAddress() { return zelvo::storePageAddress(); }

}  // namespace zelvo
