// What a site's registration does in the page's world at document start, before any
// script of the page: it runs the site's scriptlet calls with a runner of just those
// scriptlets. The worker writes this function's text into each registration with the
// rules as literals. It hands nothing to anyone, listens for nothing and leaves nothing
// in the page: what the extension's other worlds need of it, they have from their own
// registration (site-world.js).
'use strict';

// `rules`: host -> its scriptlet calls; the page takes those of the most specific host
// it is or lies under, `fallback` when none. `runScriptlets`: the runner of those
// scriptlets, or null.
// eslint-disable-next-line no-unused-vars
function siteHandover(rules, fallback, runScriptlets) {
  let calls = fallback;
  for (let at = location.hostname; at;) {
    if (rules[at] !== undefined) {
      calls = rules[at];
      break;
    }
    const dot = at.indexOf('.');
    if (dot < 0) break;
    at = at.slice(dot + 1);
  }
  if (runScriptlets && calls && calls.length > 0) runScriptlets(calls);
}
