// Answers of the local-stream scheme: a resolver's stream handed to WebKit as it is read,
// a piece at a time as the page takes it, never the whole at once.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/storage/streams.h"
#include "platform/web/web.h"

namespace platform::web::webkit::detail {

// Serves one page's requests of the scheme from the resolver of its newest local-stream
// navigation. UI thread only.
class LocalStreamServer {
public:
    void use(std::shared_ptr<Windows::Web::IUriToStreamResolver> resolver) { resolver_ = std::move(resolver); }
    void close() { resolver_ = nullptr; }
    void serve(WebKitURISchemeRequest* request) const;

private:
    std::shared_ptr<Windows::Web::IUriToStreamResolver> resolver_;
};

}  // namespace platform::web::webkit::detail
