#pragma once
// What the page test host's pages talk to: the real command bodies over a real
// shared state, with the platform's stand-ins, a controller and an engine worker
// that answer at once, and the control messages that drive them (their forms:
// ui/tests/harness.mjs). Replies, events and control replies leave as lines on
// standard output.

#include <filesystem>
#include <memory>
#include <string>

namespace quelvorant::page_test {

// One whole line to standard output, from any thread.
void write_line(const std::string& line);

class World {
public:
    // Settings, word lists and models live in `data_dir`.
    explicit World(std::filesystem::path data_dir);
    // Ends a waiting recording, the fetches and the held replies, then every thread.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // "LABEL<TAB>JSON" from a page, without the label split off yet.
    void page_message(const std::string& label, const std::string& text);
    // "N<TAB>JSON": answered "@reply<TAB>N<TAB>{ok|err}" once it has run; control
    // messages run one at a time, in order, beside the page calls.
    void control(std::string text);

    class Host;

private:
    std::unique_ptr<Host> host_;
};

}  // namespace quelvorant::page_test
