// MatchLog: writes match records (Store::matchStarted / matchEvent / matchEnded) from callers that
// must not wait for the store, such as the hub thread. Each call queues its write and returns at
// once; one writer thread applies the queue in order, so a match's steps keep the order they were
// recorded in, and a step recorded before the start has been written still lands under its match.
// Each pass the writer takes everything queued and writes it as one transaction (one sync for the
// lot, where the store can); a caller wakes the writer only when it finds it idle, and the writer
// then lets the batch gather for up to `gather` (cut short by flush, the stop, or a full batch)
// before it writes. A crash thus loses at most the writes not yet committed, the newest ones:
// every record keeps its first steps in order, with no gap.
//
// A started match is named by the ticket started() answers; the store's record id is known once
// the start is written (recordId). A store fault drops that one write and is reported to the sink;
// the steps of a match whose start failed are dropped with it. (When a batch fails, its writes are
// tried again one by one, so that only the faulty one is dropped.)
//
// Entry points: started, event, ended from any thread; flush to wait for the queue (tests, stop).
// Lifecycle: the constructor starts the writer, the destructor writes what is queued and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/store.hpp"

namespace zelvo::server {

class MatchLog {
  public:
    using Ticket = std::uint64_t;
    using FaultSink = std::function<void(const StoreError&)>;

    MatchLog(Store& store, FaultSink onFault, std::chrono::milliseconds gather = std::chrono::milliseconds(10));
    ~MatchLog();
    MatchLog(const MatchLog&) = delete;
    MatchLog& operator=(const MatchLog&) = delete;

    Ticket started(const std::string& room, const std::vector<std::string>& roster, int firstSeat,
                   std::int64_t fee, Millis at);
    void event(Ticket match, int seat, std::string kind, std::string payloadJson, Millis at);
    void ended(Ticket match, const std::vector<std::string>& places, const std::vector<std::int64_t>& prizes,
               Millis at);
    // Returns when everything queued before the call has been written (or dropped).
    void flush();
    // The store's id of a started match, once its start is written; nullopt before, or when it failed.
    std::optional<std::int64_t> recordId(Ticket match) const;

  private:
    struct Write {
        enum Kind { Start, Step, End } kind = Start;
        Ticket ticket = 0;
        std::string room, kindName, payload;
        std::vector<std::string> names;  // roster or places
        std::vector<std::int64_t> prizes;
        int seat = 0;
        std::int64_t fee = 0;
        Millis at = 0;
    };
    void push(Write w);
    void run();
    void apply(const Write& w);
    void applyAll(std::vector<Write>& batch);
    bool applyTogether(std::vector<Write>& batch);

    // A batch this long is written at once, without waiting out the gathering time.
    static constexpr std::size_t kFullBatch = 2048;

    Store& store_;
    FaultSink onFault_;
    std::chrono::milliseconds gather_;
    mutable std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::vector<Write> queue_;
    bool busy_ = false, stopping_ = false;
    int flushing_ = 0;  // callers waiting in flush()
    Ticket nextTicket_ = 1;
    // ticket → record id, dropped at the match's end; changed only by the writer, under the lock
    std::unordered_map<Ticket, std::int64_t> ids_;
    std::unordered_map<Ticket, std::int64_t> endedIds_;  // kept for recordId after the end
    std::thread writer_;
};

}  // namespace zelvo::server
