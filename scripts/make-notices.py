#!/usr/bin/env python3
"""Writes the third-party notices the program shows under About, as a C++ source.

Every licence text is read at build time from what is actually installed: the
Debian packages' copyright files (the MinGW libraries are built from the same
Debian sources, see scripts/build-mingw-deps.sh), the speech library's own
LICENSE from its pinned npm package, and the LICENSE files of the npm packages
the pages bundle (the production dependencies of ui/package.json, followed
through node_modules). A missing file fails the build.

Debian's copyright files point to licence texts in /usr/share/common-licenses,
which a Windows PC does not have: those texts are appended in full, and each
such pointer is rewritten to name the appended text. So is the text of every
licence a copyright text names, in a field or in its prose; a name without such a
text fails the build.

  make-notices.py OUTPUT.cpp OUTPUT.md UI_DIR UI_NODE_MODULES WHISPER_SOURCE [MINGW_SOURCES]
"""
import json
import re
import subprocess
import sys
from pathlib import Path

# (heading, Debian package whose copyright file and version are shown)
DEBIAN_LIBRARIES = [
    ("ICU", "libicu-dev"),
    ("nlohmann-json", "nlohmann-json3-dev"),
    ("fmt", "libfmt-dev"),
    ("libsodium", "libsodium-dev"),
    ("kissfft", "libkissfft-dev"),
    ("Brotli", "libbrotli-dev"),
]
# The Debian source package each MinGW build comes from.
MINGW_SOURCES = {"libicu-dev": "icu", "libsodium-dev": "libsodium", "libkissfft-dev": "kissfft",
                 "libbrotli-dev": "brotli"}
RUNTIME = [
    ("MinGW-w64 runtime", "mingw-w64-x86-64-dev"),
    ("GCC runtime libraries (libstdc++, libgcc, libgomp)", "gcc-mingw-w64-base"),
]
# What the Windows build changes in a runtime library it links.
RUNTIME_CHANGES = {
    "gcc-mingw-w64-base": "In the speech library of the Windows program, libgomp's calls to the POSIX mutex and "
                          "semaphore functions are renamed (objcopy --redefine-sym) to Quelvorant's own "
                          "implementations, which wait with WaitOnAddress.",
}
# Debian's licence texts (from base-files); a copyright file points to them by path.
COMMON_LICENSES = Path("/usr/share/common-licenses")
LICENCE_TEXTS = "Licence texts"
# A copyright file's pointer to one of those files, with its quotes and a trailing "file".
COMMON_POINTER = re.compile(r"(?P<the>\bthe\s+)?[`'\"]?" + re.escape(str(COMMON_LICENSES)) +
                            r"/(?P<name>[A-Za-z0-9+-]+(?:\.[0-9]+)*)['\"]?(?:[ \t]+file\b)?")
# The pointer's "On Debian systems" no longer holds where the program runs.
ON_DEBIAN = re.compile(r"On Debian(?: GNU/Linux)? systems,?\s+the\b(?=(?:(?!\.\s)[\s\S])*?" +
                       re.escape(str(COMMON_LICENSES)) + r"/)")
# The GNU licences' paragraphs in a copyright file carry the licence notice, not the licence.
GNU_FAMILY = re.compile(r"(?:A|L)?GPL|GFDL", re.IGNORECASE)

# Licence families as a copyright text names them, in a field or in its prose.
# Case matters: "Artistic" and "GPL" as words are names, "artistic" is not.
LICENCE_FAMILIES = [
    ("LGPL", r"GNU\s+(?:Lesser|Library)\s+General\s+Public\s+Licen[cs]e|\bLGPL"),
    ("AGPL", r"GNU\s+Affero\s+General\s+Public\s+Licen[cs]e|\bAGPL"),
    ("GPL", r"GNU\s+General\s+Public\s+Licen[cs]e|\bGPL"),
    ("GFDL", r"GNU\s+Free\s+Documentation\s+Licen[cs]e|\bGFDL"),
    ("Artistic", r"\bArtistic(?:\s+Licen[cs]e)?"),
    ("Apache", r"\bApache\s+Licen[cs]e|\bApache-(?=\d)"),
    ("MPL", r"\bMozilla\s+Public\s+Licen[cs]e|\bMPL\b"),
    ("CC0", r"\bCC0\b"),
]
LICENCE_NAME = re.compile("|".join(f"(?P<{family}>{pattern})" for family, pattern in LICENCE_FAMILIES))
# The version right after the name ("GPL-2+", "GPLv3", "CC0 1.0"), or further on
# in its sentence ("... either version 2 of the License", "(v1)", "v. 2.0").
VERSION_AFTER_NAME = re.compile(r"(?:-|\s*v\.?\s*|\s+)?(\d(?:\.\d)?)(?!\.?\d)")
VERSION_IN_SENTENCE = re.compile(r"\(v(\d(?:\.\d)?)|\b[Vv]ersion\s+(\d(?:\.\d)?)|\bv\.\s?(\d(?:\.\d)?)")
SENTENCE_END = re.compile(r"(?<!\bv)\.(?:\s|$)")

# (model, first as the model list names it; owner; licence; where the licence is published)
CC_BY_4 = ("CC-BY-4.0 (Creative Commons Attribution 4.0 International)",
           "https://creativecommons.org/licenses/by/4.0/")
MODELS = [
    ("Parakeet v3 (Parakeet TDT 0.6B v3)", "NVIDIA", *CC_BY_4),
    ("Parakeet Unified English", "NVIDIA", *CC_BY_4),
    ("Whisper large-v3-turbo", "OpenAI", "MIT", "https://opensource.org/license/mit/"),
]


def fail(message):
    sys.exit(f"make-notices: {message}")


def fenced(text):
    text = text.rstrip("\n")
    longest = max((len(run) for run in re.findall(r"`+", text)), default=0)
    fence = "`" * max(3, longest + 1)
    return f"{fence}text\n{text}\n{fence}\n"


def debian_version(package):
    run = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout:
        fail(f"the Debian package {package} is not installed")
    return run.stdout


def debian_copyright(package):
    path = Path("/usr/share/doc") / package / "copyright"
    if not path.is_file():
        fail(f"{path} is missing")
    return path.read_text(encoding="utf-8")


def common_licence(name):
    """The base-files licence a name denotes, by the name of the file it resolves to."""
    path = COMMON_LICENSES / name
    if not path.is_file():
        return None
    return path.resolve().name


def named_licences(copyright):
    """The licences a copyright file's License: fields name that Debian keeps in common-licenses."""
    found = set()
    for field in re.findall(r"^License:[ \t]*(\S.*?)[ \t]*$", copyright, re.MULTILINE):
        for atom in re.split(r",|\s+or\s+|\s+and\s+", field):
            name = re.split(r"\s+with\s+", atom.strip())[0].rstrip("+")
            if not name:
                continue
            file = next((f.name for f in COMMON_LICENSES.iterdir() if f.name.lower() == name.lower()), None)
            if file is not None:
                found.add(common_licence(file))
            elif GNU_FAMILY.match(name):
                fail(f"{name} is named but {COMMON_LICENSES} has no text of it")
    return found


def family_text(family, version, component):
    """The common-licenses text a family and version name, or the build fails."""
    candidates = [f"{family}-{version}"]
    if version.endswith(".0"):
        candidates.append(f"{family}-{version[:-2]}")
    else:
        candidates.append(f"{family}-{version}.0")
    files = {f.name.lower(): f.name for f in COMMON_LICENSES.iterdir()}
    for candidate in candidates:
        if candidate.lower() in files:
            return common_licence(files[candidate.lower()])
    fail(f"{component} names {family} {version}, and {COMMON_LICENSES} has no text of it")


def prose_licences(text, component):
    """Every licence a text names, in its fields or in its prose, as common-licenses texts.

    A name without a version ("the GNU General Public License") means a version the
    text names elsewhere, else the family's own text ("GPL" is GPL-3)."""
    text = re.sub(r"\s+", " ", text)
    versioned, unversioned = set(), set()
    matches = list(LICENCE_NAME.finditer(text))
    for i, match in enumerate(matches):
        family = match.lastgroup
        # The name's sentence, up to the next name.
        end = matches[i + 1].start() if i + 1 < len(matches) else len(text)
        stop = SENTENCE_END.search(text, match.end(), end)
        window = text[match.end():min(stop.start() if stop else end, match.end() + 160)]
        found = VERSION_AFTER_NAME.match(window) or VERSION_IN_SENTENCE.search(window)
        if found:
            version = next(group for group in found.groups() if group)
            versioned.add((family, family_text(family, version, component)))
        else:
            unversioned.add(family)
    names = {name for _, name in versioned}
    for family in sorted(unversioned - {family for family, _ in versioned}):
        own = common_licence(family)
        if own is None:
            versions = [f.name for f in COMMON_LICENSES.iterdir() if f.name.startswith(f"{family}-")]
            if len(versions) != 1:
                fail(f"{component} names {family} without a version, and {COMMON_LICENSES} has no one text of it")
            own = common_licence(versions[0])
        names.add(own)
    return names


def without_build_paths(copyright, included, component):
    """The copyright file with its pointers to common-licenses naming the texts appended below."""
    def pointer(match):
        name = common_licence(match["name"])
        if name is None:
            fail(f"{match[0]!r} points to no licence text")
        included.add(name)
        where = f"text under '{name}' in {LICENCE_TEXTS} below"
        return f"{match['the']}{where}" if match["the"] else f"the {where}"
    text = COMMON_POINTER.sub(pointer, ON_DEBIAN.sub("The", copyright))
    if str(COMMON_LICENSES) in text:
        fail(f"a pointer to {COMMON_LICENSES} is left in the notices")
    included |= named_licences(copyright) | prose_licences(copyright, component)
    return text


def check_mingw_source(package, version, sources):
    """The MinGW build must come from the same Debian version as the copyright file shown."""
    if sources is None or package not in MINGW_SOURCES:
        return
    name = MINGW_SOURCES[package]
    found = sorted(sources.glob(f"{name}_*.dsc"))
    if not found:
        fail(f"no Debian source of {name} in {sources}")
    built = found[-1].name[len(name) + 1:-len(".dsc")]
    # A binary rebuild ("+b6") keeps the source version.
    if re.sub(r"\+b\d+$", "", version) != built:
        fail(f"{name}: the MinGW build is from {built}, the installed package is {version}")


def npm_bundled(ui_dir, modules):
    """The production dependencies of the pages, in a stable order."""
    todo = list(json.loads((ui_dir / "package.json").read_text())["dependencies"])
    seen = {}
    while todo:
        name = todo.pop(0)
        if name in seen:
            continue
        manifest = json.loads((modules / name / "package.json").read_text())
        seen[name] = manifest
        todo.extend(manifest.get("dependencies", {}))
    return sorted(seen.items())


def npm_licence(folder):
    for candidate in sorted(folder.iterdir()):
        if re.fullmatch(r"(LICEN[CS]E|COPYING)(\.md|\.txt)?", candidate.name, re.IGNORECASE):
            return candidate.read_text(encoding="utf-8")
    fail(f"no licence file in {folder}")


def build(ui_dir, modules, whisper, mingw_sources):
    out = ["# Third-party notices\n",
           "Quelvorant is built with the components listed below. Their licences ask that their notices travel "
           "with the program; this is that text, shown under About. The full texts of the licences they name "
           f"follow at the end, under {LICENCE_TEXTS}.\n"]
    licences = set()

    out.append("## Feedback sounds\n")
    out.append("The feedback sounds are synthesised when Quelvorant is built; they hold no third-party "
               "recordings.\n")

    out.append("## Speech engine\n")
    version = re.search(r'project\("whisper\.cpp"\s+VERSION\s+([0-9.]+)', (whisper / "CMakeLists.txt").read_text())
    out.append("### whisper.cpp and ggml\n")
    out.append(f"whisper.cpp {version.group(1) if version else ''} with its ggml library, built from source.\n".replace("  ", " "))
    whisper_licence = (whisper / "LICENSE").read_text(encoding="utf-8")
    licences |= prose_licences(whisper_licence, "whisper.cpp")
    out.append(fenced(whisper_licence))

    out.append("## Application framework\n")
    for heading, package in RUNTIME:
        out.append(f"### {heading}\n")
        out.append(f"Debian package {package} {debian_version(package)}.\n")
        if package in RUNTIME_CHANGES:
            out.append(RUNTIME_CHANGES[package] + "\n")
        out.append(fenced(without_build_paths(debian_copyright(package), licences, heading)))

    out.append("## Other libraries\n")
    for heading, package in DEBIAN_LIBRARIES:
        version = debian_version(package)
        check_mingw_source(package, version, mingw_sources)
        out.append(f"### {heading}\n")
        out.append(f"Debian package {package} {version}.\n")
        out.append(fenced(without_build_paths(debian_copyright(package), licences, heading)))

    out.append("## User-interface library\n")
    for name, manifest in npm_bundled(ui_dir, modules):
        out.append(f"### {name}\n")
        out.append(f"npm package {name} {manifest.get('version', '')}, licence {manifest.get('license', '')}.\n")
        text = npm_licence(modules / name)
        licences |= prose_licences(text, name)
        out.append(fenced(text))

    out.append("## Speech models\n")
    out.append("The speech models are downloaded on request and are not part of the program. Each is used under "
               "its owner's licence, published at the address beside it.\n")
    out.append("".join(f"- {name}: by {owner}, licence {licence}, {address}\n"
                       for name, owner, licence, address in MODELS))

    out.append("\n## Adapted code\n")
    out.append("Quelvorant contains no code adapted from other projects.\n")

    out.append(f"## {LICENCE_TEXTS}\n")
    out.append(f"The licences named above, in full, as Debian's base-files {debian_version('base-files')} "
               "carries them.\n")
    for name in sorted(licences):
        out.append(f"### {name}\n")
        out.append(fenced((COMMON_LICENSES / name).read_text(encoding="utf-8")))
    return "\n".join(out)


def main():
    if len(sys.argv) not in (6, 7):
        fail(__doc__)
    cpp, md, ui_dir, modules, whisper = (Path(a) for a in sys.argv[1:6])
    mingw_sources = Path(sys.argv[6]) if len(sys.argv) == 7 else None
    text = build(ui_dir, modules, whisper, mingw_sources)
    data = text.encode("utf-8")
    lines = ['// Generated by scripts/make-notices.py from the installed packages\' licence files.',
             '#include "app/assets/notices.h"', "", "namespace quelvorant::assets {", "namespace {",
             f"constexpr unsigned char kNotices[{len(data)}] = {{"]
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    lines += ["};", "}  // namespace", "",
              "std::string_view third_party_notices() {",
              "    return {reinterpret_cast<const char*>(kNotices), sizeof kNotices};",
              "}", "", "}  // namespace quelvorant::assets", ""]
    Path(md).write_text(text, encoding="utf-8")
    Path(cpp).write_text("\n".join(lines), encoding="utf-8")


if __name__ == "__main__":
    main()
