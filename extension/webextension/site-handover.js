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
  document.dispatchEvent(new CustomEvent('tessiva:site-rules',
                                         { detail: JSON.stringify({ payload, scriptletsRan: !!runner, secret: key }) }));
});
