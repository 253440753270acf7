// In the page's world of a frame or window the page writes itself (about:blank, srcdoc,
// a `javascript:` address, `document.write` into any of them): the browser runs no site
// registration there, so this runs its creator's, handed over by the extension's
// content script right after this (`frame-code.js`). It runs before the page's first
// script in the frame, reads no global the page could have set, and leaves nothing in
// the page: the element it waits in is taken away at once, and so is each script.
(() => {
  'use strict';
  if (location.protocol === 'http:' || location.protocol === 'https:' || !document.documentElement) return;
  const root = document.documentElement;
  const slot = document.createElement('tessiva-frame-code');
  // The content script puts the registration's sources in, each a script element, and
  // sends "run" once for each: the next runs as a script of the frame's own, as in a
  // registration (one that does not parse or throws stops no other). Where the page's
  // policy forbids inline scripts, it sends "compile" instead: the next runs as
  // compiled code, and an error it throws is reported as the event's.
  const compile = (function () {}).constructor;
  const next = () => {
    const script = slot.firstElementChild;
    if (script) script.remove();
    return script;
  };
  slot.addEventListener('run', () => {
    const script = next();
    if (!script) return;
    root.appendChild(script);
    script.remove();
  });
  slot.addEventListener('compile', () => {
    const script = next();
    if (script) compile(script.text)();
  });
  root.appendChild(slot);
})();
