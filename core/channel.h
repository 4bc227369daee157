#pragma once
// Messages between threads. `channel<T>()` gives an unbounded multi-producer queue:
// senders are copied freely, and once the last one is gone a receiver that has
// emptied the queue learns the channel is closed. `oneshot<T>()` carries one reply.
// Both are safe from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace quelvorant {

enum class RecvError { Timeout, Closed };

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }
    Sender(const Sender& other) : state_(other.state_) { add(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the message is dropped) or this sender is empty.
    bool send(T message) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->queue.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return true;
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Whether a message still waiting in the channel satisfies `predicate`; takes
    // nothing out. The predicate runs under the channel's lock and must not send.
    template <class Predicate>
    bool any_queued(Predicate&& predicate) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return std::ranges::any_of(state_->queue, std::forward<Predicate>(predicate));
    }

    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

private:
    void add() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->queue.clear();
    }

    // Waits for a message; Closed once every sender is gone and the queue is empty.
    std::variant<T, RecvError> recv() { return recv_until(std::nullopt); }

    std::variant<T, RecvError> recv_timeout(std::chrono::steady_clock::duration timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

private:
    std::variant<T, RecvError> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(state_->mutex);
        const auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
        if (deadline) {
            if (!state_->ready.wait_until(lock, *deadline, ready)) return RecvError::Timeout;
        } else {
            state_->ready.wait(lock, ready);
        }
        if (state_->queue.empty()) return RecvError::Closed;
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// One reply: the first `send` wins; a `ReplySender` dropped without sending closes it.
template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(Sender<T> sender) : sender_(std::move(sender)) {}
    bool send(T value) {
        const bool sent = sender_.send(std::move(value));
        sender_.reset();
        return sent;
    }
    explicit operator bool() const { return static_cast<bool>(sender_); }

private:
    Sender<T> sender_;
};

template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}
    std::variant<T, RecvError> wait() { return receiver_.recv(); }
    std::variant<T, RecvError> wait_for(std::chrono::steady_clock::duration timeout) {
        return receiver_.recv_timeout(timeout);
    }

private:
    Receiver<T> receiver_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> oneshot() {
    auto [sender, receiver] = channel<T>();
    return {ReplySender<T>(std::move(sender)), ReplyReceiver<T>(std::move(receiver))};
}

}  // namespace quelvorant
