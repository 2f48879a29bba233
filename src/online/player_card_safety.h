// PlayerCardSafety: the Block and Report actions of the match's player card. They show only on
// the card of another person (with the card's add-friend button, never for a bot's seat) and act
// on the player the card shows, through OnlineManager; a notice on the card says it was done.
#pragma once

#include <functional>
#include <string>

#include "engine/scene_object.h"

namespace zelvo {

class PlayerCardSafety : public Component {
  public:
    Ref<SceneObject> shownWith;  // the card's add-friend button
    Ref<SceneObject> actions;    // holder of the Block and Report buttons
    Ref<SceneObject> blockedNotice, reportedNotice;
    std::function<std::string()> playerId;  // the player the card shows now
    // The reason a report from the card carries: a match has no typing.
    static constexpr const char* kCardReportReason = "reported from the player card during a match";

    void onEnable() override;
    void update() override;
    long long quietTicks(double dt, long long limit) override;

    void Block();
    void Report();

  private:
    bool wanted() const;
};

}  // namespace zelvo
