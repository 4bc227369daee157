// The third-party notices arrive as the small Markdown the build writes: headings,
// paragraphs, "- " lists and fenced licence texts. This reads that much into blocks
// the About pane shows as headed text; anything else stays plain paragraph text.

const FENCE = /^(`{3,})[^`]*$/;
const HEADING = /^(#{1,6})[ \t]+(.*?)[ \t]*$/;
const ITEM = /^[-*][ \t]+(.*)$/;

// → [{kind: "heading", level, text} | {kind: "paragraph", text} |
//    {kind: "list", items: [text]} | {kind: "code", text}]
export function noticeBlocks(markdown) {
  const lines = String(markdown ?? "").replace(/\r\n?/g, "\n").split("\n");
  const blocks = [];
  let open = null; // the paragraph or list that the next line may continue

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line.trim());
    if (fence) {
      // A fence closes on a line of at least as many backticks and nothing else;
      // an unclosed one runs to the end, as Markdown reads it.
      const body = [];
      const closing = new RegExp(`^\`{${fence[1].length},}$`);
      for (i++; i < lines.length && !closing.test(lines[i].trim()); i++) body.push(lines[i]);
      blocks.push({ kind: "code", text: body.join("\n") });
      open = null;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length, text: heading[2] });
      open = null;
      continue;
    }
    const text = line.trim();
    if (text === "") {
      open = null;
      continue;
    }
    const item = ITEM.exec(text);
    if (item) {
      if (open?.kind !== "list") blocks.push((open = { kind: "list", items: [] }));
      open.items.push(item[1]);
    } else if (open?.kind === "list") {
      // A line under an item carries on that item.
      open.items[open.items.length - 1] += ` ${text}`;
    } else if (open?.kind === "paragraph") {
      open.text += ` ${text}`;
    } else {
      blocks.push((open = { kind: "paragraph", text }));
    }
  }
  return blocks;
}
