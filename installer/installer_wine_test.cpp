// The installer under Wine: a silent install, the version resource, installing
// while the program runs, and the uninstaller.
//   installer_wine_tests.exe SETUP.exe
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring g_setup;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quelvorant";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path known(const wchar_t* variable) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
    return n && n < MAX_PATH ? fs::path(buffer) : fs::path();
}

fs::path install_dir() { return known(L"LOCALAPPDATA") / "Programs" / "Quelvorant"; }

struct Process {
    HANDLE handle = nullptr;
    ~Process() {
        if (handle) CloseHandle(handle);
    }
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return code;
    }
};

std::unique_ptr<Process> start(const std::wstring& command) {
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    auto p = std::make_unique<Process>();
    p->handle = pi.hProcess;
    return p;
}

std::optional<std::wstring> reg_string(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<DWORD> reg_dword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::wstring product_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (!size) return L"";
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&value),
                        &length))
        return L"";
    return std::wstring(value);
}

bool installed_files_present() {
    return fs::exists(install_dir() / "quelvorant.exe") && fs::exists(install_dir() / "quelvorant_speech.dll") &&
           fs::exists(install_dir() / "uninstall.exe");
}

void silent_install() {
    auto setup = start(L"\"" + g_setup + L"\" /S");
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->wait(120s), 0u);
}

// The tests run in order: install, install while running, uninstall.
TEST(Installer, ASilentInstallPutsTheProgramAndItsEntryInPlace) {
    silent_install();
    EXPECT_TRUE(installed_files_present());
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayName"), L"Quelvorant");
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayVersion"), L"0.1.1");
    EXPECT_EQ(reg_string(kUninstallKey, L"Publisher"), L"Quelvorant");
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayIcon"), (install_dir() / "quelvorant.exe").wstring() + L",0");
    EXPECT_GT(reg_dword(kUninstallKey, L"EstimatedSize").value_or(0), 100u);
    EXPECT_TRUE(reg_string(kUninstallKey, L"UninstallString"));
    EXPECT_TRUE(fs::exists(known(L"APPDATA") / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Quelvorant.lnk"));
    EXPECT_EQ(product_version(install_dir() / "quelvorant.exe"), L"0.1.1");
    EXPECT_EQ(product_version(g_setup), L"0.1.1");
}

TEST(Installer, WaitsForARunningProgramToEnd) {
    // A running copy holds this event for as long as it runs.
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"Local\\Quelvorant.SingleInstance");
    ASSERT_TRUE(running);
    // An "older version" in place, to see when it is replaced.
    const fs::path program = install_dir() / "quelvorant.exe";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << "old";
    auto setup = start(L"\"" + g_setup + L"\" /S");
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->wait(4s)) << "the installer did not wait";
    EXPECT_EQ(fs::file_size(program), 3u) << "a file was replaced in use";
    CloseHandle(running);
    EXPECT_EQ(setup->wait(60s), 0u);
    EXPECT_GT(fs::file_size(program), 3u);
}

TEST(Installer, TheUninstallerRemovesTheProgramAndKeepsTheUsersFiles) {
    ASSERT_TRUE(installed_files_present());
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const std::wstring command = L"\"" + (install_dir() / "quelvorant.exe").wstring() + L"\" --hidden";
    RegSetValueExW(run, L"Quelvorant", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(run);
    const fs::path settings = known(L"APPDATA") / "Quelvorant" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "{}";

    auto uninstall = start(L"\"" + (install_dir() / "uninstall.exe").wstring() + L"\" /S");
    ASSERT_TRUE(uninstall);
    ASSERT_TRUE(uninstall->wait(60s));
    // The uninstaller runs on from a copy of itself: wait for its work.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(install_dir()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_FALSE(reg_string(kUninstallKey, L"DisplayName"));
    EXPECT_FALSE(reg_string(kRunKey, L"Quelvorant"));
    EXPECT_TRUE(fs::exists(settings)) << "a silent uninstall removed the user's settings";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargc < 2) {
        fprintf(stderr, "usage: installer_wine_tests SETUP.exe\n");
        return 2;
    }
    g_setup = wargv[wargc - 1];
    return RUN_ALL_TESTS();
}
