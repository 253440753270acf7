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
// The catalog in the extension's storage, a key for each site group and one for every
// other host: a change writes only the groups it touches.
const SITE_RULES_STORED_PREFIX = 'siteRulesStored:';
const SITE_RULES_STORED_GENERIC = SITE_RULES_STORED_PREFIX + 'generic';
const SITE_RULES_SECRET_KEY = 'siteRulesSecret';
// The form of the registrations; registrations of another form go.
const SITE_RULES_FORMAT_KEY = 'siteRulesFormat';
const SITE_RULES_FORMAT = 6;
// What the host last said sites get.
const SITE_RULES_STATE_KEY = 'siteRulesState';
// Whether the browser's registrations are whole and those of the stored catalog.
const SITE_RULES_IN_STEP_KEY = 'siteRulesInStep';

const siteRulesRequests = new Set();  // requestIds of the frames' requests
let siteRules = { generic: null, hosts: {} };
let siteRulesSecretValue = '';
let siteRulesStored = null;  // what the extension's storage has (key -> text), when known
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
// One pattern a host: `*.host` takes the host itself too. The browser's cost of any
// change grows with the number of patterns it holds.
const hostPattern = (host) => (host === ANY_HOST ? '*://*/*' : isAddress(host) ? '*://' + host + '/*' : '*://*.' + host + '/*');
// A pattern no page has, for a group without hosts: the browser takes no registration
// without one.
const NO_SITE_PATTERN = '*://no-site.invalid/*';

// The hosts with no script rule share a fixed number of registrations, each host in the
// group of its site (its last two labels), so that a change of rules is one change of
// registrations the browser has already: one call, which the browser applies whole. A
// host with script rules has a registration of its own: they run as sources of their
// own, on its pages alone.
const SITE_GROUPS = 64;
const siteGroupOf = (host) => {
  const site = isAddress(host) ? host : host.split('.').slice(-2).join('.');
  let hash = 2166136261;
  for (let i = 0; i < site.length; ++i) hash = Math.imul(hash ^ site.charCodeAt(i), 16777619) >>> 0;
  return hash % SITE_GROUPS;
};
const siteGroupId = (group) => SITE_RULES_PREFIX + 'group-' + group;
const hasScripts = (payload) => strings(payload.js).length > 0;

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

// The script that hands a page its rules: `rules` by host; the page's host (its
// creator's for a frame of its own making) takes those of the most specific one it is
// or lies under, and `fallback` when none. It runs before any script of the page, on
// the built-ins as the browser made them. As it starts, the browser runs the
// registrations in no fixed order: when the runner is not in yet, the rules wait for it.
const handoverCode = (rules, secret, fallback) => '(() => { ' +
  'const rules = ' + JSON.stringify(rules) + '; const fallback = ' + JSON.stringify(fallback || null) + '; ' +
  'const give = (payload) => { const handover = globalThis.__tessivaHandover; ' +
  'if (handover) { delete globalThis.__tessivaHandover; handover(payload, ' + JSON.stringify(secret) + '); } ' +
  'else if (!globalThis.__tessivaPending) globalThis.__tessivaPending = [payload, ' + JSON.stringify(secret) + ']; }; ' +
  'let host = location.hostname; if (!host) { try { host = new URL(origin).hostname; } catch (e) { host = \'\'; } } ' +
  'for (let at = host; at;) { if (Object.prototype.hasOwnProperty.call(rules, at)) return give(rules[at]); ' +
  'const dot = at.indexOf(\'.\'); if (dot < 0) break; at = at.slice(dot + 1); } ' +
  'if (fallback) give(fallback); })();';

// The registrations that put `catalog` in place: the runner, the site groups (always
// all of them), one for each host with script rules and one for every other host. A
// page matches one of them alone (each leaves out the listed hosts under its own that
// are not its own), so a change of its rules is one change of one registration. A
// host's holds the hand-over, then each script rule as a source of its own, so that no
// rule's text changes how another runs.
const siteRulesScripts = (catalog, secret) => {
  const hosts = Object.keys(catalog.hosts).filter(isPatternHost);
  const known = new Set(hosts);
  // Who serves each host: a group's number, or the host itself; nobody for a host
  // listed with nothing.
  const owner = new Map();
  for (const host of hosts) {
    const payload = catalog.hosts[host];
    if (!isEmptyPayload(payload)) owner.set(host, hasScripts(payload) ? host : siteGroupOf(host));
  }
  // The listed hosts under each listed host.
  const under = new Map();
  for (const host of hosts) {
    for (let dot = host.indexOf('.'); dot >= 0; dot = host.indexOf('.', dot + 1)) {
      const parent = host.slice(dot + 1);
      if (!known.has(parent)) continue;
      if (!under.has(parent)) under.set(parent, []);
      under.get(parent).push(host);
    }
  }
  const registration = (id, matches, excluded, js) => {
    const script = { id, matches: matches.length > 0 ? matches : [NO_SITE_PATTERN], runAt: 'document_start', world: 'MAIN',
                     allFrames: true, js };
    if (excluded.length > 0) script.excludeMatches = excluded;
    return script;
  };
  // The listed hosts under `served` that another registration serves, or nobody.
  const othersUnder = (served, by) => Array.from(new Set(served.flatMap((host) => under.get(host) || [])))
    .filter((host) => owner.get(host) !== by).sort().map(hostPattern);
  const groups = Array.from({ length: SITE_GROUPS }, () => []);
  const own = [];
  for (const [host, by] of owner) (typeof by === 'number' ? groups[by] : own).push(host);
  const scripts = groups.map((served, group) => {
    served.sort();
    const rules = Object.fromEntries(served.map((host) => [host, catalog.hosts[host]]));
    return registration(siteGroupId(group), served.map(hostPattern), othersUnder(served, group),
                        [{ code: handoverCode(rules, secret) }]);
  });
  for (const host of own.sort()) {
    const payload = catalog.hosts[host];
    scripts.push(registration(SITE_RULES_PREFIX + host, [hostPattern(host)], othersUnder([host], host),
                              [{ code: handoverCode({ [host]: payload }, secret) }]
                                .concat(strings(payload.js).map((code) => ({ code })))));
  }
  // Every other host; always registered, so that it changes as one call too.
  const generic = isEmptyPayload(catalog.generic) ? null : catalog.generic;
  scripts.push(registration(SITE_RULES_PREFIX + ANY_HOST, generic ? [hostPattern(ANY_HOST)] : [],
                            generic ? hosts.map(hostPattern) : [],
                            [{ code: handoverCode({}, secret, generic) }]
                              .concat(generic ? strings(generic.js).map((code) => ({ code })) : [])));
  // The hand-over goes with the runner, once: a host's registration holds its rules
  // alone, which keeps the browser's registrations small. Their text goes as code: as
  // the browser starts, it may run the registrations' code before it has read files.
  const runner = siteRunnerCode.map((code) => ({ code }));
  return [{ id: SITE_RUNNER_ID, matches: ['*://*/*'], js: runner, runAt: 'document_start', world: 'MAIN', allFrames: true }]
    .concat(scripts);
};

// The text of the runner and the hand-over, read from the extension's files once.
const SITE_RUNNER_FILES = ['scriptlets-runner.js', 'site-handover.js'];
let siteRunnerCode = [];
const readSiteRunner = async () => {
  if (siteRunnerCode.length === 0) {
    siteRunnerCode = await Promise.all(SITE_RUNNER_FILES.map((file) => fetch(chrome.runtime.getURL(file)).then((r) => r.text())));
  }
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

// The catalog as the extension's storage keeps it: {key: value}.
const storedForm = (catalog) => {
  const stored = { [SITE_RULES_STORED_GENERIC]: catalog.generic };
  for (let group = 0; group < SITE_GROUPS; ++group) stored[SITE_RULES_STORED_PREFIX + group] = {};
  for (const [host, payload] of Object.entries(catalog.hosts)) stored[SITE_RULES_STORED_PREFIX + siteGroupOf(host)][host] = payload;
  return stored;
};
const catalogOfStored = (stored) => {
  const hosts = {};
  for (let group = 0; group < SITE_GROUPS; ++group) {
    const entries = stored[SITE_RULES_STORED_PREFIX + group];
    if (entries && typeof entries === 'object') Object.assign(hosts, entries);
  }
  return validCatalog({ generic: stored[SITE_RULES_STORED_GENERIC], hosts });
};
// Stores the catalog in memory, but the groups the storage has as they are.
const storeSiteRules = async (inStep) => {
  const texts = new Map();
  const changed = { [SITE_RULES_IN_STEP_KEY]: inStep };
  for (const [key, value] of Object.entries(storedForm(siteRules))) {
    const text = JSON.stringify(value);
    texts.set(key, text);
    if (!siteRulesStored || siteRulesStored.get(key) !== text) changed[key] = value;
  }
  siteRulesStored = null;
  await chrome.storage.local.set(changed);
  siteRulesStored = texts;
};

// The registrations of a catalog, by id, as text: the last ones made are kept, to
// compare the next with.
let registered = { catalog: null, texts: null };
const registrationTexts = (catalog, scripts) => {
  if (registered.catalog === catalog) return registered.texts;
  return new Map((scripts || siteRulesScripts(catalog, siteRulesSecretValue)).map((s) => [s.id, JSON.stringify(s)]));
};

// Brings the browser's registrations in step with the catalog in memory. `previous`:
// the catalog registered before, when it is known to be whole in the browser; then only
// what differs changes. The registrations that exist stay (the site groups, every other
// host), so a change is one call of the browser's, which it applies whole; only a host
// that gains or loses its script rules adds or takes a registration, a call before
// and after that one.
const registerSiteRules = async (previous) => {
  siteRulesInStep = false;
  if (!userScriptsAllowed()) {
    await storeSiteRules(false);
    return;
  }
  await readSiteRunner();
  const wanted = siteRulesScripts(siteRules, siteRulesSecretValue);
  const wantedTexts = registrationTexts(siteRules, wanted);
  const [runner] = previous ? await chrome.userScripts.getScripts({ ids: [SITE_RUNNER_ID] }) : [];
  let change = null;  // null: everything anew
  if (runner) {
    const before = registrationTexts(previous);
    change = {
      stale: Array.from(before.keys()).filter((id) => !wantedTexts.has(id)),
      changed: wanted.filter((s) => before.has(s.id) && before.get(s.id) !== wantedTexts.get(s.id)),
      added: wanted.filter((s) => !before.has(s.id)),
    };
    if (Object.values(change).every((list) => list.length === 0)) {
      registered = { catalog: siteRules, texts: wantedTexts };
      siteRulesInStep = true;
      await storeSiteRules(true);
      return;
    }
  }
  await chrome.storage.local.set({ [SITE_RULES_IN_STEP_KEY]: false });
  if (!change) {
    await registerAllSiteRules(wanted);
  } else {
    try {
      // A host that gains script rules has its registration before its group lets it
      // go; one that loses them is back in its group before its own goes.
      if (change.added.length > 0) await chrome.userScripts.register(change.added);
      if (change.changed.length > 0) await chrome.userScripts.update(change.changed);
      if (change.stale.length > 0) await chrome.userScripts.unregister({ ids: change.stale });
    } catch (e) {
      // The browser's registrations were not the ones known (changed from outside).
      await registerAllSiteRules(wanted);
    }
  }
  registered = { catalog: siteRules, texts: wantedTexts };
  siteRulesInStep = true;
  // The catalog kept is the one registered.
  await storeSiteRules(true);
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
  const stored = await chrome.storage.local.get(null);
  siteRulesSecretValue = typeof stored[SITE_RULES_SECRET_KEY] === 'string' ? stored[SITE_RULES_SECRET_KEY] : '';
  if (!siteRulesSecretValue) {
    siteRulesSecretValue = newSiteRulesSecret();
    await chrome.storage.local.set({ [SITE_RULES_SECRET_KEY]: siteRulesSecretValue });
  }
  let previous = null;  // what the browser has, when it is known
  if (stored[SITE_RULES_FORMAT_KEY] !== SITE_RULES_FORMAT) {
    // An older version's registrations and what it kept go.
    await chrome.storage.local.remove(['siteRules', 'siteRulesOrder', 'siteRulesCatalog', SITE_RULES_STATE_KEY]
      .concat(Object.keys(stored).filter((key) => key.startsWith(SITE_RULES_STORED_PREFIX))));
    await chrome.storage.local.set({ [SITE_RULES_FORMAT_KEY]: SITE_RULES_FORMAT });
  } else {
    siteRules = catalogOfStored(stored);
    siteRulesStored = new Map(Object.entries(storedForm(siteRules)).map(([key, value]) => [key, JSON.stringify(value)]));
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
