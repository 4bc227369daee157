// The page's end of the channel to the program: the web view's own message port.
// A call goes out as {id, cmd, args}; the program answers {id, ok} or {id, err},
// and sends events as {event, payload}.

// The program answers into whatever document its window shows by then: a page
// loaded again hears the replies to the calls of the page before it. So each
// document counts its calls from a random start of its own, far below 2^53 so
// that every id stays an exact integer, and another document's reply finds no
// call here.
function firstId() {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  // 2^20 * 2^32 starts, each leaving room for 2^52 calls.
  return (words[0] & 0xfffff) * 2 ** 32 + words[1] + 1;
}

let nextId = firstId();
const pending = new Map();
const listeners = new Map();
let port = null;

function onMessage(message) {
  const data = message.data;
  if (data === null || typeof data !== "object") return;
  if (typeof data.event === "string") {
    for (const handler of [...(listeners.get(data.event) ?? [])]) handler(data.payload);
    return;
  }
  const call = pending.get(data.id);
  if (!call) return;
  pending.delete(data.id);
  if ("err" in data) call.reject(data.err);
  else call.resolve(data.ok);
}

function connect() {
  if (port) return port;
  const webview = window.chrome?.webview;
  if (!webview) return null;
  webview.addEventListener("message", onMessage);
  port = webview;
  return port;
}

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const channel = connect();
    if (!channel) {
      reject("This page only works inside Quelvorant.");
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    channel.postMessage({ id, cmd, args });
  });
}

// Resolves with the function that ends the subscription.
export function listen(name, handler) {
  connect();
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const entry = (payload) => handler(payload);
  set.add(entry);
  return Promise.resolve(() => {
    set.delete(entry);
  });
}
