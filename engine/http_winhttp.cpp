/*
 * Runs one HTTP GET at a time per call over an asynchronous WinHTTP session and turns WinHTTP's
 * callbacks back into blocking steps that a cancel flag can cut short. The client cracks the URL,
 * opens a `PendingRequest`, sends it, waits for the response head, and either starts over at a
 * redirect's target or hands the request to a `WinHttpBody`. The calling thread and `on_status`
 * meet in an `Exchange`: each call is preceded by `expect()`, the callback records the outcome,
 * and `wait()` picks it up. The body keeps one read ahead of its caller by alternating between the
 * exchange's two buffers.
 */
#include "engine/http_winhttp.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/os/text.h"

namespace quelvorant::engine {
namespace {

// A stalled read fails with WSAETIMEDOUT on some WinHTTP versions (Wine's among
// them) rather than ERROR_WINHTTP_TIMEOUT; both mean no data came in time.
constexpr DWORD kSocketTimedOut = 10060;
// How often a waiting call looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{10};
// WinHTTP is asked for this much at a time; each call costs two thread switches.
constexpr std::size_t kClientRead = 64 << 10;

// Owns one WinHTTP handle and closes it on destruction. Declaring the moves removes the copies, so
// a handle cannot end up with two owners and be closed twice.
struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(InternetHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        // The old handle moves into `other` and is closed when that is destroyed; for an assigned
        // temporary, that is the end of the statement.
        std::swap(handle, other.handle);
        return *this;
    }
    ~InternetHandle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
    explicit operator bool() const { return handle != nullptr; }
};

// Turns a Win32 or WinHTTP code into one line of text that keeps the number. A system message
// "Text.\r\n" for code 5 becomes "Text (error 5)"; a code without a message becomes "WinHTTP error
// 5".
std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE winhttp = nullptr;
    // The texts for WinHTTP's own range of codes are in winhttp.dll rather than in the system's
    // message table. `GetModuleHandleW` takes no reference, so there is nothing to free
    // afterwards.
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        winhttp = GetModuleHandleW(L"winhttp.dll");
        if (winhttp != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own allocation in
    // `buffer`, hence the cast of the pointer's address. On failure `buffer` stays null, which
    // `LocalFree` accepts.
    const DWORD length = FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return fmt::format("WinHTTP error {}", code);
    return fmt::format("{} (error {})", os::narrow(text), code);
}

// Sorts a code into the kinds callers can tell apart; a code not listed stays `Other`, and its
// number survives in the description.
HttpError failed(DWORD code) {
    HttpError::Kind kind = HttpError::Kind::Other;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case kSocketTimedOut: kind = HttpError::Kind::TimedOut; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: kind = HttpError::Kind::NameNotResolved; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: kind = HttpError::Kind::CannotConnect; break;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: kind = HttpError::Kind::InvalidUrl; break;
        case ERROR_WINHTTP_REDIRECT_FAILED: kind = HttpError::Kind::RedirectFailed; break;
        default: break;
    }
    return HttpError{kind, error_text(code)};
}

// Call this directly after the call that failed: the next Win32 call on this thread may replace
// the last error.
HttpError last_failure() { return failed(GetLastError()); }

// Asks twice: the first call is meant to fail and only reports the size in bytes, terminator
// included; the second fetches the text and sets `size` to the bytes without it. For "1024" that
// is 10 bytes, a string of 6 characters to write into, then 8 bytes and a cut to 4 characters.
std::optional<std::string> query_header(HINTERNET request, const wchar_t* name) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    // A header that is absent fails with a different error and gives nothing. One that is present
    // but empty still needs room for its terminator, so it comes back as an empty string.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return os::narrow(value);
}

struct CrackedUrl {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

// Splits a URL into what `WinHttpConnect` and `WinHttpOpenRequest` take. Nothing is returned for a
// URL that WinHTTP cannot parse, has no host, or is neither http nor https.
std::optional<CrackedUrl> crack(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A null pointer with a nonzero length asks WinHTTP to point into `url` instead of copying.
    // The pointers are not terminated and last only as long as `url`, so each part is copied out
    // by its length below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    CrackedUrl cracked;
    cracked.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    // WinHTTP fills in the scheme's default when the URL names no port: 443 for https, 80 for
    // http.
    cracked.port = parts.nPort;
    cracked.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query arrives apart from the path, with its "?". A path "/a" and extra text "?b=1" are
    // joined to "/a?b=1".
    if (parts.lpszExtraInfo != nullptr) cracked.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (cracked.path.empty()) cracked.path = L"/";
    if (cracked.host.empty() || (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP))
        return std::nullopt;
    return cracked;
}

// Other 3xx statuses, such as 304, are passed to the caller as ordinary responses.
bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What WinHTTP's callback reports about one request. The session runs
// asynchronously, so that the download thread waits for each step itself and
// can stop waiting the moment it is cancelled, instead of sitting in a name
// lookup, connect or read until WinHTTP's own time-outs. The callback keeps a
// reference until WinHTTP reports the handle closing: a read given up on (or
// still under way when the body is dropped) may complete into `buffers` later.
struct Exchange {
    enum class Step : std::uint8_t { Waiting, Sent, HeadersIn, ReadDone, Failed };
    // Win32's own lock and condition: Wine implements them without a round trip
    // to its server, unlike the C++ library's over winpthreads.
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // `step`, `error` and `count` are written under `lock`. `error` has a meaning only with
    // `Failed`, `count` only with `ReadDone`; there is one set of them, so a request can have just
    // one call under way at a time.
    Step step = Step::Waiting;
    DWORD error = 0;
    DWORD count = 0;
    // The buffers are here rather than in the body because WinHTTP may write into them until the
    // request handle has closed, which can be after the body is gone.
    std::array<std::vector<char>, 2> buffers;
};
using ExchangeRef = std::shared_ptr<Exchange>;

// WinHTTP calls this, usually on a thread of its own. `context` is the address of a heap-allocated
// `ExchangeRef` made in `PendingRequest::open`, and it keeps the exchange alive for as long as
// notices can arrive.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    if (context == 0) return;  // the session's and connections' own notices
    auto* ref = reinterpret_cast<ExchangeRef*>(context);
    // This is the last notice a handle gives, so the reference can be deleted here and nowhere
    // earlier. If it was the last one, the exchange and its buffers go with it.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete ref;
        return;
    }
    Exchange& exchange = **ref;
    AcquireSRWLockExclusive(&exchange.lock);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: exchange.step = Exchange::Step::Sent; break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: exchange.step = Exchange::Step::HeadersIn; break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            exchange.step = Exchange::Step::ReadDone;
            // For a finished read `length` is the number of bytes placed in the buffer; zero means
            // the body has ended.
            exchange.count = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            exchange.step = Exchange::Step::Failed;
            // What `info` points to depends on the status; it is a WINHTTP_ASYNC_RESULT only for a
            // request error.
            exchange.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            break;
        // Progress notices do not end a step, so they neither change it nor wake the waiting
        // thread.
        default: ReleaseSRWLockExclusive(&exchange.lock); return;
    }
    WakeAllConditionVariable(&exchange.changed);
    ReleaseSRWLockExclusive(&exchange.lock);
}

// One request handle with its connection, and the waits for its steps.
class PendingRequest {
public:
    // Creates the handles and ties the exchange to the request; no network traffic happens yet,
    // since WinHTTP connects when the request is sent.
    static std::expected<PendingRequest, HttpError> open(HINTERNET session, const CrackedUrl& url,
                                                         const std::atomic<bool>* cancel) {
        InternetHandle connection(WinHttpConnect(session, url.host.c_str(), url.port, 0));
        if (!connection) return std::unexpected(last_failure());
        InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", url.path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  url.https ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return std::unexpected(last_failure());
        auto exchange = std::make_shared<Exchange>();
        // This reference belongs to the request handle once the context is set, and `on_status`
        // deletes it at closing. Setting the context here, before the send, means the closing
        // notice carries it even if the request is never sent.
        auto* ref = new ExchangeRef(exchange);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
        if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            // The error is read before `delete`, which might change it. The context was not
            // attached, so the closing notice comes with context 0 and the reference has to be
            // deleted here.
            const HttpError error = last_failure();
            delete ref;
            return std::unexpected(error);
        }
        return PendingRequest(std::move(connection), std::move(request), std::move(exchange), context, cancel);
    }

    HINTERNET handle() const { return request_.handle; }
    DWORD_PTR context() const { return context_; }
    bool abandoned() const { return abandoned_; }

    // Before each asynchronous call.
    void expect() {
        AcquireSRWLockExclusive(&exchange_->lock);
        // The reset must come before the WinHTTP call: the completion can arrive before that call
        // returns, and a later reset would wipe it out and leave `wait()` waiting.
        exchange_->step = Exchange::Step::Waiting;
        // The lock is released before the WinHTTP call, because the callback takes it and may run
        // inside that call; an SRW lock cannot be taken twice by one thread.
        ReleaseSRWLockExclusive(&exchange_->lock);
    }

    // The step that ended the call, or nothing when the cancel flag was set first.
    std::optional<Exchange::Step> wait() {
        AcquireSRWLockExclusive(&exchange_->lock);
        std::optional<Exchange::Step> ended;
        for (;;) {
            // The step is looked at before the cancel flag, so a call that has already finished is
            // reported as finished even if the flag is set by then.
            if (exchange_->step != Exchange::Step::Waiting) {
                ended = exchange_->step;
                break;
            }
            // Setting the flag does not signal the condition, which is why the sleep below is cut
            // into short waits. The WinHTTP call is still under way at this point; closing the
            // handle ends it.
            if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
                abandoned_ = true;
                break;
            }
            // Releases the lock while sleeping, so the callback can get in, and holds it again on
            // return. A time-out or a spurious wake just goes round the loop. There is no overall
            // limit here: WinHTTP's time-outs end the wait by reporting a request error.
            SleepConditionVariableSRW(&exchange_->changed, &exchange_->lock, static_cast<DWORD>(kCancelPoll.count()),
                                      0);
        }
        ReleaseSRWLockExclusive(&exchange_->lock);
        return ended;
    }

    // Read `error()` and `count()` only between a `wait()` that returned a step and the next
    // `expect()`. No call is under way then, and the lock taken in `wait()` makes the callback's
    // writes visible without locking again.
    DWORD error() const { return exchange_->error; }
    DWORD count() const { return exchange_->count; }
    std::vector<char>& buffer(std::size_t index) { return exchange_->buffers[index]; }

private:
    PendingRequest(InternetHandle connection, InternetHandle request, ExchangeRef exchange, DWORD_PTR context,
                   const std::atomic<bool>* cancel)
        : connection_(std::move(connection)),
          request_(std::move(request)),
          exchange_(std::move(exchange)),
          context_(context),
          cancel_(cancel) {}

    // The request goes before its connection.
    InternetHandle connection_;
    InternetHandle request_;
    // This reference is dropped before `request_` closes its handle, since members are destroyed
    // in reverse order; the callback's own reference carries the exchange through the closing.
    ExchangeRef exchange_;
    DWORD_PTR context_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    // Once set it stays set: a call may still be under way, so the exchange must not be used for
    // another.
    bool abandoned_ = false;
};

HttpError cancelled() { return HttpError{HttpError::Kind::Cancelled, "cancelled"}; }

// Runs one asynchronous call and waits for `done`.
std::expected<void, HttpError> complete(PendingRequest& request, Exchange::Step done, auto&& call) {
    request.expect();
    // A call that fails at once is reported from the last error without waiting. `call` must
    // therefore return WinHTTP's result directly, with nothing run in between that could change
    // that error.
    if (!call()) return std::unexpected(last_failure());
    const auto step = request.wait();
    if (!step) return std::unexpected(cancelled());
    if (*step == Exchange::Step::Failed) return std::unexpected(failed(request.error()));
    if (*step != done) return std::unexpected(HttpError{HttpError::Kind::Other, "WinHTTP reported the wrong step"});
    return {};
}

// Reads ahead: while the caller takes the bytes of one WinHTTP read, the next
// one is already under way into the other buffer.
class WinHttpBody : public HttpBody {
public:
    explicit WinHttpBody(PendingRequest request) : request_(std::move(request)) {
        // Both buffers get their full size before the first read and keep it, because WinHTTP
        // holds a pointer into one of them during a read. They are in the shared exchange, so
        // moving the request does not move them.
        for (std::size_t i = 0; i < 2; ++i) request_.buffer(i).resize(kClientRead);
        start_read();
    }

    // Serves bytes from the buffer `taking_` and turns to WinHTTP only when that is used up. With
    // a full 64 KiB read and a 16 KiB `out`, four calls are served from one buffer while the other
    // is being filled.
    BodyRead read(std::span<char> out) override {
        // Waiting happens only when no bytes are left to pass on, so a cancel noticed there leaves
        // nothing unread behind.
        if (request_.abandoned()) return BodyRead{.kind = BodyRead::Kind::Cancelled};
        if (unread_ == 0) {
            if (!reading_) return BodyRead{.kind = BodyRead::Kind::End};
            reading_ = false;
            // A read that could not start has no completion to wait for, so its stored error takes
            // the place of the wait.
            const auto read = start_error_ != 0 ? std::unexpected(failed(start_error_)) : wait_for_read();
            if (!read) {
                if (read.error().kind == HttpError::Kind::Cancelled) return BodyRead{.kind = BodyRead::Kind::Cancelled};
                if (read.error().kind == HttpError::Kind::TimedOut) return BodyRead{.kind = BodyRead::Kind::TimedOut};
                return BodyRead{.kind = BodyRead::Kind::Failed, .description = read.error().description};
            }
            // WinHTTP marks the end of the body with a successful read of zero bytes. No further
            // read is started, so later calls find `reading_` false and also return `End`.
            if (*read == 0) return BodyRead{.kind = BodyRead::Kind::End};
            // The buffers swap roles: after the first read `taking_` is 0 and `filling_` becomes
            // 1, after the second it is the other way round. The size must be copied to `unread_`
            // before `start_read()`, as the next completion overwrites the exchange's count.
            taking_ = filling_;
            at_ = 0;
            unread_ = *read;
            filling_ = 1 - filling_;
            start_read();
        }
        const std::size_t count = std::min(out.size(), unread_);
        std::memcpy(out.data(), request_.buffer(taking_).data() + at_, count);
        at_ += count;
        unread_ -= count;
        return BodyRead{.kind = BodyRead::Kind::Data, .count = count};
    }

private:
    void start_read() {
        request_.expect();
        reading_ = true;
        std::vector<char>& buffer = request_.buffer(filling_);
        // The pointer for the number of bytes read must be null on an asynchronous handle; the
        // count comes with the callback. An immediate failure is only stored here, so that the
        // bytes already received reach the caller before the error does.
        if (!WinHttpReadData(request_.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr))
            start_error_ = GetLastError();
    }

    std::expected<std::size_t, HttpError> wait_for_read() {
        const auto step = request_.wait();
        if (!step) return std::unexpected(cancelled());
        if (*step == Exchange::Step::Failed) return std::unexpected(failed(request_.error()));
        if (*step != Exchange::Step::ReadDone)
            return std::unexpected(HttpError{HttpError::Kind::Other, "WinHTTP reported the wrong step"});
        // The cap keeps the later `memcpy` within the buffer whatever count was reported.
        return std::min<std::size_t>(request_.count(), kClientRead);
    }

    PendingRequest request_;
    bool reading_ = false;   // a read into `filling_` is under way
    DWORD start_error_ = 0;  // that read could not even start
    // Both indexes start at 0, which does no harm because `unread_` is 0 until the first read has
    // completed.
    std::size_t filling_ = 0;
    std::size_t taking_ = 0;
    std::size_t at_ = 0;      // in the buffer `taking_`
    std::size_t unread_ = 0;  // bytes there not yet passed on
};

class WinHttpClient : public HttpClient {
public:
    // A session that cannot be opened does not make the constructor fail; the code is kept and
    // each `get()` reports it.
    explicit WinHttpClient(const WinHttpSettings& settings) : settings_(settings) {
        const std::wstring agent = os::widen(settings.user_agent);
        // The system's proxy settings; older systems know only the WinHTTP ones.
        session_ = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_)
            session_ = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        // Connections and requests take the callback over from the session.
        if (session_ && WinHttpSetStatusCallback(session_.handle, on_status,
                                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
            session_ = InternetHandle();
        if (!session_) open_error_ = GetLastError();
        if (session_) {
            const int connect = static_cast<int>(settings.connect_timeout.count());
            const int response = static_cast<int>(settings.response_timeout.count());
            // The four limits are for name lookup, connect, send and receive, in that order.
            // Lookup and connect each get the whole connect time-out, so together they can take
            // longer than it. `get()` replaces the receive limit for each request.
            WinHttpSetTimeouts(session_.handle, connect, connect, response, response);
        }
    }

    std::expected<HttpResponse, HttpError> get(const HttpGet& get) override {
        if (!session_) return std::unexpected(failed(open_error_));
        std::string url = get.url;
        // Each round is a complete request of its own, with new handles and the same Range header.
        // With `max_redirects` at 10, up to 11 requests are sent, and a redirect in answer to the
        // eleventh is the error.
        for (int redirects = 0;; ++redirects) {
            const auto cracked = crack(os::widen(url));
            if (!cracked)
                return std::unexpected(
                    HttpError{HttpError::Kind::InvalidUrl, fmt::format("not a valid web address: {}", url)});
            // Being inside the loop, this check covers the first URL and every redirect target
            // before anything is sent to it.
            if (get.https_only && !cracked->https)
                return std::unexpected(
                    HttpError{HttpError::Kind::NotHttps, fmt::format("refused a plain HTTP address: {}", url)});

            if (get.cancel != nullptr && get.cancel->load(std::memory_order_relaxed))
                return std::unexpected(cancelled());
            auto opened = PendingRequest::open(session_.handle, *cracked, get.cancel);
            if (!opened) return std::unexpected(opened.error());
            PendingRequest& request = *opened;
            const HINTERNET handle = request.handle();
            // WinHTTP's own redirect handling is switched off for this request, so a 3xx answer
            // reaches the code below with its Location.
            DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
#ifdef QUELVORANT_TEST_CERTIFICATE_SWITCH
            if (settings_.trust_any_certificate) {
                DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                              SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
                WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
            }
#endif
            // Wine applies the read time-out of the moment the request is sent; the
            // response head has its own.
            DWORD stall = static_cast<DWORD>(get.stall_timeout.count());
            DWORD head = static_cast<DWORD>(settings_.response_timeout.count());
            WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
            WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
            const std::wstring headers = get.range ? os::widen("Range: " + *get.range) : std::wstring();
            if (auto sent = complete(request, Exchange::Step::Sent,
                                     [&] {
                                         // The context passed here is the one `open()` attached,
                                         // so notices from the send onwards still lead to the same
                                         // exchange.
                                         return WinHttpSendRequest(
                                             handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                             static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                             request.context());
                                     });
                !sent)
                return std::unexpected(sent.error());
            // The response can be asked for only once the send has completed. Returning early from
            // either step destroys `opened`, which closes the handles and so ends whatever is
            // still under way.
            if (auto head_in = complete(request, Exchange::Step::HeadersIn,
                                        [&] { return WinHttpReceiveResponse(handle, nullptr); });
                !head_in)
                return std::unexpected(head_in.error());

            DWORD status = 0;
            DWORD size = sizeof status;
            // WINHTTP_QUERY_FLAG_NUMBER makes WinHTTP store the status as a DWORD instead of text.
            // The query needs no wait, as the head has already arrived.
            if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
                return std::unexpected(last_failure());

            if (is_redirect(status)) {
                const auto location = query_header(handle, L"Location");
                if (!location || location->empty())
                    return std::unexpected(
                        HttpError{HttpError::Kind::RedirectFailed, fmt::format("HTTP {} without a Location", status)});
                if (redirects == settings_.max_redirects)
                    return std::unexpected(HttpError{HttpError::Kind::TooManyRedirects,
                                                     fmt::format("more than {} redirects", settings_.max_redirects)});
                // The target is resolved against the URL of this round, not the first one: "/z"
                // stays on the host that has just answered. `continue` then closes this round's
                // request without reading its body.
                url = resolve_location(url, *location);
                continue;
            }

            HttpResponse response;
            response.status = static_cast<int>(status);
            response.final_url = url;
            // Only these two headers are passed on, and one that the server did not send is left
            // out of the list.
            for (const wchar_t* name : {L"Content-Length", L"Content-Range"}) {
                if (auto value = query_header(handle, name)) {
                    std::string key = os::narrow(name);
                    for (auto& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                    response.headers.emplace_back(std::move(key), std::move(*value));
                }
            }
            // This has to come before the body is made, because the body's constructor starts the
            // first read.
            WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
            // Ownership of the handles passes to the body, which keeps using the caller's cancel
            // flag; `request` must not be used after this line.
            response.body = std::make_unique<WinHttpBody>(std::move(*opened));
            return response;
        }
    }

private:
    // After the constructor `get()` only reads these members, and what changes during a request is
    // in its own `PendingRequest`, so calls on several threads share no more than the session
    // handle.
    WinHttpSettings settings_;
    InternetHandle session_;
    DWORD open_error_ = 0;
};

}  // namespace

// The result is never null; if WinHTTP could not be opened, that shows as an error from `get()`.
std::unique_ptr<HttpClient> make_winhttp_client(const WinHttpSettings& settings) {
    return std::make_unique<WinHttpClient>(settings);
}

}  // namespace quelvorant::engine
