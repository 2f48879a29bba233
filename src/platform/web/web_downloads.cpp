// Picture downloads in the browser: fetch(), bounded in time and size; PNG pictures are decoded
// as the native kit decodes them.
#include "engine/engine.h"
#include "platform/net/net_kits_impl.h"
#include "platform/web/web_js.h"

namespace zelvo::net {

namespace {
// 4,194,304 bytes. A body of exactly that size still goes to the decoder; one byte more is
// answered with an error.
constexpr std::size_t kMaxPictureBytes = 4 * 1024 * 1024;
}

struct NetDownloads::Worker {};

NetDownloads::NetDownloads(Engine& engine) : engine_(engine) {}

// Answers still on their way hold only a weak pointer to this flag. Clearing it drops them even if
// one of them has the flag locked while this object goes.
NetDownloads::~NetDownloads() { *alive_ = false; }

void NetDownloads::downloadPicture(const std::string& url, double timeoutSeconds,
                                   std::function<void(const DownloadResult&)> done) {
    Engine* e = &engine_;
    std::weak_ptr<bool> alive = alive_;
    // The refused address and the finished request both answer through the engine's post, which
    // checks the flag just before calling done, so a picture that arrives after this object has
    // gone is dropped.
    auto answer = [e, alive, done = std::move(done)](DownloadResult r) {
        e->post([alive, done, r = std::move(r)] {
            auto a = alive.lock();
            if (a && *a && done) done(r);
        });
    };
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        answer(DownloadResult{nullptr, "only http and https addresses are downloaded"});
        return;
    }
    // Seconds become whole milliseconds, so 2.5 gives 2500. A result of zero or less arms no timer
    // in the request.
    web::httpRequest("GET", url, "", "", "", static_cast<int>(timeoutSeconds * 1000),
                     [answer = std::move(answer)](int status, std::string body) {
                         DownloadResult r;
                         // With status 0 the body holds the reason for the failure, not picture
                         // data.
                         if (status == 0) r.error = body;
                         else if (status != 200) r.error = "the server answered " + std::to_string(status);
                         else if (body.size() > kMaxPictureBytes) r.error = "the picture is too large";
                         else r.picture = decodePng(body, &r.error);
                         answer(std::move(r));
                     });
}

}  // namespace zelvo::net
