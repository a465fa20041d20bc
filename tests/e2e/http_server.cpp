/*
 * Runs a libsoup HTTP server on a private GLib main loop in its own thread, answers each request
 * from a path-keyed route table, and records every request it sees. The constructor starts the
 * thread and blocks until that thread reports the bound port or a listen error. The destructor
 * asks the loop to quit through its context, then joins the thread. The handler runs on the server
 * thread while route, requests and waitForRequest run on callers' threads, so the table and the
 * log share one mutex, and each arrival wakes waiters on the condition variable.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>

namespace e2e {

struct HttpServer::Impl {
    // Guards both routes and requests; arrived is signalled after each request is logged.
    mutable std::mutex m;
    mutable std::condition_variable arrived;
    std::map<std::string, Route> routes;
    std::vector<Request> requests;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread thread;

    // Called on the server thread for every path, because the handler is registered with a null
    // path prefix.
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        Request request;
        request.path = path;
        soup_message_headers_foreach(
            soup_server_message_get_request_headers(msg),
            [](const char* name, const char* value, gpointer out) {
                std::string n = name;
                // Header names are stored lower-cased, so a later duplicate name overwrites an
                // earlier value in the map.
                std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
                static_cast<Request*>(out)->headers[n] = value;
            },
            &request);
        Route route;
        bool found;
        {
            std::lock_guard l(self->m);
            // The request is logged before it is answered, even for unknown paths and hanging
            // routes, so waiters see it at once. The route is copied so the lock is not held while
            // answering.
            self->requests.push_back(request);
            auto it = self->routes.find(path);
            found = it != self->routes.end();
            if (found) route = it->second;
        }
        // Notifying after the lock is released lets woken waiters take the mutex straight away.
        self->arrived.notify_all();
        if (!found) {
            route.status = 404;
            route.body = "<!doctype html><title>Not found</title><p>Not found</p>";
        }
        if (route.hang) {
            // The message is never unpaused, so the client waits until the server disconnects.
            soup_server_message_pause(msg);
            return;
        }
        if (route.delay.count() > 0) {
            soup_server_message_pause(msg);
            // Later holds its own reference on the message so it outlives the pause. The destroy
            // callback drops that reference and frees Later whether or not the timer fired.
            struct Later {
                SoupServerMessage* msg;
                Route route;
            };
            // The timer is attached to the server's context, so answer runs on the server thread.
            // g_autoptr drops only the local reference once the source is attached.
            g_autoptr(GSource) timer = g_timeout_source_new(guint(route.delay.count()));
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    auto* later = static_cast<Later*>(data);
                    answer(later->msg, later->route);
                    soup_server_message_unpause(later->msg);
                    return G_SOURCE_REMOVE;
                },
                new Later{static_cast<SoupServerMessage*>(g_object_ref(msg)), std::move(route)},
                [](gpointer data) {
                    auto* later = static_cast<Later*>(data);
                    g_object_unref(later->msg);
                    delete later;
                });
            g_source_attach(timer, self->context);
            return;
        }
        answer(msg, route);
    }

    static void answer(SoupServerMessage* msg, const Route& route) {
        soup_server_message_set_status(msg, route.status, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        for (const auto& [n, v] : route.headers) soup_message_headers_append(headers, n.c_str(), v.c_str());
        // For example, a 10-byte body announced as 100 bytes sends the 10 bytes and leaves the
        // client waiting for 90 more.
        if (route.announcedLength > route.body.size()) {
            soup_message_headers_set_content_type(headers, route.contentType.c_str(), nullptr);
            soup_message_headers_set_content_length(headers, static_cast<goffset>(route.announcedLength));
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
            return;  // the body is never completed
        }
        soup_server_message_set_response(msg, route.contentType.c_str(), SOUP_MEMORY_COPY, route.body.data(),
                                         route.body.size());
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    std::promise<std::uint16_t> ready;
    auto port = ready.get_future();
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // Capturing ready by reference is valid because the constructor blocks on its future until the
    // thread has set it.
    impl_->thread = std::thread([this, &ready] {
        Impl& s = *impl_;
        g_main_context_push_thread_default(s.context);
        s.server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(s.server, nullptr, &Impl::handle, &s, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, which is then read back from the server's first
        // URI.
        if (!soup_server_listen_local(s.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ready.set_exception(std::make_exception_ptr(std::runtime_error(error ? error->message : "listen failed")));
            g_clear_error(&error);
        } else {
            GSList* uris = soup_server_get_uris(s.server);
            auto p = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            ready.set_value(p);
            g_main_loop_run(s.loop);
        }
        // This cleanup runs after a listen failure as well as after the loop quits.
        soup_server_disconnect(s.server);
        g_object_unref(s.server);
        s.server = nullptr;
        // Let the disconnections finish before the context goes.
        while (g_main_context_iteration(s.context, FALSE)) {
        }
        g_main_context_pop_thread_default(s.context);
    });
    try {
        // get rethrows the thread's listen error. The thread is joined before rethrowing so no
        // joinable thread is left behind.
        port_ = port.get();
    } catch (...) {
        impl_->thread.join();
        throw;
    }
}

HttpServer::~HttpServer() {
    // The quit is queued onto the server's own context so it runs on the loop's thread. The loop
    // and context are released only after the join.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

void HttpServer::route(const std::string& path, Route route) {
    std::lock_guard l(impl_->m);
    // A route for an existing path replaces the old one. Each request reads the table when it
    // arrives, so a change affects later requests only.
    impl_->routes[path] = std::move(route);
}

std::string HttpServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<Request> HttpServer::requests() const {
    std::lock_guard l(impl_->m);
    return impl_->requests;
}

bool HttpServer::waitForRequest(const std::string& path, Request* out, std::chrono::milliseconds timeout) const {
    std::unique_lock l(impl_->m);
    // The predicate runs at once and after each wake-up, scanning from the oldest request, so it
    // yields the earliest match. It returns false on timeout, and out may be null.
    return impl_->arrived.wait_for(l, timeout, [&] {
        for (const auto& r : impl_->requests) {
            if (r.path == path) {
                if (out) *out = r;
                return true;
            }
        }
        return false;
    });
}

std::uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Binding to port 0 on loopback obtains a port that was free, and getsockname reads back which
    // one it was.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);  // bound but never listening: nothing answers there now
    return ntohs(address.sin_port);
}

}  // namespace e2e
