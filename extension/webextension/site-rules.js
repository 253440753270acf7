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

// The registrations: "site-rules:" and a name. The browser runs a page's user scripts in
// the order of their ids (measured in Chromium 156, across both worlds), so the names
// put the page world's runner of the scriptlets first, the user-script world's runner
// next, then the entries of the sites' rules ("entries:"), and the script rules
// ("scripts:") last: a site's scriptlets are in place before its script rules run.
const SITE_RULES_PREFIX = 'site-rules:';
const ENTRIES_PREFIX = SITE_RULES_PREFIX + 'entries:';
const SCRIPTS_PREFIX = SITE_RULES_PREFIX + 'scripts:';
const ANY_HOST = '*';
// The catalog in the extension's storage, a key for each site group and one for every
// other host: a change writes only the groups it touches.
const SITE_RULES_STORED_PREFIX = 'siteRulesStored:';
const SITE_RULES_STORED_GENERIC = SITE_RULES_STORED_PREFIX + 'generic';
// The form of the registrations; registrations of another form go, and so does what an
// older form kept (a value of the profile that older registrations showed pages).
const SITE_RULES_FORMAT_KEY = 'siteRulesFormat';
const SITE_RULES_FORMAT = 11;
const SITE_RULES_OLDER_KEYS = ['siteRules', 'siteRulesOrder', 'siteRulesCatalog', 'siteRulesSecret'];
// What the host last said sites get.
const SITE_RULES_STATE_KEY = 'siteRulesState';
// Whether the browser's registrations are whole and those of the stored catalog.
const SITE_RULES_IN_STEP_KEY = 'siteRulesInStep';

const siteRulesRequests = new Set();  // requestIds of the frames' requests
let siteRules = { generic: null, hosts: {} };
let siteRulesStored = null;  // what the extension's storage has (key -> digest of its text), when known
let siteRulesWork = Promise.resolve();  // registrations change one after the other
// Whether the browser's registrations are those of the catalog in memory. The user may
// allow user scripts at any time, and the browser tells no one: the worker looks
// whenever a tab, a window or a navigation could bring a page.
let siteRulesInStep = false;
// The catalog registered before the one now: a document that started while the change
// was on its way may have run either.
let siteRulesBefore = null;
// The catalog as the extension's storage had it when the worker started.
let siteRulesRestoredFromStorage;
const siteRulesLoaded = new Promise((resolve) => { siteRulesRestoredFromStorage = resolve; });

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
const siteGroupName = (group) => 'group-' + group;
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

// The extended CSS of a payload: its extended rules and the style rules that remove
// elements, which no style sheet can do. The applier's own parser tells them apart.
const extendedRules = (payload) => (payload
  ? strings(payload.extendedCss).concat(strings(payload.css).filter((rule) => TessivaExtendedCss.isRemovalRule(rule)))
  : []);

// A short fingerprint of a text.
const fingerprint = (text) => {
  let hash = 2166136261;
  for (let i = 0; i < text.length; ++i) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash.toString(36);
};

// A digest that tells texts apart (64 bits and the length): the worker keeps these, not
// the texts, of what it registered and stored last, to compare the next with.
const digest = (text) => {
  let a = 2166136261;
  let b = 1540483477;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = Math.imul(b ^ c, 1540483477) >>> 0;
    b = (b ^ (b >>> 15)) >>> 0;
  }
  return a.toString(36) + '-' + b.toString(36) + '-' + text.length;
};

// The state a payload's rules are of, and that of its extended CSS: a document's
// registration in the extension's user-script world holds them, and the worker reads
// them there to know what ran in the document. No page sees them.
const stateOf = (payload) => 'rules-' + fingerprint(JSON.stringify(payload));
const extendedStateOf = (rules) => 'extended-' + fingerprint(JSON.stringify(rules));

const scriptletCalls = (payload) => (Array.isArray(payload.scriptlets) ? payload.scriptlets : [])
  .filter((call) => call && typeof call.name === 'string')
  .map((call) => ({ name: call.name, args: strings(call.args) }));

// What the user-script world of a registration holds of a host's rules.
const worldEntry = (payload) => {
  const extended = extendedRules(payload);
  return {
    ran: stateOf(payload),
    css: strings(payload.css).join('\n'),
    scriptlets: scriptletCalls(payload),
    js: strings(payload.js),
    extended: extended.length > 0 ? { rules: extended, state: extendedStateOf(extended) } : null,
  };
};

// The user-script world's source of a registration: its hosts' entries as a literal, put
// on the world's queue, which that world's runner (`worldRunnerScript`) drains. The
// page world's runner of the scriptlets takes the calls from there (site-world.js), and
// so do the frames the page writes: the calls are registered once.
const worldCode = (rules, fallback) => {
  const entries = Object.keys(rules).map((host) => [host, worldEntry(rules[host])]);
  const fallbackEntry = fallback ? worldEntry(fallback) : null;
  if (entries.length === 0 && !fallbackEntry) return 'void 0;';
  return '(globalThis.__tessivaSiteQueue = globalThis.__tessivaSiteQueue || []).push([{ __proto__: null, ' +
    entries.map(([host, entry]) => JSON.stringify(host) + ': ' + JSON.stringify(entry)).join(', ') + ' }, ' +
    JSON.stringify(fallbackEntry) + ']);';
};

// The one registration of the user-script world's code, on every page and frame: the
// extended-CSS applier and the start of a site's entry, written once instead of into
// each site group. The groups reach it through a queue of that world, which no script
// of the page reaches.
const WORLD_RUNNER_ID = SITE_RULES_PREFIX + '@world-runner';
const worldRunnerScript = () => ({
  id: WORLD_RUNNER_ID, world: 'USER_SCRIPT', matches: [hostPattern(ANY_HOST)], runAt: 'document_start', allFrames: true,
  js: [{ code: '(() => { \'use strict\'; (' + tessivaDefineExtendedCss.toString() + ')(); const start = ' +
    tessivaSiteWorld.toString() + '; const waiting = globalThis.__tessivaSiteQueue; ' +
    'globalThis.__tessivaSiteQueue = { push: (item) => start(item[0], item[1]) }; ' +
    'if (Array.isArray(waiting)) waiting.forEach((item) => start(item[0], item[1])); })();' }],
});

// The one registration of the page world's runner of every scriptlet, on every page and
// frame while any site calls a scriptlet: a file of the extension (built from the
// packaged scriptlets, site-scriptlets.js), which the browser keeps once however many
// pages it serves. It runs the calls that the page's entry hands over.
const PAGE_RUNNER_ID = SITE_RULES_PREFIX + '@page-runner';
const PAGE_RUNNER_FILE = 'site-scriptlets.js';
const pageRunnerScript = () => ({
  id: PAGE_RUNNER_ID, world: 'MAIN', matches: [hostPattern(ANY_HOST)], runAt: 'document_start', allFrames: true,
  js: [{ file: PAGE_RUNNER_FILE }],
});

// The registrations that put `catalog` in place: the entries of the site groups (always
// all of them), of each host with script rules and of every other host, in the
// user-script world, and beside those of the hosts with script rules and of every other
// host, the script rules in the page's world, each a source of its own, so that no
// rule's text changes how another runs. A page matches one entry alone (each leaves out
// the listed hosts under its own that are not its own), so a change of its rules is one
// change of one registration; a host's script rules have the same pages as its entry
// and change in the same call.
const siteRulesScripts = (catalog) => {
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
  const generic = isEmptyPayload(catalog.generic) ? null : catalog.generic;
  const calls = [generic].concat(Array.from(owner.keys(), (host) => catalog.hosts[host]))
    .some((payload) => !!payload && scriptletCalls(payload).length > 0);
  const scripts = (calls ? [pageRunnerScript()] : []).concat([worldRunnerScript()]);
  // `rules`: host -> payload served; `fallback`: the payload of every other host; `js`:
  // the script rules of the page world's registration beside the entry, null for none.
  const register = (name, matches, excluded, rules, fallback, js) => {
    const base = { matches: matches.length > 0 ? matches : [NO_SITE_PATTERN], runAt: 'document_start', allFrames: true };
    if (excluded.length > 0) base.excludeMatches = excluded;
    scripts.push(Object.assign({ id: ENTRIES_PREFIX + name, world: 'USER_SCRIPT', js: [{ code: worldCode(rules, fallback) }] }, base));
    if (js) {
      scripts.push(Object.assign({ id: SCRIPTS_PREFIX + name, world: 'MAIN',
                                   js: (js.length > 0 ? js : ['void 0;']).map((code) => ({ code })) }, base));
    }
  };
  // The listed hosts under `served` that another registration serves, or nobody.
  const othersUnder = (served, by) => Array.from(new Set(served.flatMap((host) => under.get(host) || [])))
    .filter((host) => owner.get(host) !== by).sort().map(hostPattern);
  const groups = Array.from({ length: SITE_GROUPS }, () => []);
  const own = [];
  for (const [host, by] of owner) (typeof by === 'number' ? groups[by] : own).push(host);
  groups.forEach((served, group) => {
    served.sort();
    register(siteGroupName(group), served.map(hostPattern), othersUnder(served, group),
             Object.fromEntries(served.map((host) => [host, catalog.hosts[host]])), null, null);
  });
  for (const host of own.sort()) {
    const payload = catalog.hosts[host];
    register(host, [hostPattern(host)], othersUnder([host], host), { [host]: payload }, null, strings(payload.js));
  }
  // Every other host; always registered, so that it changes as one call too.
  register(ANY_HOST, generic ? [hostPattern(ANY_HOST)] : [], generic ? hosts.map(hostPattern) : [], {}, generic,
           generic ? strings(generic.js) : []);
  return scripts;
};

let siteRulesQueued = 0;  // works queued and not ended
const queueSiteRules = (work) => {
  siteRulesQueued += 1;
  siteRulesWork = siteRulesWork.then(work).catch((e) => console.warn('Site rules: ' + e.message))
    .finally(() => { siteRulesQueued -= 1; });
  return siteRulesWork;
};

// An older version's runner registration is the extension's too.
const isOwnScript = (id) => id === 'site-runner' || id.startsWith(SITE_RULES_PREFIX);

// Registers the catalog in memory from nothing: whatever of ours the browser has goes.
// The registration that serves `first` (a host a page is loading) goes in before the
// others, in a call of its own.
const registerAllSiteRules = async (wanted, first) => {
  const ours = (await chrome.userScripts.getScripts()).map((script) => script.id).filter(isOwnScript);
  if (ours.length > 0) await chrome.userScripts.unregister({ ids: ours });
  const firstIds = first ? siteRulesIdsOf(siteRules, first).concat([PAGE_RUNNER_ID, WORLD_RUNNER_ID]) : [];
  const early = wanted.filter((script) => firstIds.includes(script.id));
  if (early.length > 0) await chrome.userScripts.register(early);
  const rest = wanted.filter((script) => !firstIds.includes(script.id));
  if (rest.length > 0) await chrome.userScripts.register(rest);
};

// The ids of the registrations that serve pages of `hostname` under `catalog`: its
// entry's and its script rules'.
const siteRulesIdsOf = (catalog, hostname) => {
  const host = mostSpecificHost(catalog.hosts, hostname);
  const name = !host ? ANY_HOST : hasScripts(catalog.hosts[host]) ? host : siteGroupName(siteGroupOf(host));
  return [ENTRIES_PREFIX + name, SCRIPTS_PREFIX + name];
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
    const text = digest(JSON.stringify(value));
    texts.set(key, text);
    if (!siteRulesStored || siteRulesStored.get(key) !== text) changed[key] = value;
  }
  siteRulesStored = null;
  await chrome.storage.local.set(changed);
  siteRulesStored = texts;
};

// The registrations of a catalog, by id, as digests of their text: the last ones made
// are kept, to compare the next with.
let registered = { catalog: null, texts: null };
const registrationTexts = (catalog, scripts) => {
  if (registered.catalog === catalog) return registered.texts;
  return new Map((scripts || siteRulesScripts(catalog)).map((s) => [s.id, digest(JSON.stringify(s))]));
};

// Brings the browser's registrations in step with the catalog in memory. `previous`:
// the catalog registered before, when it is known to be whole in the browser; then only
// what differs changes. The registrations that exist stay (the site groups, every other
// host), so a change is one call of the browser's, which it applies whole; only a host
// that gains or loses its script rules adds or takes a registration, a call before
// and after that one. `first`: a host a page is loading, registered first when
// everything goes in anew.
const registerSiteRules = async (previous, first) => {
  siteRulesInStep = false;
  if (!userScriptsAllowed()) {
    await storeSiteRules(false);
    return;
  }
  const wanted = siteRulesScripts(siteRules);
  const wantedTexts = registrationTexts(siteRules, wanted);
  const [known] = previous ? await chrome.userScripts.getScripts({ ids: [ENTRIES_PREFIX + ANY_HOST] }) : [];
  let change = null;  // null: everything anew
  if (known) {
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
    await registerAllSiteRules(wanted, first);
  } else {
    try {
      // A host that gains script rules has its registration before its group lets it
      // go; one that loses them is back in its group before its own goes.
      if (change.added.length > 0) await chrome.userScripts.register(change.added);
      if (change.changed.length > 0) await chrome.userScripts.update(change.changed);
      if (change.stale.length > 0) await chrome.userScripts.unregister({ ids: change.stale });
    } catch (e) {
      // The browser's registrations were not the ones known (changed from outside).
      await registerAllSiteRules(wanted, first);
    }
  }
  registered = { catalog: siteRules, texts: wantedTexts };
  siteRulesInStep = true;
  // The catalog kept is the one registered.
  await storeSiteRules(true);
};

// Registers the catalog in memory unless it is already: the user may have allowed user
// scripts since. Cheap when nothing is to do, so the worker calls it whenever a tab, a
// window or a navigation could bring a page. `first`: the host a page is loading. A
// change on its way goes first; one that began before user scripts were allowed ends
// out of step, so the look waits behind it rather than leaving the registrations to the
// next tab or navigation. One look waits at most; it registers the latest host asked
// for first.
let siteRulesLook = null;  // {first} of the look waiting behind the changes on their way
const bringSiteRulesInStep = (first) => {
  if (siteRulesInStep || !userScriptsAllowed()) return siteRulesWork;
  if (siteRulesLook) {
    if (first) siteRulesLook.first = first;
    return siteRulesWork;
  }
  const look = { first };
  siteRulesLook = look;
  return queueSiteRules(async () => {
    siteRulesLook = null;
    if (!siteRulesInStep && userScriptsAllowed()) await registerSiteRules(null, look.first);
  });
};

// For the extension's own page, which saw user scripts allowed: ends once a
// registration that began after it asked has ended, in step or failed ({inStep, error}).
// A change queued before may have begun while user scripts were not allowed yet and
// ended out of step; nothing else would register before the next tab or navigation.
const settleSiteRules = () => new Promise((resolve) => {
  queueSiteRules(async () => {
    try {
      if (!siteRulesInStep && userScriptsAllowed()) await registerSiteRules(null);
      resolve({ inStep: siteRulesInStep });
    } catch (e) {
      resolve({ inStep: false, error: e.message });
      throw e;
    }
  });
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
    siteRulesBefore = registered.catalog;
    siteRules = validCatalog(catalog);
    await registerSiteRules(previous);
    await chrome.storage.local.set({ [SITE_RULES_STATE_KEY]: state });
  });
};

// Takes up what the extension's storage keeps and registers again what the browser
// forgot.
const restoreSiteRules = () => queueSiteRules(async () => {
  let previous = null;  // what the browser has, when it is known
  try {
    const stored = await chrome.storage.local.get(null);
    if (stored[SITE_RULES_FORMAT_KEY] !== SITE_RULES_FORMAT) {
      // An older version's registrations and what it kept go.
      await chrome.storage.local.remove(SITE_RULES_OLDER_KEYS.concat([SITE_RULES_STATE_KEY])
        .concat(Object.keys(stored).filter((key) => key.startsWith(SITE_RULES_STORED_PREFIX))));
      await chrome.storage.local.set({ [SITE_RULES_FORMAT_KEY]: SITE_RULES_FORMAT });
    } else {
      siteRules = catalogOfStored(stored);
      siteRulesStored = new Map(Object.entries(storedForm(siteRules)).map(([key, value]) => [key, digest(JSON.stringify(value))]));
      if (stored[SITE_RULES_IN_STEP_KEY] === true) previous = siteRules;
    }
  } finally {
    // Frames' requests wait for this, whatever the storage did.
    siteRulesRestoredFromStorage();
  }
  await registerSiteRules(previous);
});

// Tabs the browser loaded as it started (the page on its command line, restored tabs)
// before their registrations were in place: the browser reads a real user's kept
// registrations from the profile for seconds after its start (a catalog of 14,180 hosts
// kept 28 MB of them, and the browser listed none for 2 to 3 s), and one that loads the
// extension anew has none until the worker registered them. Such a page ran none of its
// rules at its start; once the registrations are in step, each tab of a host with rules
// whose document ran no registration loads again, once. What was reloaded: tab ids.
const reloadTabsLoadedBeforeRules = async () => {
  while (siteRulesQueued > 0) await siteRulesWork;
  if (!siteRulesInStep || !userScriptsAllowed()) return [];
  const reloaded = [];
  for (const tab of await chrome.tabs.query({})) {
    const host = tab.discarded ? null : siteRulesHost(tab.url || '');
    if (!host || !keptEntry(siteRules, host) || await documentState({ tab, frameId: 0 })) continue;
    await chrome.tabs.reload(tab.id).then(() => reloaded.push(tab.id), () => {});
  }
  return reloaded;
};

// The rules kept for `hostname` under `catalog` with the states of their registration,
// or null.
const keptEntry = (catalog, hostname) => {
  const rules = catalog ? siteRulesFor(catalog, hostname) : null;
  if (!rules || isEmptyPayload(rules.payload)) return null;
  const extended = extendedRules(rules.payload);
  return { payload: rules.payload, ran: stateOf(rules.payload), extended: extended.length > 0 ? extendedStateOf(extended) : null };
};

// What the registration of the sender's document in the extension's user-script world
// ran there ({ran, extended}), or null when none ran. Only the extension reaches that
// world: the page can neither answer for it nor change what it says.
const documentState = (sender) => {
  if (!userScriptsAllowed()) return Promise.resolve(null);
  return chrome.userScripts.execute({ target: pageTarget(sender), world: 'USER_SCRIPT', injectImmediately: true,
                                      js: [{ code: 'globalThis.__tessivaSiteState || null' }] })
    .then((results) => {
      const state = results && results[0] && results[0].result;
      return state && typeof state.ran === 'string' ? state : null;
    }, () => null);
};

// The sheet of the document's registration's applier of extended CSS, put in as the
// browser's own of the user's origin: no write of the page's shows what it hides. The
// applier then needs the elements' inline style no more.
const placeExtendedSheet = async (sender) => {
  const target = pageTarget(sender);
  const results = await chrome.userScripts.execute({
    target, world: 'USER_SCRIPT', injectImmediately: true,
    js: [{ code: 'globalThis.__tessivaExtendedSheet ? globalThis.__tessivaExtendedSheet() : null' }],
  }).catch(() => null);
  const sheet = results && results[0] && results[0].result;
  if (!sheet || typeof sheet.css !== 'string' || !Array.isArray(sheet.blocks)) return;
  await addStyles(target, sender.documentId, [sheet.css]);
  const blocks = sheet.blocks.filter((block) => Number.isInteger(block));
  await inDocumentWorld(target, 'globalThis.__tessivaExtendedSheetIn && globalThis.__tessivaExtendedSheetIn(' +
                                JSON.stringify(blocks) + ')');
};

// Runs `code` in the user-script world of the sender's document, if user scripts run.
const inDocumentWorld = (target, code) => (userScriptsAllowed()
  ? chrome.userScripts.execute({ target, world: 'USER_SCRIPT', injectImmediately: true, js: [{ code }] }).catch(() => {})
  : Promise.resolve());

// A frame's request for its rules: the frame gets its site's kept rules from the worker
// at once ("keptRules"), those registered now and those registered before, with the
// state its registration ran (read in the document's user-script world). A frame that
// started before its registration was in place (user scripts allowed a moment ago, the
// browser starting) runs those of now as soon as they come, before the host's answer.
// A document whose registration applies extended CSS of a state that does not hold
// there has it ended; one whose registration's extended CSS holds has its sheet put in.
// The frame also hears which ways of running code in the frames it writes its origin's
// policy refused on earlier pages.
// requestId -> what the frame was sent ({now, before}), until the answer comes; the
// oldest go beyond a bound (a host that answers nothing).
const keptRulesSent = new Map();
const KEPT_RULES_SENT_LIMIT = 1024;
const noteRulesRequest = (sender, userInfo) => {
  if (typeof userInfo.requestId !== 'string') return;
  const host = siteRulesHost(userInfo.url, userInfo.origin);
  if (!host) return;
  siteRulesRequests.add(userInfo.requestId);
  bringSiteRulesInStep(host);
  const sent = Promise.all([siteRulesLoaded, documentState(sender), framePoliciesLoaded]).then(([, state]) => {
    const now = keptEntry(siteRules, host);
    const before = keptEntry(siteRulesBefore, host);
    const holds = (state && [before, now].find((kept) => kept && kept.ran === state.ran)) || now;
    if (state && state.extended && (!holds || holds.extended !== state.extended)) {
      inDocumentWorld(pageTarget(sender), 'globalThis.__tessivaEndExtended && globalThis.__tessivaEndExtended()');
    } else if (state && state.extended) {
      placeExtendedSheet(sender).catch(() => {});
    }
    const options = typeof sender.documentId === 'string' ? { documentId: sender.documentId } : { frameId: sender.frameId };
    chrome.tabs.sendMessage(sender.tab.id, {
      name: 'keptRules',
      userInfo: { requestId: userInfo.requestId, now, before: before && (!now || before.ran !== now.ran) ? before : null,
                  ran: state ? state.ran : null, extended: state ? state.extended : null,
                  refused: refusedWaysOf(sender.origin) },
    }, options).catch(() => {});
    return { now, before };
  });
  keptRulesSent.set(userInfo.requestId, sent);
  if (keptRulesSent.size > KEPT_RULES_SENT_LIMIT) keptRulesSent.delete(keptRulesSent.keys().next().value);
};

// Whether `answer` (a payload) holds every rule of `kept`'s.
const holdsAll = (answer, kept) => ['css', 'extendedCss', 'js', 'scriptlets'].every((key) => {
  const has = new Set((Array.isArray(answer[key]) ? answer[key] : []).map((item) => JSON.stringify(item)));
  return (Array.isArray(kept[key]) ? kept[key] : []).every((item) => has.has(JSON.stringify(item)));
});

// The answer to a frame's request, on its way to the frame: it says which of the kept
// states it agrees with ("keptState": the ran event of those rules, null for none kept,
// "other" for neither), so a document takes it only with the rules that hold there.
const noteRulesAnswer = async (userInfo) => {
  if (!userInfo || !siteRulesRequests.delete(userInfo.requestId)) return userInfo;
  const sent = keptRulesSent.get(userInfo.requestId);
  keptRulesSent.delete(userInfo.requestId);
  if (!sent) return userInfo;
  const { now, before } = await sent;
  const payload = userInfo.payload && typeof userInfo.payload === 'object' ? userInfo.payload : {};
  const holds = (kept) => kept && holdsAll(payload, kept.payload);
  // Nothing kept now: the answer is of now, unless it holds what was kept before.
  const keptState = holds(now) ? now.ran : holds(before) ? before.ran : now ? 'other' : null;
  return Object.assign({}, userInfo, { keptState });
};

if (typeof module !== 'undefined') module.exports = { siteRulesFor, siteRulesScripts, siteRulesHost };
