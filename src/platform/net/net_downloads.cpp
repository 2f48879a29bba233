// Picture downloads: libcurl on a worker thread of this kit, one request at a time, each bounded
// in time and size; PNG pictures are decoded (png_picture.cpp).
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "platform/net/net_kits_impl.h"

namespace zelvo::net {

namespace {

constexpr std::size_t kMaxPictureBytes = 4 * 1024 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    auto* s = static_cast<std::string*>(out);
    // A count other than the one offered makes curl give up. A body of exactly 4194304 bytes still
    // passes; one byte more is refused before it is stored.
    if (s->size() + size * n > kMaxPictureBytes) return 0;  // too big: curl stops with an error
    s->append(data, size * n);
    return size * n;
}

}  // namespace

// The queue between the kit and its thread. `mu` guards `jobs` and `stopping`; run() is the
// thread's body and takes jobs in the order they were added.
struct NetDownloads::Worker {
    struct Job {
        std::string url;
        double timeout;
        std::function<void(DownloadResult)> done;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread;

    void run() {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [this] { return stopping || !jobs.empty(); });
                // Tested before the queue is read, so jobs still waiting when the kit goes are
                // dropped without an answer.
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs outside the lock: a download can take seconds, and downloadPicture() must be
            // able to add jobs meanwhile.
            job.done(fetch(job.url, job.timeout));
        }
    }

    static DownloadResult fetch(const std::string& url, double timeout) {
        DownloadResult r;
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
            r.error = "only http and https addresses are downloaded";
            return r;
        }
        CURL* curl = curl_easy_init();
        if (!curl) {
            r.error = "no download handle";
            return r;
        }
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // The check at the top sees only the first address; this holds each redirect to the same
        // two protocols.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
        // Keeps curl from using signals for its timeouts, which do not go well with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Curl counts whole milliseconds for the entire transfer: 2.5 seconds become 2500.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        // Must be read before the cleanup, which frees the handle.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            r.error = curl_easy_strerror(rc);
        } else if (status != 200) {
            r.error = "the server answered " + std::to_string(status);
        } else {
            r.picture = decodePng(body, &r.error);
        }
        return r;
    }
};

// The thread borrows the worker by raw pointer; this holds because the destructor joins the thread
// before worker_ is freed.
NetDownloads::NetDownloads(Engine& engine) : engine_(engine), worker_(std::make_unique<Worker>()) {
    worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

// The flag goes down first, so results already posted are not delivered. The join then waits for a
// download in progress to end or time out.
NetDownloads::~NetDownloads() {
    *alive_ = false;
    {
        std::lock_guard lock(worker_->mu);
        worker_->stopping = true;
    }
    worker_->cv.notify_all();
    worker_->thread.join();
}

void NetDownloads::downloadPicture(const std::string& url, double timeoutSeconds,
                                   std::function<void(const DownloadResult&)> done) {
    Engine* e = &engine_;
    std::weak_ptr<bool> alive = alive_;
    {
        std::lock_guard lock(worker_->mu);
        // This wrapper runs on the worker thread and only posts. `done` is called from the posted
        // step, after the flag shows that the kit still lives.
        worker_->jobs.push_back({url, timeoutSeconds, [e, alive, done = std::move(done)](DownloadResult r) {
                                     e->post([alive, done, r = std::move(r)] {
                                         auto a = alive.lock();
                                         if (a && *a && done) done(r);
                                     });
                                 }});
    }
    worker_->cv.notify_one();
}

}  // namespace zelvo::net
