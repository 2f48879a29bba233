/*
 * Joins C++ callers to the browser's fetch, WebSocket, storage and sharing calls. A caller's
 * callbacks are kept in a table under a fresh number, and only that number crosses to JavaScript,
 * which later hands it back to an exported function that finds the callback again. Bytes coming
 * back lie in memory the JavaScript allocates and takeBytes frees. Callbacks must be registered
 * before the JavaScript starts, and a number no longer in its table means the event is dropped.
 */
#include "platform/web/web_js.h"

#include <emscripten.h>

#include <cstdlib>
#include <map>
#include <utility>

namespace zelvo::web {

namespace {

// Requests and sockets draw from the same counter. It starts at 1, which leaves 0 free to mean no
// socket, as BrowserWsLink uses it.
int nextId = 1;
std::map<int, std::function<void(int, std::string)>>& requests() {
    static std::map<int, std::function<void(int, std::string)>> r;
    return r;
}
std::map<int, SocketEvents>& sockets() {
    static std::map<int, SocketEvents> s;
    return s;
}
// There is one slot, so a second mount before the first has finished replaces its callback.
std::function<void()>& storageReady() {
    static std::function<void()> f;
    return f;
}

// Bytes the JavaScript side handed over in memory it allocated; this side frees them.
std::string takeBytes(unsigned char* data, int size) {
    // A size of zero or less gives an empty string, yet the memory is still freed below, because
    // the JavaScript allocates at least one byte even for an empty answer.
    std::string s(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size > 0 ? size : 0));
    std::free(data);
    return s;
}

}  // namespace

}  // namespace zelvo::web

// What the JavaScript side calls back. No exception may leave them: they run straight from the
// browser's event handlers.
extern "C" {

EMSCRIPTEN_KEEPALIVE void zelvo_web_http_done(int id, int status, unsigned char* data, int size) {
    // Taken before the lookup, so the memory is freed even when the number is unknown.
    std::string body = zelvo::web::takeBytes(data, size);
    auto& r = zelvo::web::requests();
    auto it = r.find(id);
    if (it == r.end()) return;
    // Moved out and erased before it runs: the callback may start another request, which changes
    // this table, and no second answer can reach it.
    auto done = std::move(it->second);
    r.erase(it);
    try {
        if (done) done(status, std::move(body));
    } catch (...) {
    }
}

// Passes one socket event to its handlers. The kinds match zelvo_js_socket_open: 0 opened, 1 text,
// 2 binary, anything else closed, with the reason as the bytes.
EMSCRIPTEN_KEEPALIVE void zelvo_web_socket_event(int id, int kind, unsigned char* data, int size) {
    std::string bytes = zelvo::web::takeBytes(data, size);
    auto& s = zelvo::web::sockets();
    auto it = s.find(id);
    // A socket closed with forget has no entry left, so its late events end here, their bytes
    // already freed.
    if (it == s.end()) return;
    try {
        // The handler runs from a copy: it may close and forget its own socket meanwhile.
        switch (kind) {
            case 0:
                if (auto onOpen = it->second.onOpen) onOpen();
                break;
            case 1:
            case 2:
                if (auto onMessage = it->second.onMessage) onMessage(std::move(bytes), kind == 2);
                break;
            default: {
                // Close is the last event. The handler is moved out and the entry erased first, so
                // it runs once and may open a new socket without disturbing this lookup.
                auto onClose = std::move(it->second.onClose);
                s.erase(it);
                if (onClose) onClose(std::move(bytes));
            }
        }
    } catch (...) {
    }
}

EMSCRIPTEN_KEEPALIVE void zelvo_web_storage_ready() {
    // Taken out of the slot before it runs, so the callback may mount again and register another
    // one.
    auto ready = std::move(zelvo::web::storageReady());
    try {
        if (ready) ready();
    } catch (...) {
    }
}

}  // extern "C"

// clang-format off
EM_JS(void, zelvo_js_http, (int id, const char* method, const char* url, const char* type, const char* bearer,
                            const unsigned char* body, int bodySize, int timeoutMs), {
    const give = (status, bytes) => {
        const p = _malloc(Math.max(bytes.length, 1));
        HEAPU8.set(bytes, p);
        _zelvo_web_http_done(id, status, p, bytes.length);
    };
    const text = (s) => new TextEncoder().encode(s);
    const headers = {};
    if (UTF8ToString(type)) headers['Content-Type'] = UTF8ToString(type);
    if (UTF8ToString(bearer)) headers['Authorization'] = 'Bearer ' + UTF8ToString(bearer);
    const m = UTF8ToString(method);
    const init = { method: m, headers: headers, cache: 'no-store', credentials: 'omit' };
    if (m !== 'GET' && m !== 'HEAD') init.body = HEAPU8.slice(body, body + bodySize);
    let timer = null;
    if (typeof AbortController !== 'undefined' && timeoutMs > 0) {
        const abort = new AbortController();
        init.signal = abort.signal;
        // The timer is cleared only once the whole body has been read, so the limit covers a slow
        // download as well as a slow first answer. When it fires, the fetch rejects with
        // AbortError, reported below as status 0 and 'timed out'.
        timer = setTimeout(() => abort.abort(), timeoutMs);
    }
    fetch(UTF8ToString(url), init)
        .then((r) => r.arrayBuffer().then((b) => { if (timer) clearTimeout(timer); give(r.status, new Uint8Array(b)); }))
        .catch((e) => {
            if (timer) clearTimeout(timer);
            give(0, text(e && e.name === 'AbortError' ? 'timed out' : 'no answer: ' + (e && e.message ? e.message : e)));
        });
});

EM_JS(void, zelvo_js_socket_open, (int id, const char* url), {
    const give = (kind, bytes) => {
        const p = _malloc(Math.max(bytes.length, 1));
        HEAPU8.set(bytes, p);
        _zelvo_web_socket_event(id, kind, p, bytes.length);
    };
    const text = (s) => new TextEncoder().encode(s);
    const all = Module.zelvoSockets || (Module.zelvoSockets = {});
    let ws;
    try {
        ws = new WebSocket(UTF8ToString(url));
    } catch (e) {
        // Reported from a later turn of the event loop, so openSocket has returned the number
        // before the close handler runs.
        setTimeout(() => give(3, text('cannot open: ' + e.message)), 0);
        return;
    }
    ws.binaryType = 'arraybuffer';
    all[id] = ws;
    ws.onopen = () => give(0, new Uint8Array(0));
    ws.onmessage = (ev) => {
        if (typeof ev.data === 'string') give(1, text(ev.data));
        else give(2, new Uint8Array(ev.data));
    };
    ws.onclose = (ev) => {
        delete all[id];
        if (ws.zelvoForgotten) return;
        give(3, text(ev.reason || (ev.code === 1000 ? 'closed' : 'connection lost (' + ev.code + ')')));
    };
});

// Sends only in readyState 1, the open state, and otherwise answers 0 without queuing anything.
// The bytes are copied out of the C++ memory first, so the caller's string need not outlive the
// call.
EM_JS(int, zelvo_js_socket_send, (int id, const unsigned char* data, int size, int binary), {
    const ws = (Module.zelvoSockets || {})[id];
    if (!ws || ws.readyState !== 1) return 0;
    const bytes = HEAPU8.slice(data, data + size);
    ws.send(binary ? bytes : new TextDecoder().decode(bytes));
    return 1;
});

// A forgotten socket stays in the JavaScript table until its close event removes it, but the mark
// keeps that event from being passed on. Without forget, the close event reaches C++ as usual.
EM_JS(void, zelvo_js_socket_close, (int id, int forget), {
    const ws = (Module.zelvoSockets || {})[id];
    if (!ws) return;
    if (forget) ws.zelvoForgotten = true;
    try { ws.close(1000); } catch (e) {}
});

// The answer is returned as a NUL-terminated UTF-8 string in allocated memory, which the C++
// caller must copy and free.
EM_JS(char*, zelvo_js_page, (const char* what), {
    const w = UTF8ToString(what);
    let v = "";
    if (w === "") {
        if (location.protocol === 'http:' || location.protocol === 'https:') v = location.origin;
    } else {
        v = new URLSearchParams(location.search).get(w) || "";
    }
    const bytes = new TextEncoder().encode(v);
    const p = _malloc(bytes.length + 1);
    HEAPU8.set(bytes, p);
    HEAPU8[p + bytes.length] = 0;
    return p;
});

// The mkdir error is ignored because the folder may already exist. Passing true to syncfs reads
// from IndexedDB into memory. Ready is signalled even when that read fails, so a caller waiting
// for it is not left hanging.
EM_JS(void, zelvo_js_mount_storage, (const char* dir), {
    const d = UTF8ToString(dir);
    try { FS.mkdir(d); } catch (e) {}
    FS.mount(IDBFS, {}, d);
    FS.syncfs(true, (err) => {
        if (err) console.warn('zelvo: the browser storage could not be read: ' + err);
        _zelvo_web_storage_ready();
    });
});

// Requests made during a write collapse into one: if two more flushes come while the first is
// writing, both set the same flag and a single further write covers them. The busy mark stays set
// between the two writes.
EM_JS(void, zelvo_js_flush_storage, (), {
    // One write at a time; a flush asked for meanwhile runs after it.
    if (Module.zelvoFlushing) { Module.zelvoFlushAgain = true; return; }
    Module.zelvoFlushing = true;
    const run = () => FS.syncfs(false, (err) => {
        if (err) console.warn('zelvo: the browser storage could not be written: ' + err);
        if (Module.zelvoFlushAgain) { Module.zelvoFlushAgain = false; run(); }
        else Module.zelvoFlushing = false;
    });
    run();
});

// AbortError means the player dismissed the sheet, so nothing is copied then; other failures fall
// back to the clipboard, which receives the text without the subject.
EM_JS(void, zelvo_js_share, (const char* subject, const char* text), {
    const s = UTF8ToString(subject), t = UTF8ToString(text);
    const copy = () => {
        if (navigator.clipboard && navigator.clipboard.writeText)
            navigator.clipboard.writeText(t).catch((e) => console.warn('zelvo: nothing copied: ' + e));
    };
    if (navigator.share) navigator.share({ title: s, text: t }).catch((e) => { if (e.name !== 'AbortError') copy(); });
    else copy();
});
// clang-format on

namespace zelvo::web {

void httpRequest(const std::string& method, const std::string& url, const std::string& contentType,
                 const std::string& bearer, const std::string& body, int timeoutMs,
                 std::function<void(int, std::string)> done) {
    const int id = nextId++;
    // Registered before the fetch starts, so the answer finds its callback. The JavaScript copies
    // the strings and body during the call, so they need not outlive it.
    requests()[id] = std::move(done);
    zelvo_js_http(id, method.c_str(), url.c_str(), contentType.c_str(), bearer.c_str(),
                  reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()), timeoutMs);
}

int openSocket(const std::string& url, SocketEvents events) {
    const int id = nextId++;
    sockets()[id] = std::move(events);
    zelvo_js_socket_open(id, url.c_str());
    return id;
}

// A false result means the data was dropped, not held for later.
bool socketSend(int id, const std::string& data, bool binary) {
    return zelvo_js_socket_send(id, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
                                binary ? 1 : 0) != 0;
}

void socketClose(int id, bool forget) {
    // The handlers go before the browser is told to close, so from here on no event of this socket
    // can reach them, not even a message already on its way.
    if (forget) sockets().erase(id);
    zelvo_js_socket_close(id, forget ? 1 : 0);
}

std::string pageOrigin() {
    char* p = zelvo_js_page("");
    std::string s = p;
    std::free(p);
    return s;
}

std::string pageParameter(const std::string& name) {
    if (name.empty()) return "";
    char* p = zelvo_js_page(name.c_str());
    std::string s = p;
    std::free(p);
    return s;
}

void mountStorage(const std::string& dir, std::function<void()> ready) {
    // Stored before mounting starts, since the JavaScript signals only that the storage is ready
    // and carries no number.
    storageReady() = std::move(ready);
    zelvo_js_mount_storage(dir.c_str());
}

void flushStorage() { zelvo_js_flush_storage(); }

void shareText(const std::string& subject, const std::string& text) { zelvo_js_share(subject.c_str(), text.c_str()); }

}  // namespace zelvo::web
