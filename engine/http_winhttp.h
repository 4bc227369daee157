#pragma once
// The HTTP client of the Windows program: WinHTTP with the system's TLS and proxy
// settings, driven asynchronously so that a cancel ends any waiting call at once.
// Redirects are followed here rather than by WinHTTP, because WinHTTP cannot tell
// the final URL afterwards (and the download goes back to it).

#include <chrono>
#include <memory>
#include <string>

#include "engine/http_client.h"

namespace quelvorant::engine {

struct WinHttpSettings {
    std::string user_agent{kDownloadUserAgent};
    std::chrono::milliseconds connect_timeout{20000};
    // From the request sent to the response's head.
    std::chrono::milliseconds response_timeout{30000};
    int max_redirects = 10;
    // Accept the self-made certificate of the loopback test server. Only the test
    // builds of the client honour it; the program's client ignores it. Always
    // declared, so every build agrees on this record's layout.
    bool trust_any_certificate = false;
};

// One client may serve several download threads at once.
std::unique_ptr<HttpClient> make_winhttp_client(const WinHttpSettings& settings = {});

}  // namespace quelvorant::engine
