// What a site's registration does in the page's world at document start, before any
// script of the page. The worker writes this function's text into each registration,
// one closure with the site's rules and a runner of just their scriptlets: nothing of it
// is reachable from the page, and it reads nothing the page could have set (a frame's
// or window's object keeps what its opener set on it before its first document came).
'use strict';

// `payload`: {scriptlets: the calls, css: the style rules' text, js: the script rules
// (which run as sources of their own after this), ran: the event to answer}, written by
// the worker. `runScriptlets`: the runner of those scriptlets, or
// null. `stylesIn`: the event the extension sends the document once the browser's own
// style sheet is in. Both events' names hold the extension's secret, so no page knows
// them.
// eslint-disable-next-line no-unused-vars
function siteHandover(payload, runScriptlets, stylesIn) {
  // The frames and windows the page writes itself (about:blank, srcdoc, a `javascript:`
  // address) run no registration: their content script runs this one's code there, the
  // same state, which it takes from this document's content script. The code goes to it
  // as the texts of an element (the event its hand-over answers, then each source) that
  // it takes away as soon as it is in, before any script of the page; made now, from the
  // built-ins the browser made.
  if ((location.protocol === 'http:' || location.protocol === 'https:') && document.documentElement) {
    const code = document.createElement('tessiva-frame-code');
    const own = '(' + siteHandover + ')(' + JSON.stringify(payload) + ', ' + runScriptlets + ', ' +
                JSON.stringify(stylesIn) + ');';
    code.append(payload.ran, '\'use strict\'; ' + own, ...payload.js);
    document.documentElement.appendChild(code);
    // Gone before the page's first script even where the content script did not take it.
    Promise.resolve().then(() => code.remove());
  }
  if (runScriptlets && payload.scriptlets.length > 0) runScriptlets(payload.scriptlets);
  // The extension's content script asks which rules ran here; the answer crosses
  // between the two worlds as the event's cancellation alone.
  document.addEventListener(payload.ran, (event) => event.preventDefault());
  // The style rules hold from the document's start: the browser's own sheet comes from
  // the extension's worker as the navigation commits, which races the page's first
  // scripts (and waits for the worker while the browser starts). Until it is in, a
  // sheet of the document holds them; it is emptied once the browser's sheet is in.
  if (payload.css === '') return;
  try {
    const bridge = new CSSStyleSheet();
    bridge.replaceSync(payload.css);
    const adopt = () => { document.adoptedStyleSheets = [...document.adoptedStyleSheets, bridge]; };
    adopt();
    // Bound now: no later change of the page's built-ins comes between.
    const empty = Function.prototype.call.bind(CSSStyleSheet.prototype.replaceSync, bridge, '');
    const adopted = Object.getOwnPropertyDescriptor(Document.prototype, 'adoptedStyleSheets').get.bind(document);
    let browserSheetIn = false;
    document.addEventListener(stylesIn, () => { browserSheetIn = true; empty(); }, { once: true });
    // A page that took the sheet away early gets it back at its next stages until the
    // browser's own is in (these listeners come before any of the page's).
    const again = () => { if (!browserSheetIn && !adopted().includes(bridge)) adopt(); };
    document.addEventListener('DOMContentLoaded', again, { once: true, capture: true });
    window.addEventListener('load', again, { once: true, capture: true });
  } catch (e) { /* the browser's sheet alone */ }
}
