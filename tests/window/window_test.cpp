/*
 * Starts the game binary as a child process with a small script of taps, waits, text checks and
 * screenshots, then judges the run by its exit status, its output and the colours in the saved
 * pictures. runGame writes the script into the test's temporary directory and blocks until the
 * game ends; Shot then loads a picture, and share measures how much of a rectangle has a given
 * colour. Runs that use the same directory share one profile, so language, sign-in and the store's
 * counter carry over and the order of runs matters. Rectangles are in pixels of a 1080 by 1920
 * picture.
 */
#include <algorithm>
// The game in a real window: scripted taps, screenshots, and what the screenshots show.
// Needs an X display (test.sh starts Xvfb); without one the tests say so and are skipped.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace so that it
// names the C library's own variable and not a new one.
extern char** environ;

namespace {

// How a run ended. The tests below count on three exit statuses: 0 for a script that ran through,
// 1 for a failed expectation or no display, 2 for a script with an unknown step.
struct RunResult {
    // Stays -1 when the game could not be started or was ended by a signal, so a crash can't match
    // any status a test expects.
    int status = -1;
    std::string output;
};

// Runs the game with a script and waits for it; stderr and stdout go to a file we read back.
// House ads are off unless asked for: a walk that meets an interstitial would be stopped by it.
RunResult runGame(const zelvo::test::TempDir& dir, const std::string& script, std::vector<std::string> extra = {},
                  bool withDisplay = true, bool houseAds = false) {
    // The script and the output file are overwritten by the next run in the same directory, while
    // the profile directory beside them is kept.
    auto scriptFile = dir.path() / "script.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the game starts and reads it.
    std::ofstream(scriptFile) << script;
    auto out = dir.path() / "output.txt";
    // The fixed seed is there to make walks repeatable. The caller's extras are appended after
    // these defaults, so a test's own --scene or --speed stands later on the command line than the
    // one given here.
    std::vector<std::string> args = {ZELVO_GAME_BINARY, "--script", scriptFile.string(), "--profile",
                                     (dir.path() / "profile").string(), "--seed", "7", "--speed", "4",
                                     "--scene", "MainMenu"};
    if (!houseAds) args.push_back("--no-ads");
    for (auto& e : extra) args.push_back(e);
    // These pointers point into the strings of args, so args must not change from here until the
    // game is started. The closing null marks the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: descriptor 1 is first opened on the file, then descriptor 2 is made a copy of
    // it. Both then share one file position, so errors and normal output land in the order they
    // were written and don't overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    RunResult r;
    std::vector<char*> env;
    // Builds the child's environment as a list of borrowed pointers and leaves the test's own
    // environment alone. The comparison covers the eight characters of "DISPLAY=", equals sign
    // included, so a variable whose name merely begins with or contains DISPLAY is kept.
    for (char** e = environ; *e; ++e)
        if (withDisplay || std::strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
    env.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument has to be a real path to the binary.
    // If the start fails, the result keeps status -1 and an empty output.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // There is no time limit here: the test waits as long as the game runs, so a script has to
    // bring the game to an end, usually with quit as its last step.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    // Read only after the game has ended, so the text is complete; tests print it when a run
    // fails.
    r.output.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// A screenshot held in memory; it owns its surface and frees it at the end of the test. A file
// that is absent or unreadable leaves s null, so a test has to assert on s before it asks for
// pixels.
struct Shot {
    SDL_Surface* s = nullptr;
    explicit Shot(const std::filesystem::path& file) {
        if (SDL_Surface* raw = IMG_Load(file.c_str())) {
            // Whatever layout the file had, this one stores the bytes as red, green, blue, alpha
            // on any byte order, which is what at() reads. The loaded surface is no longer needed
            // once converted.
            s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(raw);
        }
    }
    ~Shot() {
        if (s) SDL_FreeSurface(s);
    }
    // Needs a loaded picture and a point inside it. Rows are stepped by pitch, the bytes in a
    // stored row, which may be more than four times the width.
    SDL_Color at(int x, int y) const {
        auto* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // Share of the pixels in a rectangle that satisfy `pred`.
    template <class F>
    double share(int x, int y, int w, int h, F pred) const {
        int hits = 0;
        // Looks at every second pixel of every second row, a quarter of the rectangle, which is
        // enough for the coarse shares the tests compare.
        for (int j = y; j < y + h; j += 2)
            for (int i = x; i < x + w; i += 2) hits += pred(at(i, j));
        // Divides by the number of samples: 200 by 200 pixels give 100 * 100 = 10000. Keep both
        // sides even, as all the tests do, so that the divisor equals the number of pixels looked
        // at.
        return hits / (double(w / 2) * double(h / 2));
    }
};

// Wood tones: red over green over blue, neither very dark nor bright. (100, 60, 30) passes; a
// parchment tone such as (235, 215, 160) has too much red.
bool brownish(SDL_Color c) { return c.r > c.g && c.g > c.b && c.r < 170 && c.r > 20; }
bool reddish(SDL_Color c) { return c.r > 120 && c.g < 90 && c.b < 90; }
// Takes white as well as cream, so (235, 215, 160) counts too. It tells letters from their ground
// only where that ground is dark, as on the red and green buttons.
bool light(SDL_Color c) { return c.r > 200 && c.g > 180 && c.b > 130; }

// Skipping in SetUp keeps the test body from running, so on a machine without a display these
// tests are reported as skipped and not as failed.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run through ./test.sh, which starts Xvfb";
    }
};

TEST_F(Window, MenuOpensWithReadableTextAndTheChosenLanguage) {
    zelvo::test::TempDir dir;
    auto shot1 = dir.path() / "menu.png", shot2 = dir.path() / "arabic.png";
    // The help is closed first, since it shows on a profile's first run and each test begins with
    // a new profile. Each text is checked by the game itself just before the picture is taken, so
    // the pictures need only show that something is drawn.
    auto r = runGame(dir, "wait 1.5\n"
                          "tap HelpCloseButton\n"
                          "wait 1.5\n"
                          "expect-text OnePlayerButtonText One player\n"
                          "screenshot " + shot1.string() + "\n"
                          "tap ArabicToggle\n"
                          "wait 0.5\n"
                          "expect-text OnePlayerButtonText لاعب واحد\n"
                          "screenshot " + shot2.string() + "\n"
                          "quit\n");
    // Stops here on a non-zero status, with the game's output as the message, because the script
    // may have ended before its screenshots were written.
    ASSERT_EQ(r.status, 0) << r.output;
    Shot menu(shot1);
    ASSERT_NE(menu.s, nullptr);
    // The rectangles below are fixed pixel positions, so they mean nothing in a picture of another
    // size.
    ASSERT_EQ(menu.s->w, 1080);
    ASSERT_EQ(menu.s->h, 1920);
    EXPECT_GT(menu.share(40, 900, 200, 200, brownish), 0.8) << "wooden background";
    EXPECT_GT(menu.share(240, 1070, 600, 100, reddish), 0.5) << "the one-player button";
    // Text is readable: light letters cover part of the button, not all of it.
    const double letters = menu.share(340, 1090, 400, 60, light);
    // The rectangle has 200 * 30 = 6000 samples, so more than 300 and fewer than 3600 must be
    // light. Too few means no label; too many means a light patch in place of letters.
    EXPECT_GT(letters, 0.05);
    EXPECT_LT(letters, 0.6);
    EXPECT_GT(menu.share(300, 110, 480, 160, [](SDL_Color c) { return c.r > 200 && c.g > 160 && c.b < 170; }), 0.05)
        << "the gold title";
    EXPECT_GT(menu.share(300, 520, 480, 400, light), 0.1) << "the board picture";
    Shot arabic(shot2);
    ASSERT_NE(arabic.s, nullptr);
    // The bound is lower than for the English label: more than 180 of the 6000 samples.
    EXPECT_GT(arabic.share(340, 1090, 400, 60, light), 0.03) << "the Arabic label is drawn";
}

TEST_F(Window, AWholeGameAgainstTheComputerDrivenByTapsReachesTheEndPanel) {
    zelvo::test::TempDir dir;
    auto board = dir.path() / "board.png", thrown = dir.path() / "thrown.png", end = dir.path() / "end.png";
    // The script doesn't read the throw. Each round it rolls and then taps all four stones in
    // turn, leaving it to the game which tap makes a move, until the end panel becomes active.
    auto r = runGame(dir,
                     "wait 0.5\n"
                     "tap HelpCloseButton\n"
                     "tap OnePlayerButton\n"
                     "until-scene Ara_GameBourd 10\n"
                     "wait 1\n"
                     "screenshot " + board.string() + "\n"
                     "tap RollButton\n"
                     "wait 1.5\n"
                     "screenshot " + thrown.string() + "\n"
                     "repeat-until-active menuPanil 4000\n"
                     "  tap RollButton\n"
                     "  wait 1.2\n"
                     "  tap Stone0_0\n"
                     "  tap Stone0_1\n"
                     "  tap Stone0_2\n"
                     "  tap Stone0_3\n"
                     "  wait 1.2\n"
                     "end\n"
                     "expect-text EndTitle Game over\n"
                     "screenshot " + end.string() + "\n"
                     "quit\n",
                     {"--speed", "100"});
    ASSERT_EQ(r.status, 0) << r.output;
    Shot b(board);
    ASSERT_NE(b.s, nullptr);
    auto cloth = [](SDL_Color c) { return c.r > 100 && c.g < 50 && c.b < 50; };
    // The upper limit on blue keeps cells apart from white stones: (230, 200, 150) is a cell,
    // while (240, 240, 230) is only a white stone.
    auto cell = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 100 && c.b < 200; };
    auto whiteStone = [](SDL_Color c) { return c.r > 225 && c.g > 225 && c.b > 215; };
    auto darkStone = [](SDL_Color c) { return c.r < 70 && c.g < 70 && c.b < 70; };
    EXPECT_GT(b.share(140, 500, 800, 900, cloth), 0.2) << "the cloth under the board";
    EXPECT_GT(b.share(140, 500, 800, 900, cell), 0.1) << "the cells of the cross";
    // Stones fill little of this area, so the bound is small: more than 300 of 240 * 125 = 30000
    // samples.
    EXPECT_GT(b.share(300, 1250, 480, 250, whiteStone), 0.01) << "white stones at the bottom, the player's side";
    EXPECT_GT(b.share(380, 420, 320, 240, darkStone), 0.02) << "black stones at the top";
    EXPECT_GT(b.share(240, 20, 600, 80, [](SDL_Color c) { return c.r > 200 && c.g > 160; }), 0.03) << "the turn text";
    Shot t(thrown);
    ASSERT_NE(t.s, nullptr);
    EXPECT_GT(t.share(240, 100, 600, 80, light), 0.02) << "the throw's name is shown";
    Shot e(end);
    ASSERT_NE(e.s, nullptr);
    EXPECT_GT(e.share(200, 500, 680, 800, [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; }), 0.4)
        << "the end panel covers the middle";
}

TEST_F(Window, ArabicLinesOfAWrappedParagraphStandAgainstItsRightEdge) {
    zelvo::test::TempDir dir;
    auto help = dir.path() / "help.png";
    auto r = runGame(dir, "wait 1.5\n"
                          "tap HelpCloseButton\n"
                          "tap ArabicToggle\n"
                          "wait 0.5\n"
                          "tap HelpButton\n"
                          "wait 0.5\n"
                          "screenshot " + help.string() + "\n"
                          "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    Shot s(help);
    ASSERT_NE(s.s, nullptr);
    // The body's dark letters on the parchment, row by row; runs of rows with letters are lines.
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    // The leftmost and rightmost inked columns of a row or a text line. The starting values lie
    // outside the picture on the wrong sides, so the first inked pixel replaces both, and a
    // negative right means no ink was found.
    struct Line {
        int left = 10000, right = -1;
    };
    std::vector<Line> lines;
    // Whether the row above had ink; this is what tells a new line from the next row of the same
    // one.
    bool inLine = false;
    // Reads every row and column, unlike share, because the exact edges are what is measured.
    for (int y = 700; y < 1200; ++y) {
        Line row;
        for (int x = 130; x < 950; ++x)
            if (ink(s.at(x, y))) row.left = std::min(row.left, x), row.right = std::max(row.right, x);
        // A row without ink ends the current line. Ink on rows 710 to 730 and again on 745 to 760
        // therefore gives two lines.
        if (row.right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) lines.push_back(row);
        inLine = true;
        // Widens the line to take in this row, so in the end it spans its widest letters and not
        // just those of its top row.
        lines.back().left = std::min(lines.back().left, row.left);
        lines.back().right = std::max(lines.back().right, row.right);
    }
    // Also guards the checks below: with no lines at all the right edges would differ by 0 -
    // 10000, which is under 30 and would pass.
    ASSERT_GE(lines.size(), 6u) << "the help's lines, one of them wrapped";
    int rightMost = 0, rightLeast = 10000, leftMost = 0, leftLeast = 10000;
    for (const auto& l : lines) {
        rightMost = std::max(rightMost, l.right), rightLeast = std::min(rightLeast, l.right);
        leftMost = std::max(leftMost, l.left), leftLeast = std::min(leftLeast, l.left);
    }
    // Right edges at 930 and 915 differ by 15 and pass. Lines set against the left edge would end
    // at different columns on the right and fail here.
    EXPECT_LT(rightMost - rightLeast, 30) << "every line starts at the right edge";
    // Left edges at 200 and 450 differ by 250 and pass. Without this check, lines that all have
    // the same full width would satisfy the one above.
    EXPECT_GT(leftMost - leftLeast, 100) << "and ends where its words do";
}

TEST_F(Window, AnOnlineGameAgainstABotIsPlayedByTapsOnTheCrossBoardToTheResults) {
    zelvo::test::TempDir dir;
    auto menu = dir.path() / "menu.png", board = dir.path() / "board.png", end = dir.path() / "results.png";
    // Starts at the sign-in scene and plays as a guest. As in the offline game, each round taps
    // the dice and then all four pawns, whichever may move, until the results window is active;
    // leaving it must lead back to the menu.
    auto r = runGame(dir,
                     "until-scene LoginSplash 10\n"
                     "wait 1\n"
                     "tap GuestLoginButton\n"
                     "until-scene MenuScene 60\n"
                     "wait 0.5\n"
                     "screenshot " + menu.string() + "\n"
                     "tap ModeQuickButton\n"
                     "tap QuickGameButton\n"
                     "until-scene GameScene 120\n"
                     "wait 2\n"
                     "screenshot " + board.string() + "\n"
                     "repeat-until-active GameFinishWindow 6000\n"
                     "  tap Canvas/Dices/Dice_0/TapArea\n"
                     "  wait 1\n"
                     "  tap Pawn0_0\n"
                     "  tap Pawn0_1\n"
                     "  tap Pawn0_2\n"
                     "  tap Pawn0_3\n"
                     "  wait 1\n"
                     "end\n"
                     "wait 1\n"
                     "screenshot " + end.string() + "\n"
                     "tap ResultsLeaveButton\n"
                     "until-scene MenuScene 10\n"
                     "quit\n",
                     {"--scene", "LoginSplash", "--speed", "100"});
    ASSERT_EQ(r.status, 0) << r.output;
    Shot m(menu);
    // The menu picture is only checked to exist here; its look is tested with the configuration
    // screen.
    ASSERT_NE(m.s, nullptr);
    Shot b(board);
    ASSERT_NE(b.s, nullptr);
    // The cross: light squares along the arms, the four coloured start areas in the corners.
    auto square = [](SDL_Color c) { return c.r > 200 && c.g > 190 && c.b > 150; };
    EXPECT_GT(b.share(474, 420, 132, 330, square), 0.3) << "the top arm's squares";
    EXPECT_GT(b.share(90, 814, 330, 132, square), 0.3) << "the left arm's squares";
    // The gap between the strongest and weakest channel, so any vivid hue counts whichever colour
    // the seat has. (200, 60, 50) gives 150 and passes; a cream (230, 210, 170) gives 60 and does
    // not.
    auto coloured = [](SDL_Color c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 90; };
    EXPECT_GT(b.share(80, 1100, 260, 240, coloured), 0.3) << "the bottom-left start area, in the local seat's colour";
    Shot e(end);
    ASSERT_NE(e.s, nullptr);
    EXPECT_GT(e.share(200, 500, 680, 800, [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; }), 0.3)
        << "the results window covers the middle";
}

// The online menu and its configuration screen, in English and then, with the language chosen in
// the offline menu of an earlier run of the same profile, in Arabic.
TEST_F(Window, TheOnlineMenuAndItsConfigurationScreenAreDrawnInBothLanguages) {
    zelvo::test::TempDir dir;
    // The first run signs a guest in; later runs of the profile sign the same guest in by themselves.
    auto shots = [&](const std::string& lang, const std::string& quickLabel, const std::string& title,
                     bool signIn) {
        // The language is part of the file names, so the second walk does not overwrite the
        // pictures of the first.
        auto menu = dir.path() / ("menu_" + lang + ".png"), config = dir.path() / ("config_" + lang + ".png");
        auto r = runGame(dir,
                         std::string(signIn ? "until-scene LoginSplash 10\nwait 1\ntap GuestLoginButton\n" : "") +
                         "until-scene MenuScene 60\n"
                         "wait 0.5\n"
                         "expect-text QuickGameButtonText " + quickLabel + "\n"
                         "screenshot " + menu.string() + "\n"
                         "tap TwoPlayersGameButton\n"
                         "wait 0.5\n"
                         "expect-text ConfigTitleText " + title + "\n"
                         "expect-text BidText 500\n"
                         "screenshot " + config.string() + "\n"
                         "quit\n",
                         {"--scene", "LoginSplash", "--speed", "100"});
        // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this lambda
        // has to return the paths. If the run failed before a screenshot, the missing picture is
        // caught in check.
        EXPECT_EQ(r.status, 0) << r.output;
        return std::pair{menu, config};
    };
    auto green = [](SDL_Color c) { return c.g > c.r && c.g > c.b && c.g > 80; };
    auto gold = [](SDL_Color c) { return c.r > 200 && c.g > 160 && c.b < 170; };
    auto parchment = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; };
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    // Takes the least share of light letters as a parameter: of the label's 150 * 30 = 4500
    // samples, 0.05 asks for more than 225 in English and 0.03 for more than 135 in Arabic.
    auto check = [&](const std::pair<std::filesystem::path, std::filesystem::path>& files, double minLetters) {
        Shot m(files.first);
        // A failed ASSERT leaves only this lambda; the test itself goes on with its next step.
        ASSERT_NE(m.s, nullptr);
        ASSERT_EQ(m.s->w, 1080);
        EXPECT_GT(m.share(0, 700, 60, 600, brownish), 0.8) << "wooden background beside the buttons";
        EXPECT_GT(m.share(100, 605, 400, 100, green), 0.4) << "the quick-game button";
        const double letters = m.share(150, 625, 300, 60, light);
        EXPECT_GT(letters, minLetters) << "its label is drawn";
        EXPECT_LT(letters, 0.6);
        EXPECT_GT(m.share(300, 260, 480, 120, gold), 0.05) << "the gold title";
        EXPECT_GT(m.share(250, 60, 440, 140, light), 0.02) << "the player's name and coins";
        Shot c(files.second);
        ASSERT_NE(c.s, nullptr);
        EXPECT_GT(c.share(120, 1300, 840, 200, parchment), 0.5) << "the configuration panel covers the middle";
        // An upper bound, so a panel stretched over the whole width fails although it passes the
        // check above.
        EXPECT_LT(c.share(0, 100, 60, 1700, parchment), 0.05) << "and leaves the edges shaded";
        EXPECT_GT(c.share(200, 390, 680, 120, ink), 0.03) << "the title is written on the panel";
        EXPECT_GT(c.share(400, 1010, 280, 90, ink), 0.03) << "the bid between minus and plus";
        EXPECT_GT(c.share(300, 1170, 480, 100, green), 0.4) << "the start button";
    };
    check(shots("en", "2 players", "Two Players", true), 0.05);

    // Given no extras, this run starts in the offline menu. It must come between the two walks: it
    // changes the language kept in the profile, and the walk after it relies on that.
    auto r = runGame(dir, "wait 1.5\ntap HelpCloseButton\ntap ArabicToggle\nwait 0.5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // The expected title is written in joined letter forms with the last letter first, while the
    // label is in plain letters. The two are compared as they stand, so don't rewrite one in the
    // form of the other.
    check(shots("ar", "لاعبان", "ﻦﻴﺒﻋﻻ", false), 0.03);
}

TEST_F(Window, TheFriendListAndTheChatPickerAreDrawnInBothLanguages) {
    zelvo::test::TempDir dir;
    auto shots = [&](const std::string& lang, const std::string& title, bool signIn) {
        auto friends = dir.path() / ("friends_" + lang + ".png"), chat = dir.path() / ("chat_" + lang + ".png");
        // One run serves both pictures: the friend list has to be closed again before the quick
        // game can be tapped, and the chat picker is opened only once the game scene is there.
        auto r = runGame(dir,
                         std::string(signIn ? "until-scene LoginSplash 10\nwait 1\ntap GuestLoginButton\n" : "") +
                         "until-scene MenuScene 60\n"
                         "wait 0.5\n"
                         "tap FriendsButton\n"
                         "wait 0.5\n"
                         "expect-text FriendsTitle " + title + "\n"
                         "screenshot " + friends.string() + "\n"
                         "tap CloseFriendsButton\n"
                         "wait 0.3\n"
                         "tap QuickGameButton\n"
                         "until-scene GameScene 120\n"
                         "wait 1\n"
                         "tap ChatButton\n"
                         "wait 0.5\n"
                         "screenshot " + chat.string() + "\n"
                         "quit\n",
                         {"--scene", "LoginSplash", "--speed", "100"});
        EXPECT_EQ(r.status, 0) << r.output;
        return std::pair{friends, chat};
    };
    auto parchment = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; };
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    auto check = [&](const std::pair<std::filesystem::path, std::filesystem::path>& files) {
        Shot f(files.first);
        ASSERT_NE(f.s, nullptr);
        EXPECT_GT(f.share(140, 700, 800, 500, parchment), 0.5) << "the friend list's panel";
        EXPECT_GT(f.share(240, 250, 600, 110, ink), 0.02) << "its title is written";
        Shot c(files.second);
        ASSERT_NE(c.s, nullptr);
        EXPECT_GT(c.share(100, 500, 880, 900, parchment), 0.4) << "the chat picker over the board";
        // Measured over the same rectangle as the next check: red buttons must fill over 0.3 of it
        // and light letters over 0.02, so blank buttons fail.
        EXPECT_GT(c.share(130, 560, 820, 560, reddish), 0.3) << "its phrase buttons";
        EXPECT_GT(c.share(130, 560, 820, 560, light), 0.02) << "the phrases are written on them";
    };
    check(shots("en", "Friends", true));
    auto r = runGame(dir, "wait 1.5\ntap HelpCloseButton\ntap ArabicToggle\nwait 0.5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    check(shots("ar", "الأصدقاء", false));
}

// The store over the online menu, on its phrase tab and its gem tab with a purchase being
// confirmed, in both languages.
TEST_F(Window, TheStoreIsDrawnInBothLanguages) {
    zelvo::test::TempDir dir;
    auto shots = [&](const std::string& lang, const std::string& title, bool signIn) {
        auto packs = dir.path() / ("store_" + lang + ".png"), gems = dir.path() / ("store_gems_" + lang + ".png");
        // The purchase question is left open for the second picture and the run quits without
        // answering it. Both languages expect 20 000 coins from the same profile, so this walk
        // must not earn or spend any.
        auto r = runGame(dir,
                         std::string(signIn ? "until-scene LoginSplash 10\nwait 1\ntap GuestLoginButton\n" : "") +
                         "until-scene MenuScene 60\n"
                         "wait 0.5\n"
                         "tap StoreButton\n"
                         "wait 0.5\n"
                         "expect-text StoreTitle " + title + "\n"
                         "expect-text StoreCoinsText 20 000\n"
                         "screenshot " + packs.string() + "\n"
                         "tap StoreTab0\n"
                         "wait 0.3\n"
                         "tap GemPackBuy\n"
                         "wait 0.3\n"
                         "screenshot " + gems.string() + "\n"
                         "quit\n",
                         {"--scene", "LoginSplash", "--speed", "100"});
        EXPECT_EQ(r.status, 0) << r.output;
        return std::pair{packs, gems};
    };
    auto parchment = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; };
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    auto green = [](SDL_Color c) { return c.g > c.r && c.g > c.b && c.g > 80; };
    auto check = [&](const std::pair<std::filesystem::path, std::filesystem::path>& files, bool rightToLeft) {
        Shot p(files.first);
        ASSERT_NE(p.s, nullptr);
        EXPECT_GT(p.share(140, 700, 800, 500, parchment), 0.4) << "the store's panel";
        EXPECT_GT(p.share(240, 210, 600, 110, ink), 0.02) << "its title is written";
        EXPECT_GT(p.share(140, 320, 800, 80, ink), 0.02) << "the coin and gem counters";
        // The price buttons stand where reading ends: at the right, or at the left in Arabic.
        EXPECT_GT(p.share(rightToLeft ? 130 : 790, 560, 160, 900, green), 0.3) << "the packs' price buttons";
        // The strip on the other side must be almost free of green, which shows that the layout
        // was mirrored and not doubled. In a picture 1080 wide, the strip from 790 to 950 mirrors
        // to the one from 130 to 290.
        EXPECT_LT(p.share(rightToLeft ? 790 : 130, 560, 160, 900, green), 0.05);
        Shot g(files.second);
        ASSERT_NE(g.s, nullptr);
        EXPECT_GT(g.share(200, 760, 680, 300, parchment), 0.5) << "the purchase question over the store";
        EXPECT_GT(g.share(200, 760, 680, 200, ink), 0.02) << "written on it";
    };
    check(shots("en", "Store", true), false);
    auto r = runGame(dir, "wait 1.5\ntap HelpCloseButton\ntap ArabicToggle\nwait 0.5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    check(shots("ar", "المتجر", false), true);
}

TEST_F(Window, AFailedExpectationEndsTheRunWithTheLine) {
    zelvo::test::TempDir dir;
    auto r = runGame(dir, "wait 0.2\nexpect-text OnePlayerButtonText Nope\nquit\n");
    EXPECT_EQ(r.status, 1);
    // Steps are counted from 1: the wait is the first, the failed text check the second.
    EXPECT_NE(r.output.find("line 2"), std::string::npos) << r.output;
    auto bad = runGame(dir, "jump\n");
    // A step the game doesn't know gives 2, so a mistake in a script can be told from an
    // expectation that failed.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("unknown step"), std::string::npos) << bad.output;
}

// Uses plain TEST and not the Window fixture, so it also runs where no display exists.
TEST(WindowlessStart, WithoutADisplayItSaysSoAndHowToRunHeadless) {
    zelvo::test::TempDir dir;
    // The last argument takes DISPLAY out of the game's environment, so the outcome is the same on
    // a machine that has a display.
    auto r = runGame(dir, "quit\n", {}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--headless"), std::string::npos) << r.output;
    // The same environment without a display, now with the option that the message names: the
    // script must run to its end.
    auto headless = runGame(dir, "wait 0.1\nquit\n", {"--headless"}, false);
    EXPECT_EQ(headless.status, 0) << headless.output;
}

}  // namespace

// A server that cannot be reached at sign-in, in both languages: the panel says so in the
// player's words and offers the retry and the offline game; the offline game's menu has its way
// back online, and leaving the game asks first.
TEST_F(Window, AnUnreachableServerIsToldWithItsWaysOutInBothLanguages) {
    zelvo::test::TempDir dir;
    auto walk = [&](const std::string& lang, bool arabic, const std::string& words) {
        auto failed = dir.path() / ("unreachable_" + lang + ".png");
        auto offline = dir.path() / ("offline_" + lang + ".png");
        // Sign-in is tried against a local port where no server is expected to answer, and the
        // loop waits until the retry button appears. The second picture is taken with the exit
        // question open; the question is then answered with no before the script quits.
        auto r = runGame(dir,
                         // The first-time help shows on the profile's first run only.
                         std::string("wait 1.5\n") + (arabic ? "tap ArabicToggle\n" : "tap HelpCloseButton\n") +
                             "wait 0.5\n"
                             "tap PlayOnlineButton\n"
                             "until-scene LoginSplash 10\n"
                             "wait 1\n"
                             "tap GuestLoginButton\n"
                             "repeat-until-active RetryButton 20\n"
                             "  wait 0.2\n"
                             "end\n"
                             "expect-text ConnectionLostText " + words + "\n"
                             "screenshot " + failed.string() + "\n"
                             "tap PlayOfflineButton\n"
                             "until-scene MainMenu 10\n"
                             "wait 0.5\n"
                             "tap ExitButton\n"
                             "wait 0.3\n"
                             "screenshot " + offline.string() + "\n"
                             "tap ExitConfirmNo\n"
                             "quit\n",
                         {"--server", "http://127.0.0.1:9"});
        EXPECT_EQ(r.status, 0) << r.output;
        return std::pair{failed, offline};
    };
    auto parchment = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; };
    auto green = [](SDL_Color c) { return c.g > c.r && c.g > c.b && c.g > 80; };
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    auto check = [&](const std::pair<std::filesystem::path, std::filesystem::path>& files) {
        Shot f(files.first);
        ASSERT_NE(f.s, nullptr);
        EXPECT_GT(f.share(150, 560, 780, 100, parchment), 0.5) << "the panel covers the middle";
        EXPECT_GT(f.share(140, 640, 800, 140, ink), 0.02) << "the message is written on it";
        // The two ways out are told apart by colour and place: the green retry button above, the
        // red offline one 160 pixels lower.
        EXPECT_GT(f.share(300, 880, 480, 90, green), 0.4) << "the retry button";
        EXPECT_GT(f.share(300, 1040, 480, 90, reddish), 0.4) << "the offline button";
        Shot o(files.second);
        ASSERT_NE(o.s, nullptr);
        EXPECT_GT(o.share(200, 850, 680, 100, parchment), 0.5) << "the exit question covers the middle";
    };
    // English goes first: it is the profile's first run, with the help to close. The Arabic walk
    // finds the profile still in English, so a single tap on the toggle changes it.
    check(walk("en", false, "Could not reach the server. Check the connection and try again."));
    check(walk("ar", true, "تعذّر الوصول إلى الخادم. تحقّق من الاتصال وحاول مرة أخرى."));
}

// House ads over the online menu, in English and then in Arabic: the store's interstitial on its
// paced opening, and the main menu's rewarded video while it plays.
TEST_F(Window, HouseAdsAreDrawnInBothLanguages) {
    zelvo::test::TempDir dir;
    // `storeTaps` reach the store's first paced interstitial from where the profile's counter is.
    auto shots = [&](const std::string& lang, bool signIn, int storeTaps) {
        auto inter = dir.path() / ("interstitial_" + lang + ".png"), video = dir.path() / ("video_" + lang + ".png");
        std::string taps;
        // The last of these taps has to be the one that brings the interstitial, as the picture is
        // taken right after them.
        for (int i = 0; i < storeTaps; ++i) taps += "tap StoreButton\nwait 0.3\n";
        // Passes no --speed, so the run keeps the default of 4. The timing matters: the first
        // picture must fall before the ad's close button appears, the tap on that button after it,
        // and the second picture in the middle of the video.
        auto r = runGame(dir,
                         std::string(signIn ? "until-scene LoginSplash 10\nwait 1\ntap GuestLoginButton\n" : "") +
                             "until-scene MenuScene 60\n"
                             "wait 0.5\n" +
                             taps +
                             "wait 1.7\n"
                             "screenshot " + inter.string() + "\n"
                             "wait 3.5\n"
                             "tap HouseAdCloseButton\n"
                             "wait 0.3\n"
                             "tap VideoRewardButton\n"
                             "wait 0.3\n"
                             "tap WatchVideoButton\n"
                             "wait 4\n"
                             "screenshot " + video.string() + "\n"
                             "tap HouseAdCloseButton\n"
                             "quit\n",
                         {"--scene", "LoginSplash"}, true, true);
        EXPECT_EQ(r.status, 0) << r.output;
        return std::pair{inter, video};
    };
    auto parchment = [](SDL_Color c) { return c.r > 200 && c.g > 170 && c.b > 110; };
    auto green = [](SDL_Color c) { return c.g > c.r && c.g > c.b && c.g > 80; };
    auto ink = [](SDL_Color c) { return c.r < 110 && c.g < 80 && c.b < 60; };
    // Tighter in blue than the gold used for titles elsewhere, so that parchment, with blue over
    // 110, is never taken for the filled part of the bar.
    auto gold = [](SDL_Color c) { return c.r > 200 && c.g > 140 && c.b < 80; };
    auto shaded = [](SDL_Color c) { return c.r < 60 && c.g < 60 && c.b < 70; };
    auto check = [&](const std::pair<std::filesystem::path, std::filesystem::path>& files) {
        Shot i(files.first);
        ASSERT_NE(i.s, nullptr);
        EXPECT_GT(i.share(10, 400, 50, 1100, shaded), 0.8) << "the ad shades the menu";
        EXPECT_GT(i.share(150, 1000, 780, 50, parchment), 0.8) << "its panel covers the middle";
        EXPECT_GT(i.share(140, 460, 800, 80, ink), 0.02) << "its title";
        EXPECT_GT(i.share(300, 1420, 480, 60, green), 0.4) << "the learn-more button";
        // Looks for the button's red where it would stand; the script taps that button only after
        // a further wait.
        EXPECT_LT(i.share(300, 1580, 480, 80, [](SDL_Color c) { return c.r > 120 && c.g < 60; }), 0.1)
            << "no close button in its first seconds";
        Shot v(files.second);
        ASSERT_NE(v.s, nullptr);
        EXPECT_GT(v.share(150, 1000, 780, 50, parchment), 0.8) << "the video's panel";
        // The bar is filled from the left in both languages. The picture must catch it past x =
        // 320 and, by the next check, still nearly empty from x = 700 on.
        EXPECT_GT(v.share(170, 1065, 150, 30, gold), 0.8) << "the part of the video played";
        EXPECT_LT(v.share(700, 1065, 150, 30, gold), 0.1) << "and the part to come";
    };
    // Two taps take the counter to 3 and three more take it to 6. The second walk thus depends on
    // the first having run in this profile, and the language run between them must not open the
    // store.
    check(shots("en", true, 2));  // the store's counter: 2, 3 (shown)
    auto r = runGame(dir, "wait 1.5\ntap HelpCloseButton\ntap ArabicToggle\nwait 0.5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    check(shots("ar", false, 3));  // 4, 5, 6 (shown)
}
