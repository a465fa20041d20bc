// A loopback HTTP server for tests: answers fixed routes from a thread of its own,
// records what it was asked, and stops with its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Route {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    bool hang = false;  // never answers (until the server stops)
    std::chrono::milliseconds delay{0};  // answers this much later
    // A length the response announces beyond its body: the body goes out, the rest never comes.
    std::uint64_t announcedLength = 0;
};

struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

class HttpServer {
public:
    HttpServer();  // listens on 127.0.0.1, a free port
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, Route route);
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    std::vector<Request> requests() const;
    // The first request for `path`, waiting up to `timeout` for it.
    bool waitForRequest(const std::string& path, Request* out, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (connections are refused).
std::uint16_t closedPort();

}  // namespace e2e
