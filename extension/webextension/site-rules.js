// Every site's advanced rules, registered with the browser before any visit. The host
// sends them with each state of what sites get ("siteRulesState" with its catalog: the
// rules of a host no rule names, and those of each host that gets others), and the
// worker puts them in place as user scripts: the browser runs those at document start,
// in the page's world and in every frame, before any script of the page, and keeps
// them across its restarts. The payloads are kept in the extension's storage too: a
// browser that loads the extension anew at its start forgets the user scripts, and the
// worker, started with the browser, registers them again. A frame's request still
// goes to the host: what its answer adds (a rule for the page's address alone) runs
// when it arrives.
'use strict';

// A listed host's rules: "site-rules:<host>", and "site-rules:*" for every other host.
const SITE_RULES_PREFIX = 'site-rules:';
// The scriptlet runner and the hand-over, as the manifest's page-world script has them
// too: at its start the browser may run user scripts before that script is in place.
const SITE_RUNNER_ID = 'site-runner';
const ANY_HOST = '*';
const SITE_RULES_KEY = 'siteRulesCatalog';  // {generic, hosts}
const SITE_RULES_SECRET_KEY = 'siteRulesSecret';
// The form of the registrations; registrations of another form go.
const SITE_RULES_FORMAT_KEY = 'siteRulesFormat';
const SITE_RULES_FORMAT = 5;
// What the host last said sites get.
const SITE_RULES_STATE_KEY = 'siteRulesState';
// Whether the browser's registrations are whole and those of the stored catalog.
const SITE_RULES_IN_STEP_KEY = 'siteRulesInStep';

const siteRulesRequests = new Set();  // requestIds of the frames' requests
let siteRules = { generic: null, hosts: {} };
let siteRulesSecretValue = '';
let siteRulesWork = Promise.resolve();  // registrations change one after the other
// Whether the browser's registrations are those of the catalog in memory. The user
// may allow user scripts at any time, and the browser tells no one: the next request
// of a frame brings them in step then.
let siteRulesInStep = false;

const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);

const isEmptyPayload = (payload) => !payload ||
  ['css', 'extendedCss', 'js', 'scriptlets'].every((key) => !Array.isArray(payload[key]) || payload[key].length === 0);

// The host whose rules a frame at `url` gets: its own for http and https, its
// creator's (`origin`) for a frame of its own making (about:blank, srcdoc).
const siteRulesHost = (url, origin) => {
  for (const candidate of [url, origin]) {
    try {
      const parsed = new URL(candidate);
      if (parsed.protocol === 'http:' || parsed.protocol === 'https:') return parsed.hostname;
    } catch (e) { /* the next candidate */ }
  }
  return null;
};

// Only names a match pattern takes as they stand; a host of another form gets its
// rules from its request.
const isPatternHost = (host) => /^[a-z0-9_-]+(\.[a-z0-9_-]+)*$/.test(host);
const isAddress = (host) => /^[0-9.]+$/.test(host);
const hostPatterns = (host) => (host === ANY_HOST ? ['*://*/*']
  : isAddress(host) ? ['*://' + host + '/*'] : ['*://' + host + '/*', '*://*.' + host + '/*']);

// The most specific of `hosts` (an object keyed by host) that `hostname` is or lies
// under; null for none.
const mostSpecificHost = (hosts, hostname) => {
  for (let host = hostname; host;) {
    if (Object.prototype.hasOwnProperty.call(hosts, host)) return host;
    const dot = host.indexOf('.');
    if (dot < 0) break;
    host = host.slice(dot + 1);
  }
  return null;
};

// The rules a frame of `hostname` gets from the catalog: {host, payload}, or null.
const siteRulesFor = (catalog, hostname) => {
  const host = mostSpecificHost(catalog.hosts, hostname);
  if (host) return { host, payload: catalog.hosts[host] };
  return isEmptyPayload(catalog.generic) ? null : { host: ANY_HOST, payload: catalog.generic };
};

// A site's secret: its registered script shows it to the content script with what it
// ran, and the worker's messages bring it, so a hand-over that a page's own script made
// up is told apart.
const newSiteRulesSecret = () => {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
};

// The registrations that put `catalog` in place: the runner, then one per listed host
// and one for every other host. A page matches one of them alone (a host's leaves out
// the listed hosts under it), so a change of its rules is one change of one
// registration. Each holds the hand-over, then each script rule as a source of its
// own, so that no rule's text changes how another runs.
const siteRulesScripts = (catalog, secret) => {
  const hosts = Object.keys(catalog.hosts).filter(isPatternHost);
  const known = new Set(hosts);
  // The listed hosts under each listed host: its rules do not hold there.
  const under = new Map();
  for (const host of hosts) {
    for (let dot = host.indexOf('.'); dot >= 0; dot = host.indexOf('.', dot + 1)) {
      const parent = host.slice(dot + 1);
      if (!known.has(parent)) continue;
      if (!under.has(parent)) under.set(parent, []);
      under.get(parent).push(host);
    }
  }
  const script = (host, payload, excluded) => {
    const registration = {
      id: SITE_RULES_PREFIX + host, matches: hostPatterns(host), runAt: 'document_start', world: 'MAIN', allFrames: true,
      js: [{ code: '(() => { const handover = globalThis.__tessivaHandover; delete globalThis.__tessivaHandover; ' +
                   'if (handover) handover(' + JSON.stringify(payload) + ', ' + JSON.stringify(secret) + '); })();' }]
        .concat(strings(payload.js).map((code) => ({ code }))),
    };
    const excludeMatches = excluded.flatMap(hostPatterns);
    if (excludeMatches.length > 0) registration.excludeMatches = excludeMatches;
    return registration;
  };
  const scripts = hosts.filter((host) => !isEmptyPayload(catalog.hosts[host]))
    .map((host) => script(host, catalog.hosts[host], under.get(host) || []));
  if (!isEmptyPayload(catalog.generic)) scripts.push(script(ANY_HOST, catalog.generic, hosts));
  // The runner alone is of no use.
  if (scripts.length === 0) return [];
  // The hand-over goes with the runner, once: a host's registration holds its rules
  // alone, which keeps the browser's many registrations small.
  const runner = [{ file: 'scriptlets-runner.js' }, { file: 'site-handover.js' }];
  return [{ id: SITE_RUNNER_ID, matches: ['*://*/*'], js: runner, runAt: 'document_start', world: 'MAIN', allFrames: true }]
    .concat(scripts);
};

const queueSiteRules = (work) => {
  siteRulesWork = siteRulesWork.then(work).catch((e) => console.warn('Site rules: ' + e.message));
  return siteRulesWork;
};

const isOwnScript = (id) => id === SITE_RUNNER_ID || id.startsWith(SITE_RULES_PREFIX);

// Registers the catalog in memory from nothing: whatever of ours the browser has goes.
const registerAllSiteRules = async (wanted) => {
  const ours = (await chrome.userScripts.getScripts()).map((script) => script.id).filter(isOwnScript);
  if (ours.length > 0) await chrome.userScripts.unregister({ ids: ours });
  if (wanted.length > 0) await chrome.userScripts.register(wanted);
};

// Brings the browser's registrations in step with the catalog in memory. `previous`:
// the catalog registered before, when it is known to be whole in the browser; then only
// what differs changes, in three calls back to back (the registrations that go, the
// changed ones, the new ones), without reading back the browser's many registrations.
const registerSiteRules = async (previous) => {
  siteRulesInStep = false;
  if (!userScriptsAllowed()) {
    await chrome.storage.local.set({ [SITE_RULES_KEY]: siteRules, [SITE_RULES_IN_STEP_KEY]: false });
    return;
  }
  const wanted = siteRulesScripts(siteRules, siteRulesSecretValue);
  const [runner] = previous ? await chrome.userScripts.getScripts({ ids: [SITE_RUNNER_ID] }) : [];
  let change = null;  // null: everything anew
  if (runner) {
    const before = new Map(siteRulesScripts(previous, siteRulesSecretValue).map((s) => [s.id, JSON.stringify(s)]));
    const wantedIds = new Set(wanted.map((s) => s.id));
    change = {
      stale: Array.from(before.keys()).filter((id) => !wantedIds.has(id)),
      changed: wanted.filter((s) => before.has(s.id) && before.get(s.id) !== JSON.stringify(s)),
      added: wanted.filter((s) => !before.has(s.id)),
    };
    if (Object.values(change).every((list) => list.length === 0)) {
      siteRulesInStep = true;
      return;
    }
  }
  await chrome.storage.local.set({ [SITE_RULES_IN_STEP_KEY]: false });
  if (!change) {
    await registerAllSiteRules(wanted);
  } else {
    try {
      if (change.stale.length > 0) await chrome.userScripts.unregister({ ids: change.stale });
      if (change.changed.length > 0) await chrome.userScripts.update(change.changed);
      if (change.added.length > 0) await chrome.userScripts.register(change.added);
    } catch (e) {
      // The browser's registrations were not the ones known (changed from outside).
      await registerAllSiteRules(wanted);
    }
  }
  siteRulesInStep = true;
  // The catalog kept is the one registered.
  await chrome.storage.local.set({ [SITE_RULES_KEY]: siteRules, [SITE_RULES_IN_STEP_KEY]: true });
};

// Registers the catalog in memory unless it is already (after the user allowed user
// scripts, say).
const bringSiteRulesInStep = () => queueSiteRules(async () => {
  if (!siteRulesInStep) await registerSiteRules(null);
});

const validCatalog = (catalog) => {
  const hosts = {};
  const raw = catalog && typeof catalog.hosts === 'object' && !Array.isArray(catalog.hosts) ? catalog.hosts : {};
  // A host listed with nothing (allowlisted under a host with rules) stays listed.
  for (const [host, payload] of Object.entries(raw)) {
    if (payload && typeof payload === 'object' && !Array.isArray(payload)) hosts[host] = payload;
  }
  const generic = catalog && catalog.generic && typeof catalog.generic === 'object' ? catalog.generic : null;
  return { generic, hosts };
};

// The host's word on what sites get now, with every site's rules under it: they
// replace what was registered before, before any later message is handled.
const noteSiteRulesState = (state, catalog) => {
  if (typeof state !== 'string') return Promise.resolve();
  return queueSiteRules(async () => {
    const previous = siteRulesInStep ? siteRules : null;
    siteRules = validCatalog(catalog);
    await registerSiteRules(previous);
    await chrome.storage.local.set({ [SITE_RULES_STATE_KEY]: state });
  });
};

// Takes up what the extension's storage keeps and registers again what the browser
// forgot.
const restoreSiteRules = () => queueSiteRules(async () => {
  const stored = await chrome.storage.local.get([SITE_RULES_KEY, SITE_RULES_SECRET_KEY, SITE_RULES_FORMAT_KEY,
                                                 SITE_RULES_IN_STEP_KEY]);
  siteRulesSecretValue = typeof stored[SITE_RULES_SECRET_KEY] === 'string' ? stored[SITE_RULES_SECRET_KEY] : '';
  if (!siteRulesSecretValue) {
    siteRulesSecretValue = newSiteRulesSecret();
    await chrome.storage.local.set({ [SITE_RULES_SECRET_KEY]: siteRulesSecretValue });
  }
  let previous = null;  // what the browser has, when it is known
  if (stored[SITE_RULES_FORMAT_KEY] !== SITE_RULES_FORMAT) {
    // An older version's registrations and what it kept go.
    await chrome.storage.local.remove(['siteRules', 'siteRulesOrder', SITE_RULES_KEY, SITE_RULES_STATE_KEY]);
    await chrome.storage.local.set({ [SITE_RULES_FORMAT_KEY]: SITE_RULES_FORMAT });
  } else {
    siteRules = validCatalog(stored[SITE_RULES_KEY]);
    if (stored[SITE_RULES_IN_STEP_KEY] === true) previous = siteRules;
  }
  await registerSiteRules(previous);
});

// A frame's request for its rules: the frame gets its site's rules from the worker at
// once, so that a frame that started before its registration was in place (the
// browser starting, a busy machine) runs them before the host's answer.
const noteRulesRequest = (sender, userInfo) => {
  if (typeof userInfo.requestId !== 'string') return;
  const host = siteRulesHost(userInfo.url, userInfo.origin);
  if (!host) return;
  siteRulesRequests.add(userInfo.requestId);
  if (!siteRulesInStep) bringSiteRulesInStep();
  queueSiteRules(async () => {
    const rules = siteRulesFor(siteRules, host);
    if (!rules || isEmptyPayload(rules.payload)) return;
    const options = typeof sender.documentId === 'string' ? { documentId: sender.documentId } : { frameId: sender.frameId };
    chrome.tabs.sendMessage(sender.tab.id, {
      name: 'keptRules', userInfo: { requestId: userInfo.requestId, payload: rules.payload, secret: siteRulesSecretValue },
    }, options).catch(() => {});
  });
};

// The answer to a frame's request, on its way to the frame: it brings the secret of
// the registered scripts, so the frame knows its hand-over for the extension's own.
const noteRulesAnswer = async (userInfo) => {
  if (!userInfo || !siteRulesRequests.delete(userInfo.requestId)) return userInfo;
  await siteRulesWork;
  return siteRulesSecretValue ? Object.assign({}, userInfo, { keptSecret: siteRulesSecretValue }) : userInfo;
};

if (typeof module !== 'undefined') module.exports = { siteRulesFor, siteRulesScripts, siteRulesHost };
