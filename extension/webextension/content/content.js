// The extension's script in every frame: asks the extension host (through the
// service worker) for the frame's advanced rules and applies them: style sheets
// through the worker, extended CSS with the extension's own applier, scripts and scriptlets in the
// page's world (the worker has the browser run them there: nothing of them passes
// through the page). It also runs the element picker and the companion script.
(function () {
  'use strict';
  if (globalThis.__tessivaContent) return;
  globalThis.__tessivaContent = true;

  const requestId = 'rules-' + Math.random().toString(36).slice(2);
  const post = (name, userInfo) => {
    chrome.runtime.sendMessage({ name, userInfo: userInfo || {} }).catch(() => {});
  };

  // Whether everything handed to the page's world (and the browser's style sheets) so
  // far ran there.
  let pageWorldDone = Promise.resolve(true);
  const awaitDone = (ran) => {
    pageWorldDone = Promise.all([pageWorldDone, ran]).then(([before, now]) => before && now);
  };
  const missing = new Set();
  const toPageWorld = (work) => {
    if (work.js.length === 0 && work.scriptlets.length === 0) return;
    const ran = chrome.runtime.sendMessage({ name: 'runInPage', userInfo: work })
      .then((result) => {
        if (!result) return false;
        work.scriptlets.forEach((call, i) => {
          if (result.scriptlets[i] || missing.has(call.name)) return;
          missing.add(call.name);
          console.warn('Scriptlet not available, skipped: ' + call.name);
        });
        return true;
      })
      .catch(() => false);
    awaitDone(ran);
  };

  // What this frame has applied: a rule that comes again (the site's kept rules, then
  // the answer to the request) is applied once.
  const applied = { css: new Set(), extended: new Set(), js: new Set(), scriptlets: new Set() };
  const fresh = (items, set, key) => items.filter((item) => {
    const k = key ? key(item) : item;
    if (set.has(k)) return false;
    set.add(k);
    return true;
  });

  // The browser adds the style sheet for the rules `css` as the user's own: no script of
  // the page sees it or takes it away, and it stays over a document the page writes
  // anew. What was added, to take it away again ({rules, sheet: the text added, or
  // null}), or null when there was nothing to add.
  const addStyle = (css) => {
    if (css.length === 0) return null;
    const sheet = chrome.runtime.sendMessage({ name: 'insertStyle', userInfo: { rules: css } })
      .then((added) => (added && typeof added.css === 'string' ? added : null), () => null);
    awaitDone(sheet.then((added) => added !== null));
    return { rules: css, sheet };
  };
  const removeStyle = (style) => style.sheet.then((added) => {
    if (added && added.css) post('removeStyle', { css: added.css, rules: style.rules });
  });

  const reported = new Set();
  const reportBadRule = (text, error) => {
    if (reported.has(text)) return;
    reported.add(text);
    console.warn('Extended CSS rule skipped: ' + text + ' (' + error.message + ')');
  };

  let applier = null;
  // What the frame made of its rules, in the extension's own world (no script of the
  // page sees it; the browser's developer tools and the tests do): 'applied' once the
  // answer came, everything of it ran and the document is parsed, 'nothing' when it had
  // nothing to apply, 'failed' when something could not run.
  let settleRules;
  globalThis.__tessivaRules = new Promise((resolve) => { settleRules = resolve; });
  let markParsed;
  const parsed = new Promise((resolve) => { markParsed = resolve; });
  if (document.readyState !== 'loading') markParsed();
  // Registered before any script of the page: the page's own handlers find the
  // extended CSS applied to the whole document.
  document.addEventListener('DOMContentLoaded', () => {
    if (applier) applier.apply();
    markParsed();
  }, { once: true });
  const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
  const scriptletKey = (call) => JSON.stringify([call.name, call.args]);
  // `ran`: what of the payload the page's world ran already ({js, scriptlets}). The
  // style sheet it added, if any.
  const apply = (payload, verbose, ran) => {
    const css = strings(payload.css);
    const { Applier, isRemovalRule } = globalThis.TessivaExtendedCss;
    // A style sheet cannot remove elements: those rules go to the applier.
    const style = addStyle(fresh(css.filter((rule) => !isRemovalRule(rule)), applied.css));
    const extended = strings(payload.extendedCss).concat(css.filter(isRemovalRule));
    const scriptlets = (Array.isArray(payload.scriptlets) ? payload.scriptlets : [])
      .filter((call) => call && typeof call.name === 'string');
    const js = fresh(strings(payload.js), applied.js);
    const calls = fresh(scriptlets, applied.scriptlets, scriptletKey);
    const work = { js: ran.js ? [] : js, scriptlets: ran.scriptlets ? [] : calls };
    if (work.js.length > 0 || work.scriptlets.length > 0) toPageWorld(work);
    if (fresh(extended, applied.extended).length > 0 || !applier) {
      if (applier) applier.stop();
      // Matches as the document comes in, and once more when it is whole.
      applier = new Applier(Array.from(applied.extended), { onError: reportBadRule });
      applier.start();
    }
    if (verbose) console.debug('Advanced rules applied', payload);
    return style;
  };

  // The site's rules, handed over by its registered script in the page's world at
  // document start, before any script of the page. They are applied at once, but a
  // page's script can send the same event: what it claims stands only once the worker
  // brings the same secret (with the kept rules, or with the answer). An unconfirmed
  // hand-over is undone.
  let handover = null;  // {secret, style}
  const takeSiteRules = (event) => {
    document.removeEventListener('tessiva:site-rules', takeSiteRules);
    let kept;
    try { kept = JSON.parse(event.detail); } catch (e) { return; }
    if (!kept || !kept.payload || typeof kept.payload !== 'object' || typeof kept.secret !== 'string') return;
    handover = { secret: kept.secret, style: apply(kept.payload, false, { js: true, scriptlets: kept.scriptletsRan === true }) };
    // The browser's sheet is in: the page world's stand-in goes.
    if (handover.style) {
      handover.style.sheet.then((added) => { if (added) document.dispatchEvent(new CustomEvent('tessiva:site-styles')); });
    }
  };
  // The page's unconfirmed hand-over goes: its style sheet, its extended CSS and what
  // it named as done.
  const undoHandover = () => {
    if (handover.style) removeStyle(handover.style);
    Object.values(applied).forEach((set) => set.clear());
    if (applier) {
      // Matching nothing gives every element it styled its own style back.
      applier.rules = [];
      applier.apply();
      applier.stop();
    }
    applier = null;
  };
  const confirmHandover = (secret) => {
    document.removeEventListener('tessiva:site-rules', takeSiteRules);
    if (handover && (typeof secret !== 'string' || secret !== handover.secret)) undoHandover();
    handover = null;
  };
  document.addEventListener('tessiva:site-rules', takeSiteRules);

  chrome.runtime.onMessage.addListener((message) => {
    if (!message || typeof message.name !== 'string') return;
    const userInfo = message.userInfo || {};
    if (message.name === 'keptRules' && userInfo.requestId === requestId) {
      // The site's rules from the worker: what its registered script did not run (it
      // may not have been in place yet) runs now, before the host's answer.
      confirmHandover(userInfo.secret);
      apply(userInfo.payload || {}, false, { js: false, scriptlets: false });
    } else if (message.name === 'requestRules' && userInfo.requestId === requestId) {
      confirmHandover(userInfo.keptSecret);
      apply(userInfo.payload || {}, userInfo.verbose === true, { js: false, scriptlets: false });
      // Settled once the answer came and everything ran: a hand-over alone says nothing of it.
      const anything = Object.values(applied).some((set) => set.size > 0);
      Promise.all([pageWorldDone, parsed]).then(([done]) => {
        if (!done) console.warn('Advanced rules could not all run in the page');
        settleRules(!done ? 'failed' : anything ? 'applied' : 'nothing');
      });
    } else if (message.name === 'blockElementPing' && window === window.top) {
      post('blockElementPong');
    } else if (message.name === 'blockElement' && window === window.top) {
      globalThis.TessivaElementPicker.start((rule) => post('ruleResponse', { rule }));
    } else if (message.name === 'brakvelExtraData' && typeof userInfo.script === 'string' && window === window.top) {
      toPageWorld({ js: [userInfo.script], scriptlets: [] });
    }
  });

  let topUrl = '';
  try { topUrl = window.top.location.href; } catch (e) { }
  // A frame the page made itself (about:blank, srcdoc) gets the rules of its creator.
  const isWeb = (url) => /^https?:/.test(url);
  const pageUrl = isWeb(location.href) || !isWeb(origin) ? location.href : origin + '/';
  // While the browser is starting, the extension's worker may not take messages yet:
  // the request is sent again a few times.
  const requestRules = (attempt) => {
    chrome.runtime.sendMessage({ name: 'requestRules',
                                 userInfo: { requestId, url: pageUrl, origin, topUrl, requestedAt: Date.now() } })
      .catch(() => { if (attempt < 5) setTimeout(() => requestRules(attempt + 1), 100 * attempt); });
  };
  requestRules(1);
  if (window === window.top) post('getBrakvelExtraData', { requestId });
})();
