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
  // anew. What was added ({rules, sheet: a promise of the text added, or null}), or null
  // when there was nothing to add.
  const addStyle = (css) => {
    if (css.length === 0) return null;
    const sheet = chrome.runtime.sendMessage({ name: 'insertStyle', userInfo: { rules: css } })
      .then((added) => (added && typeof added.css === 'string' ? added : null), () => null);
    awaitDone(sheet.then((added) => added !== null));
    return { rules: css, sheet };
  };

  const reported = new Set();
  const reportBadRule = (text, error) => {
    if (reported.has(text)) return;
    reported.add(text);
    console.warn('Extended CSS rule skipped: ' + text + ' (' + error.message + ')');
  };

  // This frame's own applier, of the extended rules no registration applies here.
  let applier = null;
  // Its style sheet goes in as the browser's own, of the user's origin; then the
  // elements it styles need no inline style of it.
  const placeExtendedSheet = () => {
    const sheet = applier.takeSheet();
    if (!sheet) return;
    chrome.runtime.sendMessage({ name: 'insertStyle', userInfo: { rules: [sheet.css] } })
      .then((added) => { if (added && typeof added.css === 'string') applier.sheetIn(sheet.blocks); }, () => {});
  };
  // What the frame made of its rules, in the extension's own world (no script of the
  // page sees it; the browser's developer tools and the tests do): 'applied' once the
  // answer came, everything of it ran and the document is parsed, 'nothing' when it had
  // nothing to apply, 'failed' when something could not run.
  let settleRules;
  globalThis.__tessivaRules = new Promise((resolve) => { settleRules = resolve; });
  let markParsed;
  const parsed = new Promise((resolve) => { markParsed = resolve; });
  if (document.readyState !== 'loading') markParsed();
  // Registered before any script of the page, on the window and capturing: every
  // DOMContentLoaded handler of the page finds the extended CSS applied to the whole
  // document.
  window.addEventListener('DOMContentLoaded', () => {
    if (applier) applier.apply();
    markParsed();
  }, { once: true, capture: true });
  const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
  const scriptletKey = (call) => JSON.stringify([call.name, call.args]);
  // `ran`: whether the page's world ran the payload's scripts and scriptlets already;
  // `extendedRan`: whether the site's extended-CSS registration applies its extended CSS.
  // The style sheet it added, if any.
  const apply = (payload, verbose, ran, extendedRan) => {
    const css = strings(payload.css);
    const { Applier, isRemovalRule, styleRuleOverPage } = globalThis.TessivaExtendedCss;
    // A style sheet cannot remove elements: those rules go to the applier.
    const style = addStyle(fresh(css.filter((rule) => !isRemovalRule(rule)), applied.css).map(styleRuleOverPage));
    const extended = strings(payload.extendedCss).concat(css.filter(isRemovalRule));
    const scriptlets = (Array.isArray(payload.scriptlets) ? payload.scriptlets : [])
      .filter((call) => call && typeof call.name === 'string');
    const js = fresh(strings(payload.js), applied.js);
    const calls = fresh(scriptlets, applied.scriptlets, scriptletKey);
    if (!ran && (js.length > 0 || calls.length > 0)) toPageWorld({ js, scriptlets: calls });
    if (extendedRan) extended.forEach((rule) => applied.extended.add(rule));
    const own = fresh(extended, applied.extended);
    if (own.length > 0) {
      // Matches as the document comes in, and once more when it is whole.
      if (!applier) applier = new Applier([], { onError: reportBadRule });
      applier.add(own);
      if (applier.observer) applier.apply();
      else applier.start();
      placeExtendedSheet();
    }
    if (verbose) console.debug('Advanced rules applied', payload);
    return style;
  };

  // The site's rules the worker keeps ("keptRules": those registered now, and those
  // registered before while a change may still be on its way to a document), each with
  // its state, and the state the document's registration ran (the worker reads it in
  // the extension's user-script world; `ran`, `extended`). The rules that ran here hold
  // for the whole document: their styles and extended CSS are added; when none ran (the
  // registration was not in place yet), the rules registered now run whole.
  // What holds: the answer's state it must agree with, null when no rules are kept.
  let settleState;
  const loadState = new Promise((resolve) => { settleState = resolve; });
  const takeKeptRules = (userInfo) => {
    const { now, before } = userInfo;
    globalThis.TessivaFrameCode.knownRefused(userInfo.refused);
    // A frame the page wrote ran its creator's registration as it was made (frame-code.js).
    const ranHere = (kept) => !!kept && typeof kept.ran === 'string' &&
      (kept.ran === userInfo.ran || kept.ran === globalThis.TessivaFrameCode.ran);
    const ran = [before, now].find(ranHere);
    const holds = ran || now;
    // The extended CSS that the site's registration applies is kept when it is of the
    // state that holds here (the worker ended one of another; this frame applies it then).
    const extendedRan = !!holds && typeof holds.extended === 'string' && holds.extended === userInfo.extended;
    if (!holds) return settleState(null);
    settleState(holds.ran);
    const style = apply(holds.payload || {}, false, !!ran, extendedRan);
    // The browser's sheet is in: the sheet that held the rules in a frame the page wrote
    // goes (the worker empties that of the document's registration).
    if (style) style.sheet.then((added) => { if (added) globalThis.TessivaFrameCode.emptyBridge(); });
  };

  chrome.runtime.onMessage.addListener((message) => {
    if (!message || typeof message.name !== 'string') return;
    const userInfo = message.userInfo || {};
    if (message.name === 'keptRules' && userInfo.requestId === requestId) {
      takeKeptRules(userInfo);
    } else if (message.name === 'requestRules' && userInfo.requestId === requestId) {
      // The answer adds what the kept rules lack (a rule for this address alone) when it
      // is of the same state; one of another state (a change on its way) is left out:
      // a document runs the rules of one state. A frame the worker keeps nothing for
      // (no web address) takes the answer as it is.
      const agrees = 'keptState' in userInfo ? loadState.then((state) => state === userInfo.keptState) : Promise.resolve(true);
      agrees.then((same) => {
        if (same) apply(userInfo.payload || {}, userInfo.verbose === true, false, false);
        // Settled once the answer came and everything ran.
        const anything = Object.values(applied).some((set) => set.size > 0);
        Promise.all([pageWorldDone, parsed]).then(([done]) => {
          if (!done) console.warn('Advanced rules could not all run in the page');
          settleRules(!done ? 'failed' : anything ? 'applied' : 'nothing');
        });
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
  // A frame the page made itself (about:blank, srcdoc) gets the rules of its creator; so
  // does one of no origin of its own (`data:`, a sandboxed srcdoc), whose creator is the
  // frame that holds it (the browser names its origin; no page can change it).
  const isWeb = (url) => /^https?:/.test(url);
  const ancestors = location.ancestorOrigins;
  const creator = !isWeb(origin) && !isWeb(location.href) && ancestors && ancestors.length > 0 ? ancestors[0] : origin;
  const pageUrl = isWeb(location.href) || !isWeb(creator) ? location.href : creator + '/';
  // While the browser is starting, the extension's worker may not take messages yet
  // (a busy machine, a large catalog to read): the request is sent again, at most once
  // a second, for a minute; the extended CSS and the answer's rules come with it.
  const requestRules = (attempt) => {
    chrome.runtime.sendMessage({ name: 'requestRules',
                                 userInfo: { requestId, url: pageUrl, origin: creator, topUrl, requestedAt: Date.now() } })
      .catch(() => { if (attempt < 60) setTimeout(() => requestRules(attempt + 1), Math.min(100 * attempt, 1000)); });
  };
  requestRules(1);
  if (window === window.top) post('getBrakvelExtraData', { requestId });
})();
