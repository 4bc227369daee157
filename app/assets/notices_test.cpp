// The notices name every third-party library the program's libraries link, and
// everything else it ships (the pages' bundle, the static run-time libraries),
// and carry the full text of every licence they name.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/assets/notices.h"
#include "linked_libraries.h"

namespace quelvorant::assets {
namespace {

// The line breaks on both sides tie the match to a whole heading line, so "react" is not satisfied
// by "react-dom".
bool has_section(std::string_view heading) {
    return third_party_notices().find("\n### " + std::string(heading) + "\n") != std::string_view::npos;
}

constexpr std::string_view kLicenceTexts = "Licence texts";

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, so the characters pass through
    // as unsigned char; the notices may hold bytes outside ASCII.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks only must return here, because substr would throw on a start of npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Returns views into the text, which must outlive them. The text after the last line break counts
// as a line even when it is empty: "a\n" gives "a" and "", and an empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs of spaces and tabs count as one separator, so no word is empty. The words are views into
// the text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(" \t"); at != std::string_view::npos;
         at = text.find_first_not_of(" \t", at)) {
        const auto end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// One fenced text and the heading it sits under.
struct Block {
    std::string section;
    // True for a block under the "Licence texts" heading. Such a block can supply a licence's
    // text; other blocks are searched for the licences they name.
    bool licence_text = false;
    std::vector<std::string_view> lines;
};

// Walks the lines once, keeping the latest "### " heading and whether the latest "## " heading was
// the one for licence texts, and stamps both on each block that opens.
std::vector<Block> fenced_blocks(std::string_view notices) {
    std::vector<Block> blocks;
    std::string section;
    bool in_texts = false;
    const auto lines = split_lines(notices);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = lines[i];
        // A "### " line does not match here, since its third character is "#" and not a space.
        if (line.starts_with("## ")) in_texts = line.substr(3) == kLicenceTexts;
        if (line.starts_with("### ")) section = line.substr(4);
        if (!line.starts_with("```")) continue;
        // The number of backticks that open the block: 3 for "```text". The closing line needs at
        // least as many and nothing else but blanks around them.
        const auto fence = line.find_first_not_of('`');
        Block block{section, in_texts, {}};
        // The inner loop moves the outer index, so headings inside a licence's text do not change
        // the section, and the closing fence is not taken for the opening of another block. A
        // block that is not closed runs to the end and is still kept.
        for (++i; i < lines.size(); ++i) {
            const auto end = trimmed(lines[i]);
            if (end.size() >= fence && end.find_first_not_of('`') == std::string_view::npos) break;
            block.lines.push_back(lines[i]);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Cuts the path at the first blank, quote or bracket and then drops punctuation that belongs to
// the sentence: "/etc/x.," becomes "/etc/x". With no such character left, the path runs to the end
// of the text.
std::string path_at(std::string_view text, std::size_t at) {
    auto path = text.substr(at, text.find_first_of(" \t\n\"'`()<>", at) - at);
    while (path.ends_with('.') || path.ends_with(',') || path.ends_with(';')) path.remove_suffix(1);
    return std::string(path);
}

// A path that starts at one of the roots, not inside a longer word or relative path.
void find_paths(std::string_view text, std::string_view root, std::vector<std::string>& faults) {
    for (auto at = text.find(root); at != std::string_view::npos; at = text.find(root, at + 1)) {
        const char before = at == 0 ? ' ' : text[at - 1];
        if (std::isalnum(static_cast<unsigned char>(before)) || std::string_view("._~-").contains(before)) continue;
        faults.push_back("a path of the build machine: " + path_at(text, at));
    }
}

// The GNU licences' paragraphs in a copyright file carry the licence's notice, not the licence.
bool gnu_family(std::string_view name) {
    return name.starts_with("gpl") || name.starts_with("lgpl") || name.starts_with("agpl") ||
           name.starts_with("gfdl");
}

// The licences a text names, in its fields or in its prose ("either the Artistic
// License or the GNU General Public License (v1)"), lower-case: "gpl-1", or the
// family alone ("gpl") where no version stands beside any of its names.
std::set<std::string> licences_named(std::string_view raw) {
    // One alternative and one group for each family, in the order of kFamilies: a new family must
    // go into both at the same place. "Apache-" counts only before a digit, which is left outside
    // the match so that the version search can read it. The word boundary before "GPL" keeps
    // "LGPL" from being counted as GPL too.
    static const std::regex name(
        R"((GNU\s+(?:Lesser|Library)\s+General\s+Public\s+Licen[cs]e|\bLGPL))"
        R"(|(GNU\s+Affero\s+General\s+Public\s+Licen[cs]e|\bAGPL))"
        R"(|(GNU\s+General\s+Public\s+Licen[cs]e|\bGPL))"
        R"(|(GNU\s+Free\s+Documentation\s+Licen[cs]e|\bGFDL))"
        R"(|(\bArtistic(?:\s+Licen[cs]e)?))"
        R"(|(\bApache\s+Licen[cs]e|\bApache-(?=\d)))"
        R"(|(\bMozilla\s+Public\s+Licen[cs]e|\bMPL\b))"
        R"(|(\bCC0\b))");
    static constexpr std::array<std::string_view, 8> kFamilies{"lgpl", "agpl", "gpl", "gfdl",
                                                                "artistic", "apache", "mpl", "cc0"};
    // Right after the name ("GPL-2+", "GPLv3", "CC0 1.0"), or further on in its sentence.
    static const std::regex after(R"(^(?:-|\s*v\.?\s*|\s+)?(\d(?:\.\d)?)(?!\.?\d))");
    // Accepts "(v1", "Version 1.3" and "v. 2.0". Each form has its own group, so the number is in
    // whichever group matched.
    static const std::regex in_sentence(
        R"(\(v(\d(?:\.\d)?)|\b[Vv]ersion\s+(\d(?:\.\d)?)|\bv\.\s?(\d(?:\.\d)?))");

    // Folds every run of blanks and line breaks into one space. The search for a sentence's end
    // looks for a full stop followed by a space, so a full stop at the end of a line would be
    // missed without this.
    std::string text;
    for (const char c : raw) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space) text += c;
        else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    // Offsets into the folded text, with the end one past the name.
    struct Found {
        std::size_t start, end;
        std::string_view family;
    };
    std::vector<Found> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        // Each alternative of the pattern is a group, so one of them has matched and the loop
        // stops without a bound of its own.
        std::size_t group = 1;
        while (!(*it)[group].matched) ++group;
        found.push_back({static_cast<std::size_t>(it->position()),
                         static_cast<std::size_t>(it->position() + it->length()), kFamilies[group - 1]});
    }
    std::set<std::string> versioned;
    // Families seen with a version at least once. A bare mention of such a family adds nothing to
    // the result.
    std::set<std::string_view> families_versioned;
    std::set<std::string_view> unversioned;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The name's sentence, up to the next name; "v. 2.0" does not end it.
        auto end = std::min(i + 1 < found.size() ? found[i + 1].start : text.size(), found[i].end + 160);
        for (auto at = found[i].end; at < end; ++at) {
            // The full stop in "2.0" has a digit after it and does not end the sentence. Nor does
            // one after a "v" that stands alone, while the "v" of "dev." has a letter before it
            // and lets the sentence end.
            const bool stop = text[at] == '.' && (at + 1 == text.size() || text[at + 1] == ' ');
            const bool abbreviation = at >= 1 && text[at - 1] == 'v' &&
                                      (at < 2 || !std::isalnum(static_cast<unsigned char>(text[at - 2])));
            if (stop && !abbreviation) {
                end = at;
                break;
            }
        }
        const std::string window = text.substr(found[i].end, end - found[i].end);
        std::smatch version;
        // The form right after the name is tried first. For "GNU General Public License (v1)" the
        // rest is " (v1)", where the bracket defeats the first pattern and the second finds 1,
        // giving "gpl-1". In "Version 3 of the GNU General Public License." the number stands
        // before the name, so the family stays without a version.
        if (std::regex_search(window, version, after) || std::regex_search(window, version, in_sentence)) {
            std::size_t group = 1;
            while (!version[group].matched) ++group;
            versioned.insert(std::string(found[i].family) + "-" + version[group].str());
            families_versioned.insert(found[i].family);
        } else {
            unversioned.insert(found[i].family);
        }
    }
    for (const auto family : unversioned)
        if (!families_versioned.contains(family)) versioned.insert(std::string(family));
    return versioned;
}

// The spellings a licence's text may have as a heading: "GPL-3.0" is "GPL-3".
std::vector<std::string> text_names(const std::string& name) {
    // "gpl-3.0" also gives "gpl-3", "gpl-2" also gives "gpl-2.0", and a family without a version
    // gives only itself. The ".0" ending is tested first, since such names contain a hyphen as
    // well.
    if (name.ends_with(".0")) return {name, name.substr(0, name.size() - 2)};
    if (name.find('-') != std::string::npos) return {name, name + ".0"};
    return {name};
}

// What keeps the notices from travelling with the program on its own: a reference
// to a file of the machine they were built on, or a licence they name (in a
// copyright file's License: fields or in its prose, or as a text "in Licence texts
// below") whose full text they do not carry.
std::vector<std::string> shipping_faults(std::string_view notices, const std::vector<std::string>& build_dirs) {
    // Faults are added in a fixed order: paths under the roots, paths under the build folders,
    // drive paths, pointers without a text, then each block's License: fields followed by its
    // prose. The test compares whole lists, so a change of this order fails it.
    std::vector<std::string> faults;
    for (const std::string_view root : {"/usr/", "/build/", "/home/", "/root/", "/tmp/", "/var/", "/etc/",
                                        "/opt/", "/srv/", "/mnt/"})
        find_paths(notices, root, faults);
    // The folders come without a closing slash. Adding it keeps "/work/tree" from matching
    // "/work/tree2". A build folder that itself lies under one of the roots above has its paths
    // reported twice.
    for (const auto& dir : build_dirs) find_paths(notices, dir + "/", faults);
    for (std::size_t at = 1; at + 2 < notices.size(); ++at) {
        const auto c = [&](std::size_t i) { return static_cast<unsigned char>(notices[i]); };
        if (std::isalpha(c(at)) && notices[at + 1] == ':' && (notices[at + 2] == '\\' || notices[at + 2] == '/') &&
            !std::isalnum(c(at - 1)))
            faults.push_back("a drive path: " + path_at(notices, at));
    }

    const auto blocks = fenced_blocks(notices);
    // Lower-case headings of the licence texts long enough to count as complete. Names are put in
    // lower case before they are looked up here.
    std::set<std::string> texts;
    for (const auto& block : blocks) {
        std::size_t size = 0;
        for (const auto line : block.lines) size += line.size() + 1;
        // The shortest of the GNU licences and their kin runs to several thousand characters.
        if (block.licence_text && size > 4000) texts.insert(lower(block.section));
    }

    // The phrase is matched letter by letter, so the notices must keep it on one line for a
    // pointer to be checked.
    const std::string pointer = "text under '";
    for (auto at = notices.find(pointer); at != std::string_view::npos; at = notices.find(pointer, at + 1)) {
        const auto start = at + pointer.size();
        const auto name = notices.substr(start, notices.find('\'', start) - start);
        if (!texts.contains(lower(name)))
            faults.push_back("a text pointed to but missing: " + std::string(name));
    }

    for (const auto& block : blocks) {
        if (block.licence_text) continue;
        std::set<std::string> named;  // once each per text
        // Licences whose own paragraph in this block holds some text, under the whole lower-case
        // field.
        std::set<std::string> given;
        for (std::size_t i = 0; i < block.lines.size(); ++i) {
            if (!block.lines[i].starts_with("License:")) continue;
            // 8 is the length of "License:".
            const auto field = trimmed(block.lines[i].substr(8));
            bool body = false;
            // Indented lines belong to the field, and the first line without an indent ends it. At
            // least one of them must hold more than blanks; otherwise the field only names the
            // licence.
            for (auto j = i + 1; j < block.lines.size() && (block.lines[j].starts_with(' ') ||
                                                            block.lines[j].starts_with('\t')); ++j)
                body = body || !trimmed(block.lines[j]).empty();
            if (body) given.insert(lower(field));
            // "A or B", "A and B", "A, B"; "A with an exception" is A's text plus the exception's.
            std::string atom;
            // Moving the name out leaves it empty for the next one. Empty names are ignored, so
            // "A, or B" gives two names although both the comma and the "or" end one.
            const auto end_atom = [&] {
                if (!atom.empty()) named.insert(std::exchange(atom, {}));
            };
            // Kept in a variable because the words are views into it. "GPL-2+ or Expat, CC0-1.0"
            // is split so: "or" ends "gpl-2+", the comma ends "expat", and the call after the loop
            // ends "cc0-1.0".
            const auto words = lower(field);
            for (auto word : split_words(words)) {
                if (word == "or" || word == "and") {
                    end_atom();
                    continue;
                }
                const bool last = word.ends_with(',');
                if (last) word.remove_suffix(1);
                // Words that separate nothing are joined again, so "expat with embedded exception"
                // stays one name and can match the paragraph of that name.
                if (!word.empty()) atom += (atom.empty() ? "" : " ") + std::string(word);
                if (last) end_atom();
            }
            end_atom();
        }
        std::set<std::string> reported;
        for (const auto& name : named) {
            // Reduces a name to the licence whose text is needed: "gpl-2+ with font exception"
            // becomes "gpl-2". A name without an exception is kept whole, as substr accepts npos
            // for its length.
            auto base = name.substr(0, name.find(" with "));
            while (base.ends_with('+')) base.pop_back();
            // Their License: paragraphs hold the licence's notice; the licence is its own text.
            const bool gnu = gnu_family(base);
            const bool carried = texts.contains(base) || (!gnu && (given.contains(name) || given.contains(base)));
            if (!carried) {
                faults.push_back(block.section + ": License: " + name + " without its text");
                // The prose search below reads the License: lines as well and would find the same
                // licence again. In "Expat or CC0-1.0" the missing "cc0-1.0" is reported for the
                // field and skipped there.
                reported.insert(base);
            }
        }

        // Named anywhere in the text: a version's text, or for a family alone any text of it.
        std::string whole;
        // The lines are joined again because a name may be broken over two of them.
        for (const auto line : block.lines) whole += std::string(line) + "\n";
        for (const auto& name : licences_named(whole)) {
            const auto spellings = text_names(name);
            // A family alone, such as "gpl", is met by an entry "gpl" or by any that begins with
            // "gpl-"; a name with a version needs one of its own spellings.
            const auto has = [&](const std::set<std::string>& set) {
                if (name.find('-') == std::string::npos)
                    return std::ranges::any_of(set, [&](const std::string& s) {
                        return s == name || s.starts_with(name + "-");
                    });
                return std::ranges::any_of(spellings, [&](const std::string& s) { return set.contains(s); });
            };
            if (std::ranges::any_of(spellings, [&](const std::string& s) { return reported.contains(s); })) continue;
            // GNU licences must be among the licence texts. For the others a paragraph with text
            // in the same block is enough.
            if (!has(texts) && (gnu_family(name) || !has(given)))
                faults.push_back(block.section + ": names " + name + " without its text");
        }
    }
    return faults;
}

// Filler that passes for a complete licence: at 5000 characters or more it lies above the limit of
// 4000 that shipping_faults sets.
std::string long_text(std::string_view words) {
    std::string text;
    while (text.size() < 5000) text += std::string(words) + "\n";
    return text;
}

TEST(ThirdPartyNotices, ShippingFaultsAreFound) {
    const std::string gpl2 = "## Licence texts\n### GPL-2\n```text\n" + long_text("GNU GENERAL PUBLIC LICENSE") +
                             "```\n";
    struct Case {
        std::string name;
        std::string notices;
        std::vector<std::string> faults;
    };
    // An empty list means that the notices pass. Faults found in one block's prose come in
    // alphabetical order, since licences_named returns a sorted set: "gpl" stands before
    // "lgpl-2.1" although the text names the Lesser licence first.
    const std::vector<Case> cases{
        {"a licence with its text beside its name",
         "### a\n```text\nLicense: MIT\n Permission is hereby granted\n```\n", {}},
        {"a pointer to Debian's licence folder",
         "### a\n```text\nLicense: MIT\n see \"/usr/share/common-licenses/MIT\".\n```\n",
         {"a path of the build machine: /usr/share/common-licenses/MIT"}},
        {"paths of a build machine",
         "### a\n`/build/x` (/home/me/x) /root/.cache/x /work/tree/x\n",
         {"a path of the build machine: /build/x", "a path of the build machine: /home/me/x",
          "a path of the build machine: /root/.cache/x", "a path of the build machine: /work/tree/x"}},
        {"drive paths", "built in C:\\build and Z:/x\n",
         {"a drive path: C:\\build", "a drive path: Z:/x"}},
        {"relative paths and addresses are not the machine's",
         "d/phobos/etc/c/zlib support/build.gradle <https://www.gnu.org/licenses/> file:///x\n", {}},
        {"a file address", "file:///usr/share/doc/x\n", {"a path of the build machine: /usr/share/doc/x"}},
        {"a GNU licence with its notice only",
         "### a\n```text\nLicense: GPL-2+\n This program is free software.\n```\n",
         {"a: License: gpl-2+ without its text"}},
        {"a GNU licence with its text among the licence texts",
         "### a\n```text\nLicense: GPL-2+\n This program is free software.\n .\n The full text is the "
         "text under 'GPL-2' in Licence texts below.\n```\n" + gpl2,
         {}},
        {"a licence text too short to be the licence",
         "### a\n```text\nLicense: GPL-2\n```\n## Licence texts\n### GPL-2\n```text\nGNU GPL\n```\n",
         {"a: License: gpl-2 without its text"}},
        {"a pointer to a text that is not there",
         "### a\n```text\nLicense: CC0\n See the text under 'CC0-1.0' in Licence texts below.\n```\n",
         {"a text pointed to but missing: CC0-1.0", "a: names cc0-1.0 without its text"}},
        {"a name with no paragraph of its own",
         "### a\n```text\nFiles: *\nLicense: BSD-3-clause\n\nFiles: b\nLicense: Expat or CC0-1.0\n\n"
         "License: Expat\n Permission is hereby granted\n```\n",
         {"a: License: bsd-3-clause without its text", "a: License: cc0-1.0 without its text"}},
        {"a paragraph named with an exception",
         "### a\n```text\nLicense: Expat with embedded exception\n Permission is hereby granted\n```\n", {}},
        {"licences named only in prose",
         "### a\n```text\nLicense for redistribution is by either the Artistic License or\nthe GNU General Public "
         "License (v1).\n```\n",
         {"a: names artistic without its text", "a: names gpl-1 without its text"}},
        {"licences named in prose with their texts among the licence texts",
         "### a\n```text\nunder the terms of the GNU Free Documentation License, Version 1.3 or\nany later version. "
         "See the GNU General Public License, the text under 'GPL-2' in Licence texts below.\n```\n" + gpl2 +
             "### GFDL-1.3\n```text\n" + long_text("GNU Free Documentation License") + "```\n",
         {}},
        {"a version counts within its name's sentence only",
         "### a\n```text\nthe GNU Lesser General Public License as published by the Free Software Foundation;\n"
         "either version 2.1 of the License. Version 3 of the GNU General Public License.\n```\n",
         {"a: names gpl without its text", "a: names lgpl-2.1 without its text"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shipping_faults(c.notices, {"/work/tree"}), c.faults) << c.name;
}

TEST(ThirdPartyNotices, EveryLinkedLibraryHasItsNotice) {
    // A library linked anew needs its row here and its notice in scripts/make-notices.py.
    const std::map<std::string_view, std::string_view> heading{
        {"qv_brotli", "Brotli"},   {"qv_fmt", "fmt"},         {"qv_icu", "ICU"},
        {"qv_kissfft", "kissfft"}, {"qv_libsodium", "libsodium"}, {"qv_nlohmann", "nlohmann-json"},
        {"qv_whisper", "whisper.cpp and ggml"},
    };
    // Guards against an empty or cut list, with which the loop below would pass without checking
    // much.
    ASSERT_GE(std::size(kLinkedLibraries), 5u);
    for (const auto library : kLinkedLibraries) {
        const auto found = heading.find(library);
        // Must stop the test, since the next line reads through the iterator. Only this direction
        // is checked: a row here for a library that is no longer linked does not fail.
        ASSERT_NE(found, heading.end()) << library << " is linked but has no notice";
        EXPECT_TRUE(has_section(found->second)) << found->second;
    }
}

TEST(ThirdPartyNotices, NameWhatShipsBesideTheLibraries) {
    // These do not come from the list of linked libraries, so they are named by hand. has_section
    // compares whole heading lines, so the spelling must match to the last bracket.
    for (const auto section : {"react", "react-dom", "scheduler", "MinGW-w64 runtime",
                               "GCC runtime libraries (libstdc++, libgcc, libgomp)"})
        EXPECT_TRUE(has_section(section)) << section;
    const auto text = third_party_notices();
    EXPECT_TRUE(text.starts_with("# Third-party notices\n"));
    // Each section carries its licence text, not only a name.
    EXPECT_NE(text.find("Permission is hereby granted, free of charge"), std::string_view::npos);
    EXPECT_NE(text.find("## Speech models"), std::string_view::npos);
}

TEST(ThirdPartyNotices, CarryEveryLicenceTheyNameAndNoPathOfTheBuild) {
    // The source and build folders are passed in because they may lie outside the fixed roots that
    // shipping_faults looks for.
    const auto faults = shipping_faults(third_party_notices(), {QV_SOURCE_DIR, QV_BINARY_DIR});
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    // The licences the runtime libraries' copyright files point to.
    const auto text = third_party_notices();
    // The headings are searched from here on, so a section of the same name earlier in the notices
    // does not count as the licence's text.
    const auto texts = text.find("\n## Licence texts\n");
    ASSERT_NE(texts, std::string_view::npos);
    // GCC's names GPL-1 (for the D compiler) and GFDL-1.3 in its prose only.
    for (const std::string licence :
         {"GPL-1", "GPL-2", "GPL-3", "LGPL-2", "LGPL-2.1", "GFDL-1.2", "GFDL-1.3", "Artistic"})
        EXPECT_NE(text.find("\n### " + licence + "\n", texts), std::string_view::npos) << licence;
}

TEST(ThirdPartyNotices, NameEachSpeechModelsLicenceAndWhereItIsPublished) {
    const auto text = third_party_notices();
    const auto section = text.find("\n## Speech models\n");
    ASSERT_NE(section, std::string_view::npos);
    // Searching from one past the start keeps the section's own heading from being found as its
    // end. If it is the last section, the length is cut at the end of the text.
    const auto models = text.substr(section, text.find("\n## ", section + 1) - section);
    struct Case {
        std::string_view model;
        std::string_view licence;
        std::string_view address;
    };
    const Case cases[]{
        {"Parakeet v3", "CC-BY-4.0", "https://creativecommons.org/licenses/by/4.0/"},
        {"Parakeet Unified English", "CC-BY-4.0", "https://creativecommons.org/licenses/by/4.0/"},
        {"Whisper large-v3-turbo", "MIT", "https://opensource.org/license/mit/"},
    };
    for (const auto& c : cases) {
        const auto at = models.find("\n- " + std::string(c.model));
        ASSERT_NE(at, std::string_view::npos) << c.model;
        // The match begins at the line break, so the line starts one further on and ends before
        // the next break. With breaks at 10 and 50 it covers 11 to 49, which is 39 characters.
        // Licence and address must both stand on this line, so another model's entry cannot supply
        // them.
        const auto line = models.substr(at + 1, models.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find("licence " + std::string(c.licence)), std::string_view::npos) << line;
        EXPECT_NE(line.find(c.address), std::string_view::npos) << line;
    }
}

}  // namespace
}  // namespace quelvorant::assets
