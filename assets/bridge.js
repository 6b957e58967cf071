// The page-side half of the command bridge: window.__TAMVERO__.invoke(command, args)
// returns a promise settled by the shell. Injected at document start into the top-level
// document only. Frames can reach the message handler too, so every message carries a
// per-process secret that only this script holds: the shell refuses messages without it.
(function () {
  'use strict';

  const secret = '@BRIDGE_SECRET@';
  // Taken before any page script runs, so that a page replacing them later cannot see the
  // secret. The secret never goes through JSON.stringify, whose toJSON hooks a page controls.
  const handler = window.webkit.messageHandlers.tamvero;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify.bind(JSON);
  const toText = String;
  // The document's own origin, before any page script can run: the shell judges a call by
  // the document that made it, even if the window has moved on by the time it is handled.
  const origin = toText(window.location.origin);

  function invoke(command, args) {
    const header = Object.create(null);
    header.origin = origin;
    header.command = toText(command);
    let json;
    try {
      // JSON text never holds a raw line feed, so the first one ends the header.
      json = stringify(header) + '\n' + stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(toText(error));
    }
    return post(secret + ':' + json);
  }

  Object.defineProperty(window, '__TAMVERO__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
