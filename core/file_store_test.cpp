/*
 * Checks saves of stored files against real folders: which temporary names are used, what happens
 * when links, folders or leftovers sit in the way, how a failure is reported, and how a save gets
 * on with readers and other threads. Most tests put something on disk, run a save through
 * `replace_stored_file` or a typed writer from settings and word lists, then read the result back
 * with a plain stream or `os::read_file`. Link targets are kept in a folder beside the data
 * folder, so that a save which followed a link would leave a trace there. The test with an open
 * reader is built for Windows alone, where an open file can block the rename.
 */
#include "core/file_store.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/testing/temp_dir.h"
#include "core/testing/unix_link.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "core/word_lists.h"

namespace quelvorant {
namespace {

// Both inputs end in `.json`, so the result looks like a suffix put behind the name; the
// `installer-folders.txt` case further down shows that the extension is swapped for `.json.tmp`.
TEST(FileStore, TemporarySiblingReplacesTheExtension) {
    EXPECT_EQ(temporary_sibling("/a/settings.json"), std::filesystem::path("/a/settings.json.tmp"));
    EXPECT_EQ(temporary_sibling("/a/dictionary.json"), std::filesystem::path("/a/dictionary.json.tmp"));
}

TEST(FileStore, TemporaryNamesBeginWithTheSiblingAndAreFixed) {
    const auto names = temporary_names("/a/settings.json");
    // The sibling plus seven spares makes eight names, and the sibling has no number, so the last
    // spare is 7.
    ASSERT_EQ(names.size(), 1u + kSpareTemporaryNames);
    EXPECT_EQ(names[0], std::filesystem::path("/a/settings.json.tmp"));
    EXPECT_EQ(names[1], std::filesystem::path("/a/settings.json.1.tmp"));
    EXPECT_EQ(names.back(), std::filesystem::path("/a/settings.json.7.tmp"));
}

// Follows a link at `path`, and gives an empty string when the file cannot be opened, so a missing
// file and an empty one look the same to a caller.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every stored file's save, with something planted at the file's name or at a
// name the save writes through: what a link leads to keeps its bytes (or stays
// missing), the save goes through, and nothing of the save stays behind.
TEST(FileStore, ASaveNeverWritesThroughNorMovesWhatALinkLeadsTo) {
    // Pairs a stored file with its own typed save and load, so each case runs through those
    // functions rather than through `replace_stored_file` directly.
    struct Writer {
        const char* file;
        std::function<bool(const std::filesystem::path&)> write;
        std::function<bool(const std::filesystem::path&)> holds_it;  // what `write` wrote
    };
    // The settings writer is checked by comparing the whole struct after a load, so a field lost
    // on the way fails the case even though just the model is set here.
    Settings changed = build_default_settings();
    changed.model = "whisper_large_v3_turbo";
    const Writer writers[] = {
        {"settings.json", [&](const auto& path) { return write_settings(path, changed).has_value(); },
         [&](const auto& path) { return load_settings(path) == changed; }},
        {"dictionary.json",
         [](const auto& path) {
             DictionaryEntry e;
             e.id = "d1", e.term = "Zorblax";
             return write_dictionary_file(path, {e}).has_value();
         },
         [](const auto& path) {
             // `list` is tested before it is used because the read can fail; asking for exactly
             // one entry also catches content mixed in from elsewhere.
             auto list = read_dictionary_file(path);
             return list && list->size() == 1 && (*list)[0].term == "Zorblax";
         }},
        {"corrections.json",
         [](const auto& path) {
             Correction c;
             c.id = "c1", c.heard = "quell", c.written = "Quel";
             return write_corrections_file(path, {c}).has_value();
         },
         [](const auto& path) {
             auto list = read_corrections_file(path);
             return list && list->size() == 1 && (*list)[0].written == "Quel";
         }},
        {"snippets.json",
         [](const auto& path) {
             Snippet s;
             s.id = "s1", s.trigger = "sig", s.expansion = "Kind regards";
             return write_snippets_file(path, {s}).has_value();
         },
         [](const auto& path) {
             auto list = read_snippets_file(path);
             return list && list->size() == 1 && (*list)[0].expansion == "Kind regards";
         }},
    };
    // `LeftFile` is the one kind a save may delete at a temporary name. The loop over `names` at
    // the end of each case relies on that split.
    enum class Planted { LinkToFile, LinkToFolder, LinkToNothing, Folder, LeftFile };
    // `SpareTemporary` fills the sibling and the first spare together, so for `settings.json` the
    // save has to move on to `settings.json.2.tmp`.
    enum class At { Name, Temporary, SpareTemporary };
    struct Case {
        const char* what;
        Planted planted;
        At at;
    };
    const Case cases[] = {
        {"a link to a file at the name", Planted::LinkToFile, At::Name},
        {"a link to a folder at the name", Planted::LinkToFolder, At::Name},
        {"a link to nothing at the name", Planted::LinkToNothing, At::Name},
        {"a link to a file at the temporary name", Planted::LinkToFile, At::Temporary},
        {"a link to a folder at the temporary name", Planted::LinkToFolder, At::Temporary},
        {"a link to nothing at the temporary name", Planted::LinkToNothing, At::Temporary},
        {"a folder at the temporary name", Planted::Folder, At::Temporary},
        {"a file an interrupted save left", Planted::LeftFile, At::Temporary},
        {"a link to a file at the next temporary name too", Planted::LinkToFile, At::SpareTemporary},
    };
    const std::string precious(13512, 'x');
    for (const auto& writer : writers) {
        // Four writers times nine cases gives 36 runs, each in a fresh directory, and the trace
        // says which one failed.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.file) + ": " + c.what);
            testing::TempDir dir;
            const auto data = dir / "data";
            const auto elsewhere = dir / "elsewhere";
            std::filesystem::create_directories(data);
            std::filesystem::create_directories(elsewhere / "folder");
            // The unnamed stream is destroyed at the end of the statement, which flushes and
            // closes the file before the save runs.
            std::ofstream(elsewhere / "precious.json", std::ios::binary) << precious;
            std::ofstream(elsewhere / "folder" / "canary.txt", std::ios::binary) << "canary";
            const auto path = data / writer.file;
            const auto names = temporary_names(path);
            std::vector<std::filesystem::path> planted_at;
            if (c.at == At::Name) planted_at = {path};
            if (c.at == At::Temporary) planted_at = {names[0]};
            if (c.at == At::SpareTemporary) planted_at = {names[0], names[1]};
            for (const auto& at : planted_at) {
                switch (c.planted) {
                    case Planted::LinkToFile: testing::make_unix_link(elsewhere / "precious.json", at); break;
                    case Planted::LinkToFolder: testing::make_unix_link(elsewhere / "folder", at); break;
                    // The target is not created, so the link leads nowhere. A save that opened it
                    // for writing would bring `missing.json` into being, which is checked below.
                    case Planted::LinkToNothing: testing::make_unix_link(elsewhere / "missing.json", at); break;
                    // The inner folder makes this one non-empty and is looked for afterwards: a
                    // folder deleted and made again would lack it.
                    case Planted::Folder: std::filesystem::create_directories(at / "inside"); break;
                    case Planted::LeftFile: std::ofstream(at, std::ios::binary) << "half a sa"; break;
                }
            }

            // Windows (and Wine) refuse to rename a file over a link to a folder,
            // which they take for the folder: that save fails, and costs nothing.
            const bool written = writer.write(path);
            // The two checks are skipped just for a folder link at the name itself, and there only
            // when the save reported failure. If the save does report success in that case, its
            // content is checked like the rest.
            if (c.at != At::Name || c.planted != Planted::LinkToFolder || written) {
                EXPECT_TRUE(written);
                EXPECT_TRUE(writer.holds_it(path));
            }
            EXPECT_EQ(read_bytes(elsewhere / "precious.json"), precious);
            EXPECT_EQ(read_bytes(elsewhere / "folder" / "canary.txt"), "canary");
            // A rename that followed the folder link would drop the saved file inside the linked
            // folder, so its whole listing is compared and not just the canary.
            std::set<std::string> in_folder;
            for (const auto& entry : std::filesystem::directory_iterator(elsewhere / "folder"))
                in_folder.insert(entry.path().filename().string());
            EXPECT_EQ(in_folder, (std::set<std::string>{"canary.txt"}));
            EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.json"));
            // What was planted at a temporary name is left as it was; the save's own is gone.
            for (const auto& name : names) {
                // True for a name holding something the save has to leave alone. A leftover file
                // does not count, because the save deletes it and then renames its own file away,
                // so that name must be free at the end.
                const bool planted_here = c.at != At::Name && c.planted != Planted::LeftFile &&
                                          std::find(planted_at.begin(), planted_at.end(), name) != planted_at.end();
                if (!planted_here) {
                    EXPECT_FALSE(std::filesystem::exists(name)) << name.string();
                }
            }
            if (c.planted == Planted::Folder) {
                EXPECT_TRUE(std::filesystem::is_directory(names[0] / "inside"));
            }
            testing::remove_all_unfollowed(data);
        }
    }
}

// Something a save may not remove at every temporary name: the save fails,
// leaves everything as it was and says which names are in the way, and where.
TEST(FileStore, EveryTemporaryNameTakenNamesWhatIsInTheWay) {
    enum class Planted { Folder, LinkToFile, LinkToFolder, LinkToNothing };
    struct Case {
        const char* what;
        std::vector<Planted> planted;  // at each temporary name in turn, the last again for the rest
        const char* file;
        const char* names;  // as the error names them
    };
    // The strings pin the wording: the sibling by itself, then the spares as a range. The `.txt`
    // file sets the two naming rules apart, since its sibling swaps the extension while its spares
    // put `.1.tmp` and so on behind the full name.
    const Case cases[] = {
        {"folders", {Planted::Folder}, "settings.json",
         "settings.json.tmp and settings.json.1.tmp through settings.json.7.tmp"},
        {"links to a file", {Planted::LinkToFile}, "dictionary.json",
         "dictionary.json.tmp and dictionary.json.1.tmp through dictionary.json.7.tmp"},
        {"links to a folder", {Planted::LinkToFolder}, "update-pending.json",
         "update-pending.json.tmp and update-pending.json.1.tmp through update-pending.json.7.tmp"},
        {"a folder, then links to a file and to nothing", {Planted::Folder, Planted::LinkToFile, Planted::LinkToNothing},
         "installer-folders.txt",
         "installer-folders.json.tmp and installer-folders.txt.1.tmp through installer-folders.txt.7.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const auto data = dir / "data";
        const auto elsewhere = dir / "elsewhere";
        std::filesystem::create_directories(elsewhere / "folder");
        std::ofstream(elsewhere / "precious.json", std::ios::binary) << "precious";
        const auto path = data / c.file;
        // This first save comes before anything is planted. It gives the file the content that has
        // to survive, and it also creates `data`, which is not made by hand here.
        ASSERT_TRUE(replace_stored_file(path, "before"));
        const auto names = temporary_names(path);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The index stops at the last entry. With three kinds listed, names 0 and 1 get the
            // folder and the file link, and names 2 to 7 all get the link to nothing.
            switch (c.planted[std::min(i, c.planted.size() - 1)]) {
                case Planted::Folder: std::filesystem::create_directories(names[i] / "inside"); break;
                case Planted::LinkToFile: testing::make_unix_link(elsewhere / "precious.json", names[i]); break;
                case Planted::LinkToFolder: testing::make_unix_link(elsewhere / "folder", names[i]); break;
                case Planted::LinkToNothing: testing::make_unix_link(elsewhere / "missing.json", names[i]); break;
            }
        }

        const auto written = replace_stored_file(path, "after");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), temporary_names_taken());
        // An error code holds no file names, so `save_error_text` has to work them out again from
        // `path`.
        EXPECT_EQ(save_error_text(path, written.error()),
                  fmt::format("every temporary name is taken ({} in {} are in the way)", c.names,
                              os::display_path(data)));
        EXPECT_EQ(read_bytes(path), "before");
        EXPECT_EQ(read_bytes(elsewhere / "precious.json"), "precious");
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "folder"));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.json"));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (c.planted[std::min(i, c.planted.size() - 1)] == Planted::Folder) {
                EXPECT_TRUE(std::filesystem::is_directory(names[i] / "inside")) << names[i].string();
            }
        }
        testing::remove_all_unfollowed(data);
    }
}

TEST(FileStore, ReplacesWholeAndCreatesFolders) {
    testing::TempDir dir;
    const auto path = dir / "a" / "b" / "list.json";
    // Neither `a` nor `b` exists yet. The second text is shorter than the first, so bytes left
    // over from an overwrite in place would show in the comparison.
    ASSERT_TRUE(replace_stored_file(path, "first, and longer"));
    ASSERT_TRUE(replace_stored_file(path, "second"));
    EXPECT_EQ(os::read_file(path).value(), "second");
    EXPECT_FALSE(std::filesystem::exists(temporary_sibling(path)));
}

// A folder that cannot be made reports the system's own error, like every other step.
TEST(FileStore, FolderThatCannotBeMadeGivesTheSystemError) {
    testing::TempDir dir;
    ASSERT_TRUE(os::write_file_flushed(dir / "plain", "not a folder"));
    // In the first path the plain file is the direct parent; in the second it sits higher up with
    // `a` and `b` missing below it, so making folders fails at a different depth.
    for (const auto& path : {dir / "plain" / "list.json", dir / "plain" / "a" / "b" / "list.json"}) {
        auto written = replace_stored_file(path, "[]");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error().category(), std::system_category()) << path;
        const std::string text = os::error_text(written.error());
        // With an error value of 5, for instance, the text has to contain ` (os error 5)`.
        EXPECT_NE(text.find(" (os error " + std::to_string(written.error().value()) + ")"), std::string::npos) << text;
        // The special wording is kept for taken temporary names; an ordinary system error has to
        // come through `save_error_text` unchanged.
        EXPECT_EQ(save_error_text(path, written.error()), text) << path;
    }
    EXPECT_EQ(os::read_file(dir / "plain").value(), "not a folder");
}

#ifdef _WIN32
// Another program reading the stored file, opened as the program's own reads open it.
struct Reader {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Grants all three sharing modes, delete included, so the refusal the test counts on comes
    // from the handle being open and not from a sharing restriction.
    explicit Reader(const std::filesystem::path& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr)) {}
    // Resets the handle after closing it, so calling this again, or running the destructor
    // afterwards, does not close it twice.
    void close() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ~Reader() { close(); }
};

// A save while another program has the file open waits for it to close the file,
// within its pauses; one that keeps it open past them leaves the file as it was.
TEST(FileStore, ASaveWaitsOutAReaderThatClosesTheFileSoon) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::optional<std::size_t> closed_after;  // pauses, or never
        bool saved;
    };
    const Case cases[] = {
        {"closed after the first pause", 1, true},
        {"closed after the fifth pause", 5, true},
        {"kept open", std::nullopt, false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto path = dir / "settings.json";
        ASSERT_TRUE(replace_stored_file(path, "before"));
        // The reader takes no file lock, just as another program would not: that lock is held
        // between writers of this process.
        Reader reader(path);
        ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
        std::vector<milliseconds> pauses;
        const FileLock held = lock_stored_file(path);
        // The callback takes the place of real sleeping. It notes the pause and returns at once,
        // so the kept-open case does not take the full two seconds, and it can close the reader at
        // a chosen point between two attempts.
        const auto written = replace_stored_file(held, path, "after", [&](milliseconds pause) {
            pauses.push_back(pause);
            // The current pause is already counted, so with 5 the reader closes during the fifth
            // pause and the attempt that follows goes through.
            if (c.closed_after && pauses.size() == *c.closed_after) reader.close();
        });
        // In the kept-open case this is the first close; in the others it does nothing.
        reader.close();
        EXPECT_EQ(written.has_value(), c.saved) << c.what;
        EXPECT_EQ(os::read_file(path).value(), c.saved ? "after" : "before") << c.what;
        EXPECT_FALSE(std::filesystem::exists(temporary_sibling(path))) << c.what;
        if (c.closed_after) {
            // Once the rename has gone through no further pause may be asked for.
            EXPECT_EQ(pauses.size(), *c.closed_after) << c.what;
        } else {
            // A save that gives up must have used its whole allowance, so the pauses have to add
            // up to exactly 2000 ms.
            milliseconds total{0};
            for (const auto pause : pauses) total += pause;
            EXPECT_EQ(total, kRenameRetryFor) << c.what;
        }
    }
}
#endif

// Read-modify-write under the file's lock: no increment is lost.
TEST(FileStore, LockedReadModifyWriteLosesNothing) {
    testing::TempDir dir;
    const auto path = dir / "count.json";
    ASSERT_TRUE(replace_stored_file(path, "0"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Held until the end of the iteration, across the read, the addition and the
                // write; let go earlier, two threads could read the same count and one increment
                // would vanish. The extra `.` spells the same file another way.
                const FileLock held = lock_stored_file(dir.path() / "." / "count.json");
                const int count = std::stoi(os::read_file(path).value());
                // `held` has to be passed on: the overload without it takes the same lock, and a
                // thread may not lock a `std::mutex` it already owns.
                EXPECT_TRUE(replace_stored_file(held, path, std::to_string(count + 1)));
            }
        });
    // The threads use `dir` and `path` by reference, so they have to end before those do.
    for (auto& t : threads) t.join();
    // Four threads with 25 increments each make 100; a lost update would leave a smaller number.
    EXPECT_EQ(os::read_file(path).value(), "100");
}

}  // namespace
}  // namespace quelvorant
