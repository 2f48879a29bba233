// The match controller of "GameScene" (`GameGUIController`): the seat list every device of the
// room builds the same, the screen slots with the local player at the bottom, the entry fee,
// readiness, the turn order with its 20-second timers, players leaving, the finishing order, the
// payouts and the results window. The board half (`LudoGameController`, the throw objects and
// the pawns) calls the turn operations below; this controller drives the board only through
// `IMiniGame`.
//
// Lifecycle: awake registers the room-event handler; start opens the match (the seats come from
// the roster the room's master publishes, so the devices seat alike whatever order joins reached
// them); the waiting sequence gives the first turn once every present human seat is ready;
// onDestroy removes the handler. Every handler runs on the main thread between frames.
//
// A room event that names a seat (end of turn, throw, move, finish, chat) is applied only when
// its sender owns that seat; `seatOwnedBySender` is the one test, shared with the board.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/game_types.h"
#include "config/player_record.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/sequence.h"
#include "engine/signal.h"
#include "engine/widgets.h"
#include "match/ludo_game_controller.h"
#include "platform/realtime.h"

namespace zelvo {

class GameDiceController;
class LudoGameController;
class GameGUIController;

// The four pawn objects (or four images) of one screen slot.
struct SlotObjectGroup {
    std::vector<Ref<SceneObject>> objectsArray;
};

// One seat panel.
class PlayerAvatarController : public Component {
  public:
    Ref<Text> Name;
    Ref<Image> Avatar;
    Ref<SceneObject> Timer;
    Ref<SceneObject> leftRoomObject;
    Ref<SceneObject> MainObject;
    Ref<SceneObject> Crown;
    Ref<Image> Position;
    std::vector<PictureRef> PositionSprites;
    bool Active = true;
    bool finished = false;
    Ref<AudioSource> PlayerLeftRoomAudio;

    void PlayerLeftRoom();
    void setPositionSprite(int place);
};

// The turn timer of one screen slot: a radial fill that empties over `playerTime` seconds.
class UpdatePlayerTimer : public Component {
  public:
    float playerTime = 20;
    Ref<Image> timer;
    bool timeSoundsStarted = false;
    std::vector<Ref<AudioSource>> audioSources;  // element 0: the low-time warning
    Ref<SceneObject> GUIController;
    bool myTimer = false;
    bool paused = false;

    void update() override;
    long long quietTicks(double dt, long long limit) override;
    void skipTicks(long long n, double dt) override;
    void onDisable() override;
    void Pause();
    void Restart();

  private:
    // How the fill runs down from a value, kept between frames: a headless run asks every frame
    // how many quiet ticks are left, and the answer from any value on this run is read off it.
    struct RunDown {
        float step = 0;
        bool warned = false;
        std::vector<float> fills;  // the value now and after each tick, falling
        long long event = -1;      // ticks from fills[0] to the warning or the time-up; -1: none comes
    };
    RunDown runDown_;
    long long quietTicksStepped(float fill, float step, long long limit) const;
};

// The pale shade of a seat's colour that its start area is drawn in.
Color startAreaShade(Color seatColor);

// A chat bubble stays readable for `holdSeconds` after its message arrives, then fades out over
// `fadeSeconds` and hides; a new message (its "MessageBubbleAnimation" played again) shows it
// in full and starts the count again.
class ChatBubbleFade : public Component {
  public:
    float holdSeconds = 4;
    float fadeSeconds = 1;

    void update() override;
    // How opaque the bubble is drawn now, 1 to 0.
    float opacity() const { return opacity_; }

  private:
    void setOpacity(float k);
    int seenPlays_ = -1;
    double elapsed_ = 0;
    float opacity_ = 1;
    // Each drawn part and its own opacity.
    std::vector<std::pair<Ref<Image>, float>> images_;
    std::vector<std::pair<Ref<Text>, float>> texts_;
    bool partsTaken_ = false;
};

// What the results window says to the local player about its place (1 to 4; 0 when it has none).
std::string resultHeadline(int place);

// The results window.
class GameFinishWindowController : public Component {
  public:
    Ref<SceneObject> Window;
    // "You won" or "You lost" with the local player's place.
    Ref<Text> Title;
    std::vector<Ref<SceneObject>> AvatarsMain;
    std::vector<Ref<Image>> AvatarsImage;
    std::vector<Ref<Text>> Names;
    std::vector<Ref<SceneObject>> Backgrounds;
    std::vector<Ref<SceneObject>> PrizeMainObjects;
    std::vector<Ref<Text>> prizeText;
    std::vector<Ref<Text>> placeIndicators;

    void start() override;
    bool shown() const { return shown_; }
    void showWindow(const std::vector<std::shared_ptr<PlayerObject>>& playersFinished,
                    const std::vector<std::shared_ptr<PlayerObject>>& otherPlayers, int firstPlacePrize,
                    int secondPlacePrize);

  private:
    bool shown_ = false;
};

class GameGUIController : public Component {
  public:
    // --- seat list
    std::vector<std::shared_ptr<PlayerObject>> playerObjects;
    std::vector<std::string> PlayersIDs;
    std::vector<std::string> names;
    std::vector<PictureRef> avatars;
    int myIndex = 0;
    std::string myId;
    int currentPlayerIndex = 0;
    int ActivePlayersInRoom = 0;
    int requiredToStart = 0;
    bool AllPlayersReady = false;

    // --- results
    std::vector<std::shared_ptr<PlayerObject>> playersFinished;
    bool iFinished = false;
    bool FinishWindowActive = false;
    int firstPlacePrize = 0;
    int secondPlacePrize = 0;
    int myposition = 0;
    std::string CurrentPlayerID;

    // --- screen slots 0 (bottom, the local player) to 3
    std::array<Ref<PlayerAvatarController>, 4> Players;
    std::array<Ref<UpdatePlayerTimer>, 4> PlayersTimers;
    std::array<Ref<SceneObject>, 4> PlayersChatBubbles;
    std::array<Ref<Text>, 4> PlayersChatBubblesText;
    std::array<Ref<Image>, 4> PlayersChatBubblesImage;
    std::array<Ref<Button>, 4> PlayersAvatarsButton;
    std::array<Ref<GameDiceController>, 4> PlayersDices;
    std::array<SlotObjectGroup, 4> PlayersPawns;
    std::array<Ref<SceneObject>, 4> HomeLockObjects;
    std::array<Ref<Image>, 4> diceBackgrounds;
    std::array<SlotObjectGroup, 4> playersPawnsColors;
    std::array<SlotObjectGroup, 4> playersPawnsMultiple;
    std::vector<Ref<PlayerAvatarController>> ActivePlayers;
    // The board's own pieces in each slot's colour: the home stretch, and the start area in a
    // pale shade of it, so the pawns waiting there stand out from it.
    std::array<std::vector<Ref<Image>>, 4> slotTints;
    std::array<Ref<Image>, 4> startAreas;
    // The seat shown in each screen slot, -1 for none.
    std::array<int, 4> seatOfSlot{-1, -1, -1, -1};

    // --- board look
    Ref<SceneObject> ludoBoard;
    Color colorRed{250 / 255.f, 12 / 255.f, 12 / 255.f, 1};
    Color colorBlue{0, 86 / 255.f, 1, 1};
    Color colorYellow{1, 163 / 255.f, 0, 1};
    Color colorGreen{8 / 255.f, 174 / 255.f, 30 / 255.f, 1};
    bool SecondPlayerOnDiagonal = true;

    // --- sounds
    Ref<AudioSource> myTurnSource, oppoTurnSource, WinSound;

    // --- windows and buttons
    Ref<SceneObject> GameFinishWindow;
    Ref<GameFinishWindowController> finishWindowController;
    Ref<SceneObject> ScreenShotController;
    Ref<SceneObject> invitiationDialog, addedFriendWindow, PlayerInfoWindow, ChatWindow, ChatButton;
    Ref<SceneObject> TIPButtonObject, TIPObject;
    Ref<SceneObject> firstPrizeObject, SecondPrizeObject;
    Ref<Text> firstPrizeText, secondPrizeText;
    // The banner that tells the local player what to do on its turn, and its words.
    Ref<SceneObject> turnCueObject;
    Ref<Text> turnCueText;
    std::vector<PictureRef> emojiSprites;

    // Observers (the simulator, the automated player, tests): the first turn was given; a seat
    // finished (its id); the results window opened.
    Signal<> matchStarted;
    Signal<int> turnStarted;               // the seat whose turn began
    Signal<const std::string&> seatFinished;
    Signal<int> prizePaid;                 // coins paid to the local player
    Signal<> resultsShown;
    Signal<> left;                         // the leave button took the player out of the match
    // Hooks the menu, ads and sharing layers fill: a friend request for this device (sender id,
    // name), an interstitial is due, a text to share through the share sheet.
    Signal<const std::string&, const std::string&> friendRequest;
    Signal<> interstitialWanted;
    Signal<const std::string&> shareRequested;

    void awake() override;
    void start() override;
    void update() override;
    long long quietTicks(double dt, long long limit) override;
    void onDestroy() override;

    // --- room callbacks
    void OnEvent(std::uint8_t code, const EventContent& content, int senderActor);
    void OnPlayerLeftRoom(const RoomPlayerInfo& otherPlayer);

    // --- turn operations (the board half calls these)
    void SetTurn();
    void SendFinishTurn();
    void setCurrentPlayerIndex(int current);
    void PauseTimers();
    void restartTimer();
    void StartTimer();
    void StopTimers();
    int GetCurrentPlayerIndex() const { return currentPlayerIndex; }
    void LeaveGame(bool finishWindow);
    // Shows (or, for None, hides) the banner asking the local player to throw or to pick a pawn.
    void showTurnCue(TurnCue cue);
    TurnCue turnCue() const { return turnCue_; }

    // --- results
    void FinishedGame();
    void SetFinishGame(const std::string& id, bool me);
    int GetPlayerPosition(const std::string& id) const;
    void CheckPlayersIfShouldFinishGame();
    bool CheckIfOtherPlayerIsBot();
    void AddBotToListOfWinners();
    void StopAndFinishGame();
    void ShowGameFinishWindow();
    void ShareScreenShot();
    void FacebookShare();
    void TIPButton();

    // --- chat picker and player card (chat_window.cpp)
    void ShowHideChatWindow();
    // A tap on the panel of the seat with this id: that player's card.
    void ButtonClick(const std::string& id);
    // The card's add-friend button, for the seat last tapped.
    void AddFriendButtonClick();

    // --- chat bubbles (the in-match chat builds on these)
    void showChatBubble(const std::string& seatId, const std::string& phrase);
    void showEmojiBubble(const std::string& seatId, int emoji);

    // Whether the real-time sender `senderActor` is the player who owns seat `seat` (a human seat
    // whose id is that player's real-time name). Bot seats are owned by nobody: every device plays
    // them itself, so no event may speak for one.
    bool seatOwnedBySender(int seat, int senderActor) const;
    // The server referees this room's match: throws are asked of it, and it may end a turn.
    bool refereed() const;
    // Whether this device is the room's master. Both read the room as it was last seen while the
    // connection is down: a throw asked for then waits for the seat to be taken back, never made
    // on the device, and a bot's turn is still asked for.
    bool master() const;
    // The seat whose id is `id`, -1 for none.
    int seatOfId(const std::string& id) const;
    // The screen slot that shows seat `seat`, -1 for none.
    int slotOfSeat(int seat) const;
    // The seat ids that still have to say they are ready before the first turn.
    const std::set<std::string>& waitingForSeats() const { return notReady_; }
    bool opened() const { return opened_; }

    // The board calls this first for every 50, 51 and 52 it receives: false when the event has
    // been held back (this device has not yet reached the sender's turn: before the first turn,
    // or while a bot, which every device plays by itself, still has the turn here). Held events
    // are handed back to the board, in order, when the turn gets there.
    bool admitBoardEvent(std::uint8_t code, const EventContent& content, int senderActor);
    std::size_t heldEvents() const { return held_.size(); }
    bool seatActive(int seat) const;
    PlayerAvatarController* panelOf(int seat) const;

    static std::string storePageAddress();

  private:
    struct HeldEvent {
        std::uint8_t code;
        EventContent content;
        int sender;
    };
    Realtime* realtime() const;
    bool openMatch();  // false while the roster has not arrived
    Sequence waitForRoster();
    Sequence waitForSeats();
    void setPlayerDisconnected(int seat);
    // Whether a received board event must wait (see admitBoardEvent).
    bool mustHold(std::uint8_t code, const EventContent& content, int senderActor) const;
    bool left_ = false;  // the player left this match
    void releaseHeld();
    std::string senderName(int senderActor) const;
    int seatOfSlotFor(const Ref<SceneObject>& lock) const;
    UpdatePlayerTimer* timerOf(int seat) const;
    GameDiceController* diceOf(int seat) const;
    LudoGameController* board() const;
    Connection eventConnection_;
    std::set<std::string> notReady_;
    std::set<std::string> seenPlayers_;
    std::vector<std::string> seenList_;  // the room's players as listed when seenPlayers_ was taken
    bool listedAsSeen(const std::vector<RoomPlayerInfo>& players) const;
    std::deque<HeldEvent> held_;
    bool replaying_ = false;
    bool releasing_ = false;
    bool opened_ = false;
    mutable bool lastRefereed_ = false, lastMaster_ = false;  // as the room was last seen
    bool chargedFee_ = false;
    bool shareRewardPaid_ = false;
    TurnCue turnCue_ = TurnCue::None;  // the share reward is paid once per match result
};

}  // namespace zelvo
