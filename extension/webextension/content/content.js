// The extension's script in every frame: asks the extension host (through the
// service worker) for the frame's advanced rules and applies them: style sheets
// here, extended CSS with the extension's own applier, scripts and scriptlets in the
// page's world. It also runs the element picker and the companion script.
(function () {
  'use strict';
  if (globalThis.__tessivaContent) return;
  globalThis.__tessivaContent = true;

  const requestId = 'rules-' + Math.random().toString(36).slice(2);
  const post = (name, userInfo) => {
    chrome.runtime.sendMessage({ name, userInfo: userInfo || {} }).catch(() => {});
  };

  const toPageWorld = (work) => {
    document.dispatchEvent(new CustomEvent('tessiva:page-world', { detail: JSON.stringify(work) }));
  };

  const addStyle = (css) => {
    if (css.length === 0) return;
    const style = document.createElement('style');
    style.textContent = css.join('\n');
    (document.head || document.documentElement).appendChild(style);
  };

  const reported = new Set();
  const reportBadRule = (text, error) => {
    if (reported.has(text)) return;
    reported.add(text);
    console.warn('Extended CSS rule skipped: ' + text + ' (' + error.message + ')');
  };

  let applier = null;
  const apply = (payload, verbose) => {
    const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
    const css = strings(payload.css);
    const { Applier, isRemovalRule } = globalThis.TessivaExtendedCss;
    // A style sheet cannot remove elements: those rules go to the applier.
    addStyle(css.filter((rule) => !isRemovalRule(rule)));
    const extended = strings(payload.extendedCss).concat(css.filter(isRemovalRule));
    if (applier) applier.stop();
    applier = new Applier(extended, { onError: reportBadRule });
    const startApplier = () => {
      applier.start();
      document.documentElement.setAttribute('data-tessiva-rules', 'applied');
    };
    toPageWorld({ js: strings(payload.js), scriptlets: Array.isArray(payload.scriptlets) ? payload.scriptlets : [] });
    if (verbose) console.debug('Advanced rules applied', payload);
    if (document.readyState === 'loading' && extended.length > 0) {
      // Matched once the document is whole, then as it changes.
      applier.apply();
      document.addEventListener('DOMContentLoaded', startApplier, { once: true });
    } else {
      startApplier();
    }
  };

  chrome.runtime.onMessage.addListener((message) => {
    if (!message || typeof message.name !== 'string') return;
    const userInfo = message.userInfo || {};
    if (message.name === 'requestRules' && userInfo.requestId === requestId) {
      apply(userInfo.payload || {}, userInfo.verbose === true);
    } else if (message.name === 'blockElementPing' && window === window.top) {
      post('blockElementPong');
    } else if (message.name === 'blockElement' && window === window.top) {
      globalThis.TessivaElementPicker.start((rule) => post('ruleResponse', { rule }));
    } else if (message.name === 'brakvelExtraData' && typeof userInfo.script === 'string' && window === window.top) {
      toPageWorld({ js: [userInfo.script] });
    }
  });

  let topUrl = '';
  try { topUrl = window.top.location.href; } catch (e) { }
  post('requestRules', { requestId, url: location.href, topUrl, requestedAt: Date.now() });
  if (window === window.top) post('getBrakvelExtraData', { requestId });
})();
