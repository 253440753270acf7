// The rules a site's pages got last time, kept in the browser as a user script of the
// site's own: the browser runs it at document start in the page's world, before the
// page's first script. The site's next top page gets them from the worker as well, at
// once on its request: a kept script that the browser had not registered yet when the
// page started (the browser starting, a busy machine) loses nothing. The answer to
// each top page's request replaces it (or drops it when the page gets nothing); a
// switch in the popup, and every change of what sites get that the host reports
// (protection, advanced blocking, a new build of the rules), drop them all before the
// next load. The payloads are kept in the extension's storage too: a browser that
// loads the extension anew at its start forgets the user scripts, and the worker,
// started with the browser, registers them again. A site never seen before, or a
// browser where user scripts are not allowed, gets its rules from the request alone.
'use strict';

const SITE_RULES_PREFIX = 'site-rules:';
// Sites kept at most; the ones used longest ago go first.
const SITE_RULES_LIMIT = 500;
const SITE_RULES_KEY = 'siteRules';  // host -> {payload, secret}
// The form of the kept scripts; kept rules of another form go.
const SITE_RULES_FORMAT_KEY = 'siteRulesFormat';
const SITE_RULES_FORMAT = 2;
// The hosts kept, used longest ago first. Kept apart: the storage hands objects back
// with their keys sorted, not in the order they were added.
const SITE_RULES_ORDER_KEY = 'siteRulesOrder';
// What the host last said sites get; kept rules learnt under another state go.
const SITE_RULES_STATE_KEY = 'siteRulesState';

const siteRulesRequests = new Map();  // requestId -> {host, generation} of a top page's request
// Counts the times every kept site was dropped: an answer to a request made before the
// last drop may come from what held then, and is not kept.
let siteRulesGeneration = 0;
let siteRulesWork = Promise.resolve();  // registrations change one after the other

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

// `order` with `host` moved to its end (the most recently used), then the hosts beyond
// `limit` from its front: {order, dropped}.
const siteRulesUse = (order, host, limit) => {
  const next = order.filter((h) => h !== host);
  next.push(host);
  const dropped = next.splice(0, Math.max(0, next.length - limit));
  return { order: next, dropped };
};

// A site's secret: its kept script shows it to the content script with what it ran,
// and the answer to the page's request brings it from the worker, so a hand-over that a
// page's own script made up is told apart.
const siteRulesSecret = () => {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
};

// The page's world at document start, before any script of the page (and after the
// manifest's scriptlet runner): the scriptlets through the runner, taken from the
// page's world before a page could see or replace it, with the whole payload handed to
// the extension's content script, which adds the style sheets and starts the extended
// CSS; then each script rule as code of its own, so that no rule's text changes how
// another runs.
const siteRulesSources = (payload, secret) => {
  const handover = (rules, key) => {
    const runner = globalThis.__tessivaScriptlets;
    delete globalThis.__tessivaScriptlets;
    if (runner) runner.runAll(rules.scriptlets || []);
    document.dispatchEvent(new CustomEvent('tessiva:site-rules',
                                           { detail: JSON.stringify({ payload: rules, scriptletsRan: !!runner, secret: key }) }));
  };
  return [{ code: '(' + handover.toString() + ')(' + JSON.stringify(payload) + ', ' + JSON.stringify(secret) + ');' }]
    .concat(strings(payload.js).map((code) => ({ code })));
};

const queueSiteRules = (work) => {
  siteRulesWork = siteRulesWork.then(work).catch((e) => console.warn('Site rules: ' + e.message));
  return siteRulesWork;
};

// {kept: host -> {payload, secret}, order: hosts used longest ago first}. Entries of
// another form (an older version's) are left out.
const storedSiteRules = async () => {
  const stored = await chrome.storage.local.get([SITE_RULES_KEY, SITE_RULES_ORDER_KEY]);
  const raw = stored[SITE_RULES_KEY];
  const kept = {};
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [host, entry] of Object.entries(raw)) {
      if (entry && typeof entry === 'object' && entry.payload && typeof entry.payload === 'object' &&
          typeof entry.secret === 'string') {
        kept[host] = entry;
      }
    }
  }
  const order = strings(stored[SITE_RULES_ORDER_KEY]).filter((host) => kept[host]);
  for (const host of Object.keys(kept)) if (!order.includes(host)) order.unshift(host);
  return { kept, order };
};

const siteRulesScript = (host, entry) => ({
  id: SITE_RULES_PREFIX + host, matches: ['*://' + host + '/*'], js: siteRulesSources(entry.payload, entry.secret),
  runAt: 'document_start', world: 'MAIN', allFrames: false,
});

const registeredSiteRules = async () => new Set((await chrome.userScripts.getScripts()).map((script) => script.id)
  .filter((id) => id.startsWith(SITE_RULES_PREFIX)));

// The secret the site's kept script carries now (what its page ran with); '' if none.
const keptSiteRulesSecret = (host) => queueSiteRules(async () => {
  const { kept } = await storedSiteRules();
  return kept[host] ? kept[host].secret : '';
});

// `generation`: the drops counted when the page asked (none: keep whatever came since).
const keepSiteRules = (host, payload, generation) => queueSiteRules(async () => {
  if (!userScriptsAllowed()) return;
  if (generation !== undefined && generation !== siteRulesGeneration) return;
  const id = SITE_RULES_PREFIX + host;
  const registered = await registeredSiteRules();
  let { kept, order } = await storedSiteRules();
  // A site keeps its secret while it is kept: a page that loads while its script is
  // being replaced still shows the one its answer brings.
  const secret = kept[host] ? kept[host].secret : siteRulesSecret();
  delete kept[host];
  order = order.filter((h) => h !== host);
  if (isEmptyPayload(payload)) {
    if (registered.has(id)) await chrome.userScripts.unregister({ ids: [id] });
  } else {
    const entry = { payload, secret };
    const script = siteRulesScript(host, entry);
    if (registered.has(id)) await chrome.userScripts.update([script]);
    else await chrome.userScripts.register([script]);
    kept[host] = entry;
    const used = siteRulesUse(order, host, SITE_RULES_LIMIT);
    order = used.order;
    used.dropped.forEach((h) => delete kept[h]);
    const droppedIds = used.dropped.map((h) => SITE_RULES_PREFIX + h).filter((i) => registered.has(i));
    if (droppedIds.length > 0) await chrome.userScripts.unregister({ ids: droppedIds });
  }
  await chrome.storage.local.set({ [SITE_RULES_KEY]: kept, [SITE_RULES_ORDER_KEY]: order });
});

const dropAllSiteRules = async () => {
  siteRulesGeneration += 1;
  siteRulesRequests.clear();
  await chrome.storage.local.set({ [SITE_RULES_KEY]: {}, [SITE_RULES_ORDER_KEY]: [] });
  if (!userScriptsAllowed()) return;
  const ids = Array.from(await registeredSiteRules());
  if (ids.length > 0) await chrome.userScripts.unregister({ ids });
};

// What every site kept goes; the next page of each asks again. Answers to requests
// made before are not kept: they may come from what held then.
const forgetSiteRules = () => queueSiteRules(dropAllSiteRules);

// The host's word on what sites get now: when it differs from the one the kept rules
// were learnt under, they all go. The first word heard only sets it: what was kept
// before came from the host that says it.
const noteSiteRulesState = (state) => {
  if (typeof state !== 'string') return Promise.resolve();
  return queueSiteRules(async () => {
    const stored = await chrome.storage.local.get(SITE_RULES_STATE_KEY);
    if (stored[SITE_RULES_STATE_KEY] === state) return;
    if (typeof stored[SITE_RULES_STATE_KEY] === 'string') await dropAllSiteRules();
    await chrome.storage.local.set({ [SITE_RULES_STATE_KEY]: state });
  });
};

// Registers again what the extension's storage keeps and the browser forgot, and lets
// go of registrations the storage no longer keeps.
const restoreSiteRules = () => queueSiteRules(async () => {
  const stored = await chrome.storage.local.get(SITE_RULES_FORMAT_KEY);
  if (stored[SITE_RULES_FORMAT_KEY] !== SITE_RULES_FORMAT) {
    await dropAllSiteRules();
    await chrome.storage.local.set({ [SITE_RULES_FORMAT_KEY]: SITE_RULES_FORMAT });
  }
  if (!userScriptsAllowed()) return;
  const registered = await registeredSiteRules();
  const { kept } = await storedSiteRules();
  const missing = Object.entries(kept)
    .filter(([host]) => !registered.has(SITE_RULES_PREFIX + host))
    .map(([host, entry]) => siteRulesScript(host, entry));
  if (missing.length > 0) await chrome.userScripts.register(missing);
  const stale = Array.from(registered).filter((id) => !kept[id.slice(SITE_RULES_PREFIX.length)]);
  if (stale.length > 0) await chrome.userScripts.unregister({ ids: stale });
});

// A top page's request for its rules: the site's kept rules go to the page at once,
// and the answer is the site's to keep.
const noteRulesRequest = (sender, userInfo) => {
  if (sender.frameId !== 0 || typeof userInfo.requestId !== 'string') return;
  const host = siteRulesHost(userInfo.url);
  if (!host) return;
  siteRulesRequests.set(userInfo.requestId, { host, generation: siteRulesGeneration });
  queueSiteRules(async () => {
    const { kept } = await storedSiteRules();
    if (!kept[host]) return;
    const options = typeof sender.documentId === 'string' ? { documentId: sender.documentId } : { frameId: 0 };
    chrome.tabs.sendMessage(sender.tab.id, {
      name: 'keptRules', userInfo: { requestId: userInfo.requestId, payload: kept[host].payload, secret: kept[host].secret },
    }, options).catch(() => {});
  });
};

// The answer to a page's request, on its way to the page: the answer of a top page
// gets the secret of the site's kept script it ran (before the answer replaces it), and
// becomes what the site keeps.
const noteRulesAnswer = async (userInfo) => {
  const request = userInfo && siteRulesRequests.get(userInfo.requestId);
  if (!request) return userInfo;
  siteRulesRequests.delete(userInfo.requestId);
  const secret = await keptSiteRulesSecret(request.host);
  if (userInfo.payload && typeof userInfo.payload === 'object') {
    keepSiteRules(request.host, userInfo.payload, request.generation);
  }
  return secret ? Object.assign({}, userInfo, { keptSecret: secret }) : userInfo;
};

if (typeof module !== 'undefined') module.exports = { siteRulesUse, siteRulesSources };
