// Test-only host for the browser test: serves the embedded pages over loopback HTTP
// through serve_asset, with its headers, and answers page calls with the real
// command dispatch.
//
// stdout: first "listening http://127.0.0.1:PORT", then one line per message to a
//         page: "LABEL<TAB>JSON".
// stdin:  one line per message from a page: "LABEL<TAB>JSON"; or
//         "@emit<TAB>LABEL<TAB>EVENT<TAB>PAYLOAD" to send an event to one window.
// Ends when stdin closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/assets/assets.h"
#include "app/commands/dispatch.h"

namespace {

using namespace quelvorant;

class HostContext : public commands::CommandContext {
public:
    AppStatus app_status() override {
        AppStatus status;
        status.model = {"parakeet_unified_en", ModelStatus::Ready{"cpu"}};
        status.model_name = "Parakeet Test";
        status.shortcut = "Ctrl+Win";
        status.hotkey = {true, std::nullopt};
        return status;
    }
};

std::mutex out_mutex;

void write_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void serve_connection(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) {
        ::close(fd);
        return;
    }
    std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    if (const auto query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);

    std::string response;
    auto asset = assets::serve_asset(path);
    if (asset) {
        response = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(asset->content_type) + "\r\n";
        if (asset->content_security_policy)
            response += "Content-Security-Policy: " + *asset->content_security_policy + "\r\n";
        response += "Content-Length: " + std::to_string(asset->body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + asset->body;
    } else {
        response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                   std::to_string(asset.error().size()) + "\r\nConnection: close\r\n\r\n" + asset.error();
    }
    send_all(fd, response);
    ::close(fd);
}

}  // namespace

int main() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("page_test_host: listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    write_line("listening http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    std::thread([listener] {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            std::thread(serve_connection, fd).detach();
        }
    }).detach();

    commands::Runtime runtime(commands::Runtime::Options{.workers = 2});
    HostContext context;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("@emit\t")) {
            const auto a = line.find('\t', 6);
            const auto b = line.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            write_line(line.substr(6, a - 6) + "\t" +
                       commands::encode_event(line.substr(a + 1, b - a - 1), line.substr(b + 1)));
            continue;
        }
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        commands::handle_page_message(
            runtime, context, line.substr(0, tab), line.substr(tab + 1),
            [](const std::string& label, std::string json) { write_line(label + "\t" + json); });
    }
    // The runtime finishes what is queued before the process ends.
    return 0;
}
