// What a site's entry does at document start in the extension's user-script world: no
// script of the page reaches this world, sees its rules or its values. The worker writes
// this function's text into that world's one runner registration, after the
// extended-CSS applier's, and each site's entry starts it with its rules. The browser
// runs it before any script of the page, also on a page opened with the browser,
// without waiting for the extension's worker.
'use strict';

// `rules`: host -> {ran, css, scriptlets, js, extended}; the page takes the entry of the
// most specific host it is or lies under, `fallback` when none. `ran`: the state these
// rules are of, which the worker reads here to know what ran in the document.
// eslint-disable-next-line no-unused-vars
function tessivaSiteWorld(rules, fallback) {
  let entry = fallback;
  for (let at = location.hostname; at;) {
    if (Object.prototype.hasOwnProperty.call(rules, at)) {
      entry = rules[at];
      break;
    }
    const dot = at.indexOf('.');
    if (dot < 0) break;
    at = at.slice(dot + 1);
  }
  if (!entry) return;
  globalThis.__tessivaSiteState = { ran: entry.ran, extended: entry.extended ? entry.extended.state : null };
  const root = document.documentElement;
  // The element that hands this state's code over: to the page world's runner of the
  // scriptlets (site-scriptlets.js), which runs the calls, and to the content script, for
  // the frames and windows the page writes itself (about:blank, srcdoc, a `javascript:`
  // address), which run no registration: their content script runs this state's code
  // there, which it takes from this document's content script. Both hear of it as an
  // element added to the root and taken away in this same step: out of the document
  // before any script of the page runs, and made of this world's values alone.
  if (root) {
    const codeElement = () => {
      const code = document.createElement('tessivacode');
      code.append(entry.ran, entry.css, JSON.stringify(entry.scriptlets), ...entry.js);
      return code;
    };
    const heard = codeElement();
    root.appendChild(heard);
    heard.remove();
    // The browser runs the registrations it kept over a restart before the content
    // scripts, in the same step: the content script, which then missed that one, takes
    // this one from the root as it starts (or, when it ran first, takes it away with
    // the other). What is left goes at the root's next change, before any script of
    // the page.
    const left = codeElement();
    root.appendChild(left);
    const gone = new MutationObserver(() => {
      gone.disconnect();
      left.remove();
    });
    gone.observe(root, { childList: true });
  }
  // The style rules hold from the document's start: the browser's own sheet comes from
  // the extension's worker as the navigation commits, which races the page's first
  // scripts (and waits for the worker while the browser starts). Until it is in, a
  // sheet of this world holds them; once it is in, the worker has that sheet leave the
  // document. A page that takes the sheet away meanwhile has it back at the browser's
  // next animation frame (this callback, asked for first, comes before the page's), at
  // DOMContentLoaded and at load.
  if (entry.css !== '') {
    try {
      const bridge = new CSSStyleSheet();
      bridge.replaceSync(TessivaExtendedCss.styleRulesOverPage(entry.css));
      let gone = false;
      const adopted = () => document.adoptedStyleSheets.includes(bridge);
      const adopt = () => { if (!gone && !adopted()) document.adoptedStyleSheets = [...document.adoptedStyleSheets, bridge]; };
      adopt();
      globalThis.__tessivaEmptyBridge = () => {
        gone = true;
        bridge.replaceSync('');
        if (adopted()) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((sheet) => sheet !== bridge);
      };
      // Before each frame the browser draws, for at most about ten seconds: the browser's
      // sheet comes well before unless the worker is still starting.
      let frames = 600;
      const everyFrame = () => {
        adopt();
        if (!gone && --frames > 0) requestAnimationFrame(everyFrame);
      };
      requestAnimationFrame(everyFrame);
      window.addEventListener('DOMContentLoaded', adopt, { once: true, capture: true });
      window.addEventListener('load', adopt, { once: true, capture: true });
    } catch (e) { /* the browser's sheet alone */ }
  }
  // Extended CSS applies as the document comes in and once more before any
  // DOMContentLoaded handler of the page (this listener, on the window and capturing,
  // comes first). The worker puts the applier's sheet in as the browser's own and ends
  // the applier when the document runs the rules of another state (a change on its way).
  if (entry.extended) {
    const onError = (text, error) => console.warn('Extended CSS rule skipped: ' + text + ' (' + error.message + ')');
    const applier = new TessivaExtendedCss.Applier(entry.extended.rules, { onError });
    applier.start();
    window.addEventListener('DOMContentLoaded', () => applier.apply(), { once: true, capture: true });
    globalThis.__tessivaExtendedSheet = () => applier.takeSheet();
    globalThis.__tessivaExtendedSheetIn = (blocks) => applier.sheetIn(blocks);
    globalThis.__tessivaEndExtended = () => applier.clear();
  }
}
