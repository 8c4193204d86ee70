"use strict";
// The window tests' page: it calls through the bridge and reports what it saw as lines, by the
// test build's open_page, which prints its id.
const bridge = window.tolvek;

function report(text) {
  return bridge.invoke("open_page", { id: String(text) });
}

async function outcome(name, args) {
  try {
    const value = await bridge.invoke(name, args);
    return "ok " + JSON.stringify(value);
  } catch (error) {
    return "error " + typeof error + " " + error;
  }
}

// Pictures refused, in order; the one over http comes last. (The refused inline script of
// index.html may be reported before or after this script runs, so it is left out here.)
const violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  if (event.effectiveDirective !== "img-src") return;
  violations.push(event.effectiveDirective + " " + event.blockedURI);
  if (event.blockedURI.startsWith("http://")) report("violations " + violations.join(", "));
});

async function checkCalls() {
  report("shape " + Object.keys(bridge).join(",") + " frozen " + Object.isFrozen(bridge) +
    " window " + Object.keys(bridge.window).join(",") + " inline " + (window.inlineScriptRan === true));

  report("get_info " + (await outcome("get_info")));
  for (const name of ["get_inf", "GET_INFO", "get_info ", "Command"]) {
    report("unknown [" + name + "] " + (await outcome(name)));
  }
  const bad = [
    ["set_addon", { id: "x", on: "true" }],
    ["set_addon", {}],
    ["open_folder", undefined],
    ["open_folder", ["kind"]],
  ];
  for (let i = 0; i < bad.length; i++) {
    report("bad " + i + " " + (await outcome(bad[i][0], bad[i][1])));
  }

  // Messages that do not carry this start's key reach nothing: open_prism counts its runs.
  const handler = window.webkit.messageHandlers.tolvek;
  handler.postMessage('{"kind":"invoke","id":1,"command":"open_prism","args":{}}');
  handler.postMessage('{"key":"0000","kind":"invoke","id":2,"command":"open_prism","args":{}}');
  handler.postMessage('{"kind":"window","request":"close"}');
  let forgedEvents = 0;
  const stop = bridge.listen("forged", () => { forgedEvents++; });
  window.__tolvek_receive("0000", '{"kind":"event","event":"forged","payload":1}');
  stop();
  report("forged open_prism " + (await outcome("open_prism")) + " events " + forgedEvents);

  const seen = [];
  const unlisten = bridge.listen("progress", (event) => { seen.push(event); });
  const prepared = await outcome("prepare");
  let ordered = seen.length > 0;
  for (let i = 0; i < seen.length; i++) {
    if (seen[i].event !== "progress" || seen[i].payload.done !== i + 1) ordered = false;
  }
  report("progress " + prepared + " count " + seen.length + " ordered " + ordered +
    " first " + JSON.stringify(seen[0]));
  unlisten();
  await outcome("prepare");
  report("after unlisten " + seen.length);

  // An image from http is refused by the policy (a violation); data addresses load.
  const data = new Image();
  data.onload = () => report("data image loaded");
  data.src = "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==";
  // Add-on pictures come over https: allowed (the address leads nowhere, so it just fails).
  const secure = new Image();
  secure.src = "https://127.0.0.1:9/picture.png";
  const plain = new Image();
  plain.src = "http://127.0.0.1:9/picture.png";
  report("ready");
}

document.getElementById("play").addEventListener("click", () => bridge.invoke("play"));
document.getElementById("minimize").addEventListener("click", () => bridge.window.minimize());
document.getElementById("close").addEventListener("click", () => bridge.window.close());
document.getElementById("open").addEventListener("click", () => {
  const opened = window.open("https://127.0.0.1:9/popup.html");
  report("opened " + (opened === null ? "null" : "window"));
});
document.getElementById("ping").addEventListener("click", () => report("ping " + location.href));
document.getElementById("go").addEventListener("click", () => {
  location.href = "https://127.0.0.1:9/script.html";
  report("went");
});

document.addEventListener("contextmenu", () => report("contextmenu"));
// Every press the page sees, so that a test can wait for one before it lets go of the button.
document.addEventListener("mousedown", (event) => report("pressed " + event.target.id), true);

checkCalls();
