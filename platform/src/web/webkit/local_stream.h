// Answers of the local-stream scheme: a resolver's stream handed to WebKit as it is read,
// a piece at a time as the page takes it, never the whole at once.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/storage/streams.h"

namespace platform::web::webkit::detail {

// The stream's bytes, or "not found" for no stream; takes over the caller's reference to
// the request. Any thread: the answer goes out on the UI thread.
void answerLocalStream(WebKitURISchemeRequest* request, std::shared_ptr<Windows::Storage::Streams::IInputStream> stream);
// "Not found". UI thread.
void finishNotFound(WebKitURISchemeRequest* request);

}  // namespace platform::web::webkit::detail
