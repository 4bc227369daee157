// Test-only host for the browser tests: serves the embedded pages over loopback
// HTTP through serve_asset, with its headers, and answers page calls with the real
// command bodies over a real shared state. The platform is faked: shell (events go
// to the pages), sounds, clipboard, microphones, Run value, default handler, a
// controller and an engine worker that answer at once, a scripted shortcut
// recorder, model fetches and update checks driven by control messages.
//
//   page_test_host --data DIR
//
// stdout: first "listening http://127.0.0.1:PORT", then one line per message to a
//         page: "LABEL<TAB>JSON" (a reply or an event), and one per control reply:
//         "@reply<TAB>N<TAB>{"ok":VALUE}" or "@reply<TAB>N<TAB>{"err":TEXT}".
// stdin:  one line per message from a page: "LABEL<TAB>JSON"; or one control
//         message: "@control<TAB>N<TAB>{"op":...}" (the ops: ui/tests/harness.mjs).
// Control messages run one at a time, in order, beside the page calls.
// Ends when stdin closes, after every thread it started has ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/assets/assets.h"
#include "app/assets/page_test_world.h"

namespace {

using namespace quelvorant;

// ---- HTTP ----------------------------------------------------------------------------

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

int main(int argc, char** argv) {
    std::filesystem::path data;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--data") data = argv[i + 1];
    if (data.empty()) {
        std::fputs("usage: page_test_host --data DIR\n", stderr);
        return 2;
    }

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

    // The first line, before the world's threads can send anything.
    page_test::write_line("listening http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    {
        page_test::World world(data);
        std::thread([listener] {
            for (;;) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                std::thread(serve_connection, fd).detach();
            }
        }).detach();

        std::string line;
        while (std::getline(std::cin, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            if (line.compare(0, tab, "@control") == 0) world.control(line.substr(tab + 1));
            else world.page_message(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    return 0;
}
