// The rules a site's pages got last time, kept in the browser as a user script of the
// site's own: the browser runs it at document start in the page's world, before the
// page's first script. The answer to each top page's request replaces it (or drops it
// when the page gets nothing); a switch in the popup drops them all before the page
// reloads. The payloads are kept in the extension's storage too: a browser that loads
// the extension anew at its start forgets the user scripts, and the worker, started with
// the browser, registers them again. A site never seen before, or a browser where user
// scripts are not allowed, gets its rules from the request alone.
'use strict';

const SITE_RULES_PREFIX = 'site-rules:';
// Sites kept at most; the ones learnt longest ago go first.
const SITE_RULES_LIMIT = 500;
const SITE_RULES_KEY = 'siteRules';  // host -> payload, learnt longest ago first

const siteRulesRequests = new Map();  // requestId -> host of a top page's request
let siteRulesWork = Promise.resolve();  // registrations change one after the other

// User scripts exist only once the user allowed them for the extension.
const userScriptsAllowed = () => {
  try {
    return typeof chrome.userScripts !== 'undefined' && typeof chrome.userScripts.register === 'function';
  } catch (e) {
    return false;
  }
};

const siteRulesHost = (url) => {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.hostname : null;
  } catch (e) {
    return null;
  }
};

const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);

const isEmptyPayload = (payload) =>
  ['css', 'extendedCss', 'js', 'scriptlets'].every((key) => !Array.isArray(payload[key]) || payload[key].length === 0);

// The page's world at document start: each script rule as a script of its own (one
// that fails to parse takes no other with it), then the scriptlets through the runner
// the extension put there first, then the whole payload to the extension's content
// script, which adds the style sheets and starts the extended CSS.
const siteRulesSources = (payload) => {
  const sources = strings(payload.js).map((code) => ({ code: 'try { (function () {\n' + code + '\n})(); } catch (e) { }' }));
  const handover = (rules) => {
    const runner = globalThis.__tessivaScriptlets;
    if (runner) {
      for (const call of rules.scriptlets || []) {
        try { runner.run(call.name, call.args); } catch (e) { }
      }
    }
    document.dispatchEvent(new CustomEvent('tessiva:site-rules',
                                           { detail: JSON.stringify({ payload: rules, scriptletsRan: !!runner }) }));
  };
  sources.push({ code: '(' + handover.toString() + ')(' + JSON.stringify(payload) + ');' });
  return sources;
};

const queueSiteRules = (work) => {
  siteRulesWork = siteRulesWork.then(work).catch((e) => console.warn('Site rules: ' + e.message));
  return siteRulesWork;
};

const storedSiteRules = async () => {
  const stored = await chrome.storage.local.get(SITE_RULES_KEY);
  const kept = stored[SITE_RULES_KEY];
  return kept && typeof kept === 'object' && !Array.isArray(kept) ? kept : {};
};

const siteRulesScript = (host, payload) => ({
  id: SITE_RULES_PREFIX + host, matches: ['*://' + host + '/*'], js: siteRulesSources(payload),
  runAt: 'document_start', world: 'MAIN', allFrames: false,
});

const registeredSiteRules = async () => new Set((await chrome.userScripts.getScripts()).map((script) => script.id)
  .filter((id) => id.startsWith(SITE_RULES_PREFIX)));

const keepSiteRules = (host, payload) => queueSiteRules(async () => {
  if (!userScriptsAllowed()) return;
  const id = SITE_RULES_PREFIX + host;
  const registered = await registeredSiteRules();
  const kept = await storedSiteRules();
  delete kept[host];
  if (isEmptyPayload(payload)) {
    if (registered.has(id)) await chrome.userScripts.unregister({ ids: [id] });
  } else {
    const script = siteRulesScript(host, payload);
    if (registered.has(id)) await chrome.userScripts.update([script]);
    else await chrome.userScripts.register([script]);
    kept[host] = payload;
    const hosts = Object.keys(kept);
    const dropped = hosts.slice(0, Math.max(0, hosts.length - SITE_RULES_LIMIT));
    dropped.forEach((h) => delete kept[h]);
    const droppedIds = dropped.map((h) => SITE_RULES_PREFIX + h).filter((i) => registered.has(i));
    if (droppedIds.length > 0) await chrome.userScripts.unregister({ ids: droppedIds });
  }
  await chrome.storage.local.set({ [SITE_RULES_KEY]: kept });
});

// What every site kept goes; the next page of each asks again.
const forgetSiteRules = () => queueSiteRules(async () => {
  await chrome.storage.local.set({ [SITE_RULES_KEY]: {} });
  if (!userScriptsAllowed()) return;
  const ids = Array.from(await registeredSiteRules());
  if (ids.length > 0) await chrome.userScripts.unregister({ ids });
});

// Registers again what the extension's storage keeps and the browser forgot.
const restoreSiteRules = () => queueSiteRules(async () => {
  if (!userScriptsAllowed()) return;
  const registered = await registeredSiteRules();
  const missing = Object.entries(await storedSiteRules())
    .filter(([host]) => !registered.has(SITE_RULES_PREFIX + host))
    .map(([host, payload]) => siteRulesScript(host, payload));
  if (missing.length > 0) await chrome.userScripts.register(missing);
});

// A top page's request for its rules: its answer is the site's to keep.
const noteRulesRequest = (sender, userInfo) => {
  if (sender.frameId !== 0 || typeof userInfo.requestId !== 'string') return;
  const host = siteRulesHost(userInfo.url);
  if (host) siteRulesRequests.set(userInfo.requestId, host);
};

const noteRulesAnswer = (userInfo) => {
  const host = userInfo && siteRulesRequests.get(userInfo.requestId);
  if (!host) return;
  siteRulesRequests.delete(userInfo.requestId);
  if (userInfo.payload && typeof userInfo.payload === 'object') keepSiteRules(host, userInfo.payload);
};
