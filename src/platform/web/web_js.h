// The browser's facilities the web kits use, reached from C++ (web_js.cpp holds the JavaScript).
// Requests and sockets are named by small numbers; what they bring back arrives through the
// callbacks registered here, from the browser's event loop, on the one thread the page has.
#pragma once

#include <functional>
#include <string>

namespace zelvo::web {

// An HTTP request through fetch(): `done(status, body)`, status 0 with the reason when nothing
// came back (network down, refused, aborted after `timeoutMs`).
void httpRequest(const std::string& method, const std::string& url, const std::string& contentType,
                 const std::string& bearer, const std::string& body, int timeoutMs,
                 std::function<void(int, std::string)> done);

struct SocketEvents {
    std::function<void()> onOpen;
    std::function<void(std::string, bool binary)> onMessage;
    std::function<void(std::string)> onClose;  // the reason; once, also when opening failed
};
// A browser WebSocket to `url` ("ws://..." or "wss://..."); answers its number.
int openSocket(const std::string& url, SocketEvents events);
// False when the socket is not open (anything sent before its open event is the caller's to hold).
bool socketSend(int id, const std::string& data, bool binary);
// Closes it; its close event still comes, unless `forget` drops its events first.
void socketClose(int id, bool forget);

// The page's own address, "http://host:port" (empty when not served over http or https), and one
// query parameter of it (empty when absent).
std::string pageOrigin();
std::string pageParameter(const std::string& name);

// The persistent folder (IndexedDB) at `dir`: `ready` once what was kept has been read back.
void mountStorage(const std::string& dir, std::function<void()> ready);
// Writes what changed under the folder back to the browser's storage (in the background).
void flushStorage();

// The Web Share sheet where there is one, else the clipboard.
void shareText(const std::string& subject, const std::string& text);

}  // namespace zelvo::web
