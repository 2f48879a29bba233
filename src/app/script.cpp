/*
 * Turns the text of a script into a list of steps, then plays that list against the running game.
 * parseScript checks verbs and arguments up front and links each repeat with its end by step
 * index, so beforeFrame can read args and convert numbers without checking them again. beforeFrame
 * carries on from next_, runs as many steps as it can in one call and returns true when game time
 * or a tick has to pass first. A step that waits stays current, and its end time is kept in the
 * runner between calls.
 */
#include "app/script.h"

#include <cstdlib>
#include <sstream>

#include "engine/app.h"
#include "engine/widgets.h"

namespace zelvo {

namespace {

// The whole string has to be the number: "1.5" passes, but "1.5s" and an empty string do not,
// since strtod must move forward and stop at the terminator. The range test also turns away
// infinity and NaN, which fails every comparison.
bool parseSeconds(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && end != s.c_str() && out >= 0 && out < 1e7;
}

// The set includes \r so that scripts with Windows line endings parse the same; getline has
// already taken off the \n.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::vector<ScriptStep>> parseScript(const std::string& text, std::string* error) {
    std::vector<ScriptStep> steps;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    std::vector<std::size_t> open;  // repeat steps waiting for their end
    auto bad = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what + " (" + trim(raw) + ")";
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        ScriptStep step;
        step.line = lineNo;
        step.source = line;
        auto sp = line.find_first_of(" \t");
        step.verb = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp));
        // Takes the first word off rest and leaves the trimmed remainder, so spaces inside a text
        // survive: "title a  b" gives "title" and leaves "a  b".
        auto word = [&]() {
            auto s2 = rest.find_first_of(" \t");
            std::string w = rest.substr(0, s2);
            rest = s2 == std::string::npos ? "" : trim(rest.substr(s2));
            return w;
        };
        double seconds = 0;
        if (step.verb == "tap" || step.verb == "screenshot") {
            if (rest.empty()) return bad(step.verb + " needs one argument");
            step.args = {rest};
        } else if (step.verb == "type" || step.verb == "expect-text") {
            std::string name = word();
            if (name.empty()) return bad(step.verb + " needs a name and a text");
            step.args = {name, rest};
        } else if (step.verb == "wait") {
            if (!parseSeconds(rest, seconds)) return bad("wait needs a number of seconds");
            step.args = {rest};
        } else if (step.verb == "until-scene") {
            std::string name = word();
            if (name.empty() || !parseSeconds(rest, seconds)) return bad("until-scene needs a scene and seconds");
            step.args = {name, rest};
        } else if (step.verb == "repeat-until-active") {
            std::string name = word();
            if (name.empty() || !parseSeconds(rest, seconds)) return bad("repeat-until-active needs a name and seconds");
            step.args = {name, rest};
            // The index this step will get when it is pushed at the bottom of the loop.
            open.push_back(steps.size());
        } else if (step.verb == "end") {
            if (open.empty()) return bad("end without repeat-until-active");
            // Links both ways. With the repeat at index 2 and its end about to become index 4, the
            // end jumps to 2 and the repeat to 5. Taking the last open repeat makes nested loops
            // pair up correctly.
            step.jump = open.back();
            steps[open.back()].jump = steps.size() + 1;
            open.pop_back();
        } else if (step.verb == "quit" || step.verb == "back") {
            if (!rest.empty()) return bad(step.verb + " takes no argument");
        } else {
            return bad("unknown step '" + step.verb + "'");
        }
        steps.push_back(std::move(step));
    }
    // Points lineNo and raw back at the innermost open repeat, because bad builds its message from
    // them and they now hold the end of the text.
    if (!open.empty()) {
        lineNo = steps[open.back()].line;
        raw = steps[open.back()].source;
        return bad("repeat-until-active without end");
    }
    return steps;
}

// Returns false so that beforeFrame can leave with it directly. With done_ set, later calls return
// at once and the first error stays.
bool ScriptRunner::fail(const ScriptStep& s, const std::string& what) {
    error_ = "line " + std::to_string(s.line) + " (" + s.source + "): " + what;
    done_ = true;
    return false;
}

bool ScriptRunner::beforeFrame(App& app) {
    if (done_) return false;
    Engine& e = app.engine();
    tapsInFlight_ = false;  // a tick has run since the last call
    while (next_ < steps_.size()) {
        const ScriptStep& s = steps_[next_];
        // Whatever looks at the game waits until the taps before it have landed.
        if (tapsInFlight_ && s.verb != "tap") return true;
        if (s.verb == "wait") {
            // A negative waitUntil_ means the wait has not begun, so the end time is set once:
            // "wait 2" reached at time 10 gives 12. The slack below lets a time that rounding left
            // a hair under 12 count as reached.
            if (waitUntil_ < 0) waitUntil_ = e.time() + std::strtod(s.args[0].c_str(), nullptr);
            if (e.time() + 1e-9 < waitUntil_) return true;
            waitUntil_ = -1;
        } else if (s.verb == "until-scene") {
            if (deadline_ < 0) deadline_ = e.time() + std::strtod(s.args[1].c_str(), nullptr);
            // The scene is tested before the time, so one that is open by now passes even after
            // the deadline. A pending load counts as not open yet.
            if (e.activeSceneName() != s.args[0] || e.sceneLoadPending()) {
                if (e.time() > deadline_) {
                    deadline_ = -1;
                    return fail(s, "scene '" + s.args[0] + "' did not open (now '" + e.activeSceneName() + "')");
                }
                return true;
            }
            deadline_ = -1;
        } else if (s.verb == "tap") {
            auto obj = e.find(s.args[0]);
            if (!obj) return fail(s, "no active object '" + s.args[0] + "'");
            e.tap(obj);
            tapsInFlight_ = true;
        } else if (s.verb == "back") {
            e.pressBack();
            tapsInFlight_ = true;
        } else if (s.verb == "type") {
            auto obj = e.find(s.args[0]);
            InputField* field = obj ? obj->getComponent<InputField>() : nullptr;
            if (!field) return fail(s, "no input field '" + s.args[0] + "'");
            field->setText(s.args[1]);
            field->setFocused(false);
            field->endEdit();
        } else if (s.verb == "expect-text") {
            auto obj = e.find(s.args[0]);
            Text* text = obj ? obj->getComponent<Text>() : nullptr;
            // An object without a Text of its own is judged by one found among its children.
            if (!text && obj) text = obj->getComponentInChildren<Text>();
            if (!text) return fail(s, "no text '" + s.args[0] + "'");
            if (text->text() != s.args[1] && text->displayText() != s.args[1])
                return fail(s, "text is '" + text->text() + "'");
        } else if (s.verb == "screenshot") {
            std::string err;
            if (!screenshot_ || !screenshot_(s.args[0], &err)) return fail(s, "screenshot failed: " + err);
        } else if (s.verb == "repeat-until-active") {
            // Deadlines are kept per step index so that nested repeats do not share one. The value
            // outlives the rounds of its loop, as the end jumps back here, and returns to -1 on
            // success so that an outer loop can start the inner one afresh.
            if (loopDeadlines_.size() < steps_.size()) loopDeadlines_.resize(steps_.size(), -1);
            double& deadline = loopDeadlines_[next_];
            if (deadline < 0) deadline = e.time() + std::strtod(s.args[1].c_str(), nullptr);
            if (e.find(s.args[0])) {
                deadline = -1;
                next_ = s.jump;
                continue;
            }
            // Checked only at the top of a round, so a round already begun runs through to its end
            // even if the deadline passes meanwhile.
            if (e.time() > deadline) return fail(s, "'" + s.args[0] + "' did not become active");
        } else if (s.verb == "end") {
            next_ = s.jump;
            return true;  // one round per frame at least, so a loop never spins without time passing
        } else if (s.verb == "quit") {
            done_ = true;
            return false;
        }
        ++next_;
    }
    done_ = true;
    return false;
}

}  // namespace zelvo
