// The script the extension puts into every page: it asks the extension host for the
// page's advanced rules and applies them (style sheets, scripts, scriptlets), answers
// the element picker's ping and runs the companion script when the host sends it.
// Extended selectors arrive with the rules but are not applied: WebKit cannot.
(function () {
  'use strict';
  if (window.__brakvelPageScript) return;
  window.__brakvelPageScript = true;

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brakvel;
  if (!handler) return;
  const post = (name, userInfo) => handler.postMessage({ name: name, userInfo: userInfo || {} });
  const requestId = 'rules-' + Math.random().toString(36).slice(2);
  const missingScriptlets = new Set();

  const addStyle = (css) => {
    if (css.length === 0) return;
    const style = document.createElement('style');
    style.textContent = css.join('\n');
    (document.head || document.documentElement).appendChild(style);
  };

  const runScript = (code) => {
    try { (0, Function)(code)(); } catch (e) { }
  };

  const runScriptlets = (scriptlets, verbose) => {
    const runner = window.__tessivaScriptlets;
    for (const { name, args } of scriptlets) {
      if (runner && runner.run(name, args)) continue;
      if (!missingScriptlets.has(name)) {
        missingScriptlets.add(name);
        console.warn('Scriptlet not available, skipped: ' + name);
      }
    }
  };

  const apply = (payload, verbose) => {
    addStyle(payload.css || []);
    (payload.js || []).forEach(runScript);
    runScriptlets(payload.scriptlets || [], verbose);
    if (verbose) console.debug('Advanced rules applied', payload);
    document.documentElement.setAttribute('data-brakvel-rules', 'applied');
    document.dispatchEvent(new CustomEvent('brakvel-rules-applied', { detail: payload }));
  };

  window.__brakvelReceive = (name, userInfo) => {
    if (name === 'requestRules' && userInfo && userInfo.requestId === requestId) {
      apply(userInfo.payload || {}, userInfo.verbose === true);
    } else if (name === 'blockElementPing') {
      post('blockElementPong');
    } else if (name === 'brakvelExtraData' && userInfo && typeof userInfo.script === 'string') {
      runScript(userInfo.script);
    }
  };

  let topUrl = '';
  try { topUrl = window.top.location.href; } catch (e) { }
  post('requestRules', { requestId: requestId, url: location.href, topUrl: topUrl, requestedAt: Date.now() });
  post('getBrakvelExtraData', { requestId: requestId });
})();
