// In the page's world of a frame or window the page writes itself (about:blank, srcdoc,
// a `javascript:` address, `document.write` into any of them): the browser runs no site
// registration there, so this runs its creator's, handed over by the extension's
// content script right after this (`frame-code.js`). It runs before the page's first
// script in the frame and leaves nothing in the page: the element it waits in is taken
// away at once, and so is each script.
(() => {
  'use strict';
  if (location.protocol === 'http:' || location.protocol === 'https:' || !document.documentElement) return;
  const root = document.documentElement;
  // Named so that no page can define it as an element of its own.
  const slot = document.createElement('tessivaframe');
  // The content script puts a source in, a script element, and sends "run" or
  // "compile": "run" runs it as a script of the frame's own, as in a registration (one
  // that does not parse or throws stops no other); "compile", where the page's policy
  // forbids inline scripts, runs it as compiled code and marks the element once it ran
  // (an error the code throws is reported as the event's).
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
    if (!script) return;
    // A policy that forbids eval makes compiling throw: the content script hears it by
    // the missing mark, and the page hears of no error of the extension's.
    let compiled;
    try {
      compiled = compile(script.text);
    } catch (e) {
      return;
    }
    compiled();
    script.setAttribute('ran', '');
  });
  root.appendChild(slot);
})();
