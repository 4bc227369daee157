// Samples for the thread-local destructor check: the same thread-local name, once
// as a std::string (a destructor the runtime registers) and once as a fixed buffer.
#include <cstring>
#include <string>
#include <thread>

#ifdef SAMPLE_DESTRUCTOR
thread_local std::string t_name;
void set_name(const char* name) { t_name = name; }
std::size_t name_length() { return t_name.size(); }
#else
thread_local char t_name[64];
void set_name(const char* name) { std::strncpy(t_name, name, sizeof t_name - 1); }
std::size_t name_length() { return std::strlen(t_name); }
#endif

int main() {
    std::size_t length = 0;
    std::thread([&] {
        set_name("a thread name long enough to leave the small-string buffer");
        length = name_length();
    }).join();
    return length == 0;
}
