// Scripted runs: a text file of steps that drive the game as a player would, for automation and
// for the window tests. One step per line; '#' starts a comment.
//
//   tap NAME                      tap the active object NAME (or a '/'-separated path); taps in a
//                                 row land together in the next tick, before anything is checked
//   back                          press the back key (lands with the taps)
//   type NAME TEXT                put TEXT into the input field NAME and end editing
//   wait SECONDS                  let SECONDS of game time pass
//   until-scene NAME SECONDS      wait until scene NAME is open, failing after SECONDS
//   expect-text NAME TEXT         the text of NAME must be TEXT (as written, or as shown)
//   screenshot FILE               write the canvas as a PNG
//   repeat-until-active NAME SECONDS
//     ...                         run the steps up to the matching `end` again and again until
//   end                           the object NAME is active, failing after SECONDS
//   quit                          end the run
// A step that fails ends the run with the line that failed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

class App;

struct ScriptStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> args;  // the last argument of type/expect-text keeps its spaces
    std::string source;
    std::size_t jump = 0;  // repeat: the step after its `end`; end: its repeat
};

// Parses a script; on a bad line returns nothing and sets `error` to "line N: ...".
std::optional<std::vector<ScriptStep>> parseScript(const std::string& text, std::string* error);

class ScriptRunner {
public:
    using Screenshot = std::function<bool(const std::filesystem::path&, std::string*)>;
    ScriptRunner(std::vector<ScriptStep> steps, Screenshot screenshot)
        : steps_(std::move(steps)), screenshot_(std::move(screenshot)) {}

    void setScreenshot(Screenshot s) { screenshot_ = std::move(s); }
    // Runs the steps due now; call once before every frame. False once the script has ended
    // (finished, quit or failed).
    bool beforeFrame(App& app);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }  // "line N (step): what went wrong"
    bool finished() const { return done_; }

private:
    bool fail(const ScriptStep& s, const std::string& what);
    std::vector<ScriptStep> steps_;
    Screenshot screenshot_;
    std::size_t next_ = 0;
    double waitUntil_ = -1;
    double deadline_ = -1;
    std::vector<double> loopDeadlines_;  // per step index, for repeat steps
    bool tapsInFlight_ = false;           // taps queued this frame land in the next tick
    std::string error_;
    bool done_ = false;
};

}  // namespace zelvo
