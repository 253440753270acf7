// In the page's world of a frame or window the page writes itself (about:blank, srcdoc,
// a `javascript:` address, `document.write` into any of them): the browser runs no site
// registration there, so this runs its creator's, handed over by the extension's
// content script right after this (`frame-code.js`). It runs before the page can touch
// the new frame, on the built-ins the browser made, and leaves nothing in the page: the
// element it waits in is taken away at once, and so is each script it adds.
(() => {
  'use strict';
  if (location.protocol === 'http:' || location.protocol === 'https:' || !document.documentElement) return;
  // Taken now: the page's code runs in this realm later.
  const root = document.documentElement;
  const compile = (function () {}).constructor;
  const parse = JSON.parse;
  const report = typeof reportError === 'function' ? reportError : () => {};
  const slot = document.createElement('tessiva-frame-code');
  // Each source runs as one of its own, as in a registration: one that does not parse or
  // throws stops no other.
  const asScript = (source) => {
    const script = document.createElement('script');
    script.textContent = source;
    root.appendChild(script);
    script.remove();
  };
  const asFunction = (source) => {
    let run;
    try { run = compile(source); } catch (e) { report(e); return; }
    try { run(); } catch (e) { report(e); }
  };
  // The content script puts the registration's code in ({ran, sources}) and sends "run".
  // The first source, the hand-over, answers the event `ran` once it ran. A script of the
  // frame's own goes first; where the page's policy forbids inline scripts, compiled
  // code; where it forbids both, nothing runs here and the content script falls back to
  // the extension's worker.
  slot.addEventListener('run', () => {
    let code;
    try { code = parse(slot.textContent); } catch (e) { return; }
    const ran = () => !document.dispatchEvent(new Event(code.ran, { cancelable: true }));
    asScript(code.sources[0]);
    let runOne = asScript;
    if (!ran()) {
      try { compile(code.sources[0])(); } catch (e) { return; }
      runOne = asFunction;
    }
    for (let i = 1; i < code.sources.length; ++i) runOne(code.sources[i]);
  }, { once: true });
  root.appendChild(slot);
})();
