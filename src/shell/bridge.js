// The script bridge, injected before any script of the page runs. It gives the page one frozen
// object, window.tolvek, and keeps everything else (the key, the message handler, the table of
// calls waiting for answers) in this closure. The native side answers through the keyed receiver
// defined at the end; calls into it without the key are ignored.
(() => {
  "use strict";
  const KEY = "@TOLVEK_BRIDGE_KEY@";
  const DRAG_MARKER = "data-tolvek-drag-region";

  // Taken now, so that page scripts that replace globals later cannot see the key go by.
  const handler = window.webkit.messageHandlers.tolvek;
  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const PromiseType = Promise;
  const StringType = String;
  const hasAttribute = Element.prototype.hasAttribute;
  const ElementType = Element;
  const addEventListener = EventTarget.prototype.addEventListener;
  const reportError = console.error;

  const pending = create(null);
  const listeners = create(null);
  let nextId = 1;
  let nextListener = 1;

  function send(kind, rest) {
    apply(post, handler, ['{"key":"' + KEY + '","kind":"' + kind + '"' + rest + "}"]);
  }

  function invoke(name, args) {
    return new PromiseType((resolve, reject) => {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(StringType(error));
        return;
      }
      // A value with no JSON form (a function, a symbol) travels as null.
      if (text === undefined) text = "null";
      const id = nextId++;
      pending[id] = { resolve, reject };
      send("invoke", ',"id":' + id + ',"command":' + stringify(StringType(name)) + ',"args":' + text);
    });
  }

  function listen(event, callback) {
    const name = StringType(event);
    const id = nextListener++;
    let table = listeners[name];
    if (table === undefined) {
      table = create(null);
      listeners[name] = table;
    }
    table[id] = callback;
    return () => {
      delete table[id];
    };
  }

  function receive(key, text) {
    if (key !== KEY) return;
    const message = parse(text);
    if (message.kind === "answer") {
      const call = pending[message.id];
      if (call === undefined) return;
      delete pending[message.id];
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message.kind === "event") {
      const table = listeners[message.event];
      if (table === undefined) return;
      // Listeners added while this event is delivered hear from the next one on.
      const ids = [];
      for (const id in table) ids[ids.length] = id;
      for (let i = 0; i < ids.length; i++) {
        const callback = table[ids[i]];
        if (callback === undefined) continue;
        try {
          callback({ event: message.event, payload: message.payload });
        } catch (error) {
          apply(reportError, console, [error]);
        }
      }
    }
  }

  const currentWindow = freeze({
    minimize() {
      send("window", ',"request":"minimize"');
    },
    close() {
      send("window", ',"request":"close"');
    },
  });

  defineProperty(window, "tolvek", {
    value: freeze({ invoke, listen, window: currentWindow }),
    enumerable: true,
  });
  defineProperty(window, "__tolvek_receive", { value: receive });

  // The drag region: a left press directly on a marked element (not on an element inside it)
  // starts a window move; the second press of a double press toggles the maximised state.
  apply(addEventListener, window, [
    "mousedown",
    (event) => {
      if (event.button !== 0) return;
      const target = event.target;
      if (!(target instanceof ElementType) || !apply(hasAttribute, target, [DRAG_MARKER])) return;
      event.preventDefault();
      send("window", event.detail === 2 ? ',"request":"toggle_maximize"' : ',"request":"start_dragging"');
    },
    true,
  ]);
})();
