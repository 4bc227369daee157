import { test } from "node:test";
import assert from "node:assert/strict";
import { noticeBlocks } from "../../src/main/panes/notices_logic.js";

const heading = (level, text) => ({ kind: "heading", level, text });
const paragraph = (text) => ({ kind: "paragraph", text });
const code = (text) => ({ kind: "code", text });
const list = (...items) => ({ kind: "list", items });

test("the notices' Markdown as blocks", () => {
  const cases = [
    ["headings of three levels", "# Notices\n\n## Engine\n\n### whisper.cpp  \n", [heading(1, "Notices"), heading(2, "Engine"), heading(3, "whisper.cpp")]],
    ["a paragraph's lines join", "Built with\nthese parts.\n\nNext one.", [paragraph("Built with these parts."), paragraph("Next one.")]],
    [
      "a fenced licence keeps its lines and blank lines, and its marks stay text",
      "### fmt\nDebian package.\n```text\nCopyright (c) 2012\n\n# not a heading\n- not an item\n```\nAfter.",
      [heading(3, "fmt"), paragraph("Debian package."), code("Copyright (c) 2012\n\n# not a heading\n- not an item"), paragraph("After.")],
    ],
    [
      "a longer fence holds a shorter run of backticks",
      "````text\na ``` b\n```\n````\n",
      [code("a ``` b\n```")],
    ],
    ["an unclosed fence runs to the end", "```text\nlast\nlines", [code("last\nlines")]],
    ["an empty fence", "```text\n```", [code("")]],
    [
      "items gather into one list; a line under an item carries it on",
      "Models:\n- Parakeet: by NVIDIA.\n- Whisper: by\n  OpenAI.\n\n## Adapted code",
      [paragraph("Models:"), list("Parakeet: by NVIDIA.", "Whisper: by OpenAI."), heading(2, "Adapted code")],
    ],
    ["Windows line ends", "# A\r\nB\r\n", [heading(1, "A"), paragraph("B")]],
    ["a hash without a blank is text", "#hashtag", [paragraph("#hashtag")]],
    ["nothing", "", []],
    ["not a text", null, []],
  ];
  for (const [what, markdown, blocks] of cases) assert.deepEqual(noticeBlocks(markdown), blocks, what);
});
