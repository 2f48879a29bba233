#include "server/core/cluster.hpp"

#include <utility>

namespace zelvo::server {

// A skeleton to build against: every node sees only itself until the directory is filled in.
struct Cluster::Impl {};

Cluster::Cluster(const Clock& clock, ClusterBus& bus, ClusterConfig config, RealtimeHub&, ChatHub*)
    : impl_(std::make_unique<Impl>()), clock_(clock), bus_(bus), config_(std::move(config)) {}
Cluster::~Cluster() = default;
void Cluster::receive(const std::string&, const std::string&) {}
void Cluster::tick() {}
std::optional<Millis> Cluster::nextTick() const { return std::nullopt; }
void Cluster::setDraining(bool draining) { draining_ = draining; }
void Cluster::leave() {}
std::vector<NodeInfo> Cluster::nodes() const { return {}; }
void Cluster::publishBlocksChanged(const std::string&) {}
std::vector<const RemoteRoom*> Cluster::remoteRooms(const std::string&) const { return {}; }
const RemoteRoom* Cluster::findRemote(const std::string&, const std::string&) const { return nullptr; }
std::optional<std::string> Cluster::placeNewRoom() const { return std::nullopt; }
void Cluster::localRoomsChanged(const std::string&) {}
void Cluster::publishStatus(const std::string&, const std::string&, int, const std::string&) {}
void Cluster::publishPrivate(const std::string&, const std::string&, const std::string&, const std::string&) {}
void Cluster::publishChannel(const std::string&, const std::string&, const std::string&, const std::string&) {}
std::optional<Cluster::Presence> Cluster::remotePresence(const std::string&, const std::string&) const {
    return std::nullopt;
}

struct LocalBus::Endpoint final : ClusterBus {
    LocalBus* bus = nullptr;
    std::vector<std::pair<std::string, Handler>> subs;
    void publish(const std::string& subject, const std::string& payload) override {
        if (bus->up_) bus->queue_.emplace_back(subject, payload);
    }
    void subscribe(const std::string& pattern, Handler handler) override { subs.emplace_back(pattern, std::move(handler)); }
    bool up() const override { return bus->up_; }
};

ClusterBus& LocalBus::endpoint() {
    endpoints_.push_back(std::make_unique<Endpoint>());
    endpoints_.back()->bus = this;
    return *endpoints_.back();
}

namespace {
bool subjectMatches(const std::string& pattern, const std::string& subject) {
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".>") == 0)
        return subject.size() > pattern.size() - 1 && subject.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == subject;
}
}  // namespace

std::size_t LocalBus::pump() {
    std::size_t n = 0;
    while (up_ && !queue_.empty()) {
        auto batch = std::move(queue_);
        queue_.clear();
        for (auto& [subject, payload] : batch)
            for (auto& e : endpoints_)
                for (auto& [pattern, handler] : e->subs)
                    if (subjectMatches(pattern, subject)) {
                        handler(subject, payload);
                        ++n;
                    }
    }
    return n;
}

void LocalBus::setUp(bool up) {
    up_ = up;
    if (!up) queue_.clear();
}

}  // namespace zelvo::server
