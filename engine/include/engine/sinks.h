// Where the plug-in's log lines and messages land. The plug-in calls its callbacks
// from any thread, also concurrently; a sink stores a copy of each item (unless told not
// to), tells an optional listener, and lets a caller wait for an item that matches. No
// lock is held while the listener runs: a listener may call the plug-in, which may log
// again.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
    LogLevel level;
    std::string text;
};

struct Message {
    std::string id;
    std::string method;
    std::string payload;
};

template <class T>
class Sink {
public:
    using Predicate = std::function<bool(const T&)>;
    using Listener = std::function<void(const T&)>;

    void add(T item) {
        {
            std::lock_guard lock(mutex_);
            if (keeping_) items_.push_back(item);
        }
        arrived_.notify_all();
        std::shared_ptr<const Listener> listener;
        {
            std::lock_guard lock(listenerMutex_);
            if (!listener_) return;
            listener = listener_;
            calling_.push_back(std::this_thread::get_id());
        }
        struct Leave {
            Sink& sink;
            ~Leave() { sink.leaveListener(); }
        } leave{*this};
        (*listener)(item);
    }

    // The first stored item at index `from` or later that matches, waiting up to
    // `timeout` for it to arrive.
    std::optional<T> waitFor(const Predicate& matches, std::chrono::milliseconds timeout, std::size_t from = 0) const {
        std::unique_lock lock(mutex_);
        std::optional<T> found;
        auto search = [&] {
            for (std::size_t i = from; i < items_.size(); ++i)
                if (matches(items_[i])) {
                    found = items_[i];
                    return true;
                }
            from = std::max(from, items_.size());  // look at each item once
            return false;
        };
        arrived_.wait_for(lock, timeout, search);
        return found;
    }

    // Waits until at least `count` items are stored.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }

    std::vector<T> snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }
    // Whether items are stored (they are unless told otherwise). A process that only
    // listens keeps none: it would keep every item of a run, however long, for nobody.
    void keep(bool keeping) {
        std::lock_guard lock(mutex_);
        keeping_ = keeping;
        if (!keeping) items_.clear();
    }
    // Called on the arriving thread after the item is stored; items arriving on several
    // threads reach it concurrently. Once this returns, the previous listener runs on no
    // other thread (the calling thread may still be inside it).
    void setListener(Listener listener) {
        std::unique_lock lock(listenerMutex_);
        listener_ = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
        const auto self = std::this_thread::get_id();
        listenerLeft_.wait(lock, [&] {
            return std::all_of(calling_.begin(), calling_.end(), [&](std::thread::id id) { return id == self; });
        });
    }

private:
    void leaveListener() {
        {
            std::lock_guard lock(listenerMutex_);
            calling_.erase(std::find(calling_.begin(), calling_.end(), std::this_thread::get_id()));
        }
        listenerLeft_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<T> items_;
    bool keeping_ = true;
    std::mutex listenerMutex_;  // guards the two below, never held while the listener runs
    std::condition_variable listenerLeft_;
    std::shared_ptr<const Listener> listener_;
    std::vector<std::thread::id> calling_;  // the threads inside the listener
};

using LogSink = Sink<LogLine>;
using MessageSink = Sink<Message>;

// The process-wide sinks that the callbacks below feed. The plug-in's callbacks are
// process-wide plain function pointers, so the sinks they reach are process-wide too.
LogSink& logSink();
MessageSink& messageSink();

// Plain function pointers to hand to the plug-in. Null texts are stored as empty.
void logInfoCallback(const char* line);
void logWarningCallback(const char* line);
void logErrorCallback(const char* line);
void sendMessageCallback(const char* id, const char* method, const char* payload);

}  // namespace engine
