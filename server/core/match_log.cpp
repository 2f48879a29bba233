// The queued writer of match records.
#include "server/core/match_log.hpp"

#include <utility>

namespace zelvo::server {

MatchLog::MatchLog(Store& store, FaultSink onFault, std::chrono::milliseconds gather)
    : store_(store), onFault_(std::move(onFault)), gather_(gather), writer_([this] { run(); }) {}

MatchLog::~MatchLog() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void MatchLog::push(Write w) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        // A busy writer, or one already woken, takes this write with the rest on its next pass;
        // a gathering one is woken only once the batch is full.
        wake = (queue_.empty() && !busy_) || queue_.size() + 1 == kFullBatch;
        queue_.push_back(std::move(w));
    }
    if (wake) wake_.notify_one();
}

MatchLog::Ticket MatchLog::started(const std::string& room, const std::vector<std::string>& roster,
                                   int firstSeat, std::int64_t fee, Millis at) {
    Write w;
    w.kind = Write::Start;
    w.room = room;
    w.names = roster;
    w.seat = firstSeat;
    w.fee = fee;
    w.at = at;
    {
        std::lock_guard lock(mu_);
        w.ticket = nextTicket_++;
    }
    const Ticket ticket = w.ticket;
    push(std::move(w));
    return ticket;
}

void MatchLog::event(Ticket match, int seat, std::string kind, std::string payloadJson, Millis at) {
    Write w;
    w.kind = Write::Step;
    w.ticket = match;
    w.seat = seat;
    w.kindName = std::move(kind);
    w.payload = std::move(payloadJson);
    w.at = at;
    push(std::move(w));
}

void MatchLog::ended(Ticket match, const std::vector<std::string>& places,
                     const std::vector<std::int64_t>& prizes, Millis at) {
    Write w;
    w.kind = Write::End;
    w.ticket = match;
    w.names = places;
    w.prizes = prizes;
    w.at = at;
    push(std::move(w));
}

void MatchLog::flush() {
    std::unique_lock lock(mu_);
    ++flushing_;
    wake_.notify_one();  // no gathering while someone waits
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    --flushing_;
}

std::optional<std::int64_t> MatchLog::recordId(Ticket match) const {
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(match); it != ids_.end()) return it->second;
    if (auto it = endedIds_.find(match); it != endedIds_.end()) return it->second;
    return std::nullopt;
}

void MatchLog::run() {
    std::unique_lock lock(mu_);
    std::vector<Write> batch;
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        // Let the batch gather: one transaction, one sync and one wake-up for all of it.
        wake_.wait_for(lock, gather_, [this] { return stopping_ || flushing_ > 0 || queue_.size() >= kFullBatch; });
        // Swapped, not moved over: the callers wait on the lock for no more than this, and the
        // queue keeps the room the last batch had.
        batch.swap(queue_);
        busy_ = true;
        lock.unlock();
        applyAll(batch);
        batch.clear();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

// Writer thread only.
void MatchLog::applyAll(std::vector<Write>& batch) {
    if (batch.size() > 1) try {
            if (applyTogether(batch)) return;
        } catch (const std::exception&) {
            // Nothing of the batch was kept: one by one below, so only the faulty write is lost.
        }
    for (const Write& w : batch) apply(w);
}

namespace {
// Puts what was moved into `out` back into the batch, so that it can be written one by one.
template <class W>
void giveBack(std::vector<W>& batch, std::vector<MatchWrite>& out, const std::vector<std::size_t>& from) {
    for (std::size_t k = 0; k < out.size(); ++k) {
        W& w = batch[from[k]];
        w.room = std::move(out[k].room);
        w.kindName = std::move(out[k].stepKind);
        w.payload = std::move(out[k].payloadJson);
        w.names = std::move(out[k].names);
        w.prizes = std::move(out[k].prizes);
    }
}
}  // namespace

// Writes the batch as one transaction; false when the store cannot, having written nothing.
bool MatchLog::applyTogether(std::vector<Write>& batch) {
    std::vector<MatchWrite> out;
    out.reserve(batch.size());
    std::unordered_map<Ticket, int> startedHere;  // ticket → index of its start in `out`
    std::vector<std::size_t> from;                // out[k] came from batch[from[k]]
    {
        // Only this thread changes ids_, so it reads them without the lock: the hub's calls
        // never wait while a batch is put together.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Write& w = batch[i];
            MatchWrite m;
            m.kind = w.kind == Write::Start ? MatchWrite::Start
                     : w.kind == Write::Step ? MatchWrite::Step
                                             : MatchWrite::End;
            if (w.kind == Write::Start) {
                startedHere[w.ticket] = static_cast<int>(out.size());
            } else if (auto it = startedHere.find(w.ticket); it != startedHere.end()) {
                m.startedBy = it->second;
            } else if (auto known = ids_.find(w.ticket); known != ids_.end()) {
                m.matchId = known->second;
            } else {
                continue;  // its start failed: the match has no record
            }
            // Moved, and moved back should the batch fail.
            m.room = std::move(w.room);
            m.stepKind = std::move(w.kindName);
            m.payloadJson = std::move(w.payload);
            m.names = std::move(w.names);
            m.prizes = std::move(w.prizes);
            m.seat = w.seat;
            m.fee = w.fee;
            m.at = w.at;
            out.push_back(std::move(m));
            from.push_back(i);
        }
    }
    bool written = false;
    try {
        written = store_.writeMatchBatch(out);
    } catch (...) {
        giveBack(batch, out, from);
        throw;
    }
    if (!written) {
        giveBack(batch, out, from);
        return false;
    }
    std::lock_guard lock(mu_);
    for (const Write& w : batch) {
        if (w.kind == Write::Start) {
            ids_[w.ticket] = out[static_cast<std::size_t>(startedHere[w.ticket])].madeId;
        } else if (w.kind == Write::End) {
            auto it = ids_.find(w.ticket);
            if (it == ids_.end()) continue;
            if (endedIds_.size() > 4096) endedIds_.clear();
            endedIds_[w.ticket] = it->second;
            ids_.erase(it);
        }
    }
    return true;
}

// Writer thread only (ids_ is read elsewhere, under the lock).
void MatchLog::apply(const Write& w) {
    std::optional<std::int64_t> id;
    if (w.kind != Write::Start) {
        auto it = ids_.find(w.ticket);  // only this thread changes ids_
        if (it == ids_.end()) return;  // its start failed: the match has no record
        id = it->second;
    }
    try {
        switch (w.kind) {
            case Write::Start: {
                std::int64_t made = store_.matchStarted(w.room, w.names, w.seat, w.fee, w.at);
                std::lock_guard lock(mu_);
                ids_[w.ticket] = made;
                break;
            }
            case Write::Step:
                store_.matchEvent(*id, w.seat, w.kindName, w.payload, w.at);
                break;
            case Write::End: {
                store_.matchEnded(*id, w.names, w.prizes, w.at);
                std::lock_guard lock(mu_);
                ids_.erase(w.ticket);
                // Only the latest few ended matches need answering; the hub asks right after the end.
                if (endedIds_.size() > 4096) endedIds_.clear();
                endedIds_[w.ticket] = *id;
                break;
            }
        }
    } catch (const StoreError& e) {
        if (onFault_) onFault_(e);
    } catch (const std::exception& e) {
        if (onFault_) onFault_(StoreError(e.what()));
    }
}

}  // namespace zelvo::server
