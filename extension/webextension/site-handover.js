// The page's world at document start, before any script of the page: a site's
// registered script takes this and deletes it, and calls it with the site's rules. It
// runs the scriptlets through the runner, taken from the page's world before a page
// could see or replace it, and hands the whole payload to the extension's content
// script, which has the browser add the style sheets and starts the extended CSS. It
// runs on the built-ins as the browser made them.
'use strict';

globalThis.__tessivaHandover = globalThis.__tessivaHandover || ((payload, key) => {
  const runner = globalThis.__tessivaScriptlets;
  delete globalThis.__tessivaScriptlets;
  if (runner) runner.runAll(payload.scriptlets || []);
  // The style rules hold from the document's start: the browser's own sheet comes from
  // the extension's worker as the navigation commits, which races the page's first
  // scripts (and waits for the worker while the browser starts). Until it is in, a
  // sheet of the document holds them; it is emptied once the browser's sheet is in.
  const css = Array.isArray(payload.css) ? payload.css.filter((rule) => typeof rule === 'string') : [];
  if (css.length > 0) {
    try {
      const bridge = new CSSStyleSheet();
      bridge.replaceSync(css.join('\n'));
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, bridge];
      // Bound now: no later change of the page's built-ins comes between.
      const empty = Function.prototype.call.bind(CSSStyleSheet.prototype.replaceSync, bridge, '');
      document.addEventListener('tessiva:site-styles', () => empty(), { once: true });
    } catch (e) { /* the browser's sheet alone */ }
  }
  document.dispatchEvent(new CustomEvent('tessiva:site-rules',
                                         { detail: JSON.stringify({ payload, scriptletsRan: !!runner, secret: key }) }));
});
// A site's registration that ran before this one left its rules here.
if (globalThis.__tessivaPending) {
  const [payload, key] = globalThis.__tessivaPending;
  delete globalThis.__tessivaPending;
  const handover = globalThis.__tessivaHandover;
  delete globalThis.__tessivaHandover;
  handover(payload, key);
}
