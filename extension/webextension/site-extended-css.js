// What a site's extended-CSS registration does at document start, in the extension's
// user-script world: no script of the page reaches it, sees its rules or its applier.
// The worker writes this function's text into each registration, after the applier's.
// The browser runs it before any script of the page, also on a page opened with the
// browser, so the rules apply as the document comes in and once more before the page's
// own DOMContentLoaded handlers, without waiting for the extension's worker.
'use strict';

// `rules`: host -> {rules, ran}, or null for a listed host that gets none from this
// registration; the page takes the entry of the most specific host it is or lies under,
// `fallback` when none. `ran`: the event the content script sends to learn that these
// rules hold here (answered by cancelling it). `stop`: the event it sends when the
// document runs the rules of another state (a change on its way), which ends them.
// Both names hold the extension's secret, so no page knows them.
// eslint-disable-next-line no-unused-vars
function tessivaSiteExtendedCss(rules, fallback, stop) {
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
  const onError = (text, error) => console.warn('Extended CSS rule skipped: ' + text + ' (' + error.message + ')');
  const applier = new TessivaExtendedCss.Applier(entry.rules, { onError });
  applier.start();
  document.addEventListener('DOMContentLoaded', () => applier.apply(), { once: true, capture: true });
  const answer = (event) => event.preventDefault();
  document.addEventListener(entry.ran, answer);
  document.addEventListener(stop, () => {
    document.removeEventListener(entry.ran, answer);
    applier.clear();
  }, { once: true });
}
